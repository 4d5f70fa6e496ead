// Start at login: registered with this program's own path and the one argument --nascosto,
// removed again, and right for a program kept in a folder with blanks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "lib/registro_isolato.h"
#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using prova::CartellaTemporanea;
using prova::VariabileTemporanea;

// This test program's own path.
fs::path questo_programma() {
#ifdef _WIN32
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return fs::path(std::wstring(buf, n));
#else
  return fs::read_symlink("/proc/self/exe");
#endif
}

#ifdef _WIN32

// The registered command line split as Windows splits it; none when no value is there.
std::optional<std::vector<std::string>> registrato() {
  wchar_t buf[40000];
  DWORD dimensione = sizeof buf;
  LSTATUS r = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           L"Velarco", RRF_RT_REG_SZ, nullptr, buf, &dimensione);
  if (r == ERROR_FILE_NOT_FOUND) return std::nullopt;
  EXPECT_EQ(r, ERROR_SUCCESS);
  int n = 0;
  wchar_t** v = CommandLineToArgvW(buf, &n);
  std::vector<std::string> argv;
  for (int i = 0; v && i < n; ++i) argv.push_back(pf::testo_percorso(fs::path(v[i])));
  if (v) LocalFree(v);
  return argv;
}

class AvvioAutomatico : public testing::Test {
 protected:
  prova::RegistroIsolato registro;
  CartellaTemporanea t;
};

#else

// The Exec line of the autostart entry split as a desktop launcher does: first the key
// file's escapes, then the entry's own quoting and the doubled "%".
std::vector<std::string> argomenti_exec(const std::string& valore) {
  std::string s;
  for (std::size_t i = 0; i < valore.size(); ++i) {
    const std::string_view escapes = "sntr\\";
    if (valore[i] == '\\' && i + 1 < valore.size() && escapes.find(valore[i + 1]) != escapes.npos) {
      char c = valore[++i];
      s += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      s += valore[i];
    }
  }
  std::vector<std::string> argv;
  std::string corrente;
  bool dentro = false, ce = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (dentro && c == '\\' && i + 1 < s.size()) {
      corrente += s[++i];
    } else if (c == '"') {
      dentro = !dentro;
      ce = true;
    } else if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
      corrente += '%';
      ++i;
    } else if (c == ' ' && !dentro) {
      if (ce) argv.push_back(corrente);
      corrente.clear();
      ce = false;
    } else {
      corrente += c;
      ce = true;
    }
  }
  if (ce) argv.push_back(corrente);
  return argv;
}

class AvvioAutomatico : public testing::Test {
 protected:
  std::optional<std::vector<std::string>> registrato() const {
    fs::path file = config / "autostart" / "velarco.desktop";
    if (!fs::exists(file)) return std::nullopt;
    std::string testo = prova::leggi(file);
    EXPECT_THAT(testo, testing::StartsWith("[Desktop Entry]\n"));
    EXPECT_THAT(testo, testing::HasSubstr("\nType=Application\n"));
    auto inizio = testo.find("\nExec=");
    if (inizio == std::string::npos) return std::vector<std::string>{};
    inizio += 6;
    return argomenti_exec(testo.substr(inizio, testo.find('\n', inizio) - inizio));
  }
  CartellaTemporanea t;
  fs::path config = t.percorso() / "config";
  VariabileTemporanea xdg{"XDG_CONFIG_HOME", pf::testo_percorso(config)};
};

TEST_F(AvvioAutomatico, SenzaXdgConfigHomeVaInHome) {
  for (std::optional<std::string> xdg_valore : {std::optional<std::string>(), std::optional<std::string>(""),
                                                std::optional<std::string>("relativa")}) {
    VariabileTemporanea casa("HOME", pf::testo_percorso(t.percorso() / "casa"));
    VariabileTemporanea senza("XDG_CONFIG_HOME", xdg_valore);
    ASSERT_TRUE(pf::imposta_avvio_automatico(true));
    fs::path file = t.percorso() / "casa" / ".config" / "autostart" / "velarco.desktop";
    EXPECT_TRUE(fs::exists(file)) << xdg_valore.value_or("(unset)");
    ASSERT_TRUE(pf::imposta_avvio_automatico(false));
    EXPECT_FALSE(fs::exists(file));
  }
}

// A link planted under the entry's temporary name is replaced, never written through.
TEST_F(AvvioAutomatico, CollegamentoAlPostoDelTemporaneo) {
  const fs::path vittima = t.percorso() / "vittima.txt";
  prova::scrivi(vittima, "da non toccare");
  fs::create_directories(config / "autostart");
  ASSERT_TRUE(prova::pianta_collegamento(vittima, config / "autostart" / "velarco.desktop.nuovo"));
  ASSERT_TRUE(pf::imposta_avvio_automatico(true));
  EXPECT_EQ(prova::leggi(vittima), "da non toccare");
  EXPECT_TRUE(registrato());
}

#endif

TEST_F(AvvioAutomatico, AccesoESpento) {
  ASSERT_TRUE(pf::imposta_avvio_automatico(true));
  auto argv = registrato();
  ASSERT_TRUE(argv);
  ASSERT_EQ(argv->size(), 2u);
  EXPECT_EQ(pf::percorso((*argv)[0]), questo_programma());
  EXPECT_EQ((*argv)[1], "--nascosto");
  // Again: replaced, not doubled.
  ASSERT_TRUE(pf::imposta_avvio_automatico(true));
  EXPECT_EQ(registrato(), argv);

  ASSERT_TRUE(pf::imposta_avvio_automatico(false));
  EXPECT_EQ(registrato(), std::nullopt);
  EXPECT_TRUE(pf::imposta_avvio_automatico(false));  // nothing to remove is no error
}

// Run by the test below from a copy of this program, so that the path registered is the copy's.
TEST(AvvioAutomaticoFiglio, Registra) {
  if (!pf::variabile("VELARCO_PROVA_AVVIO")) GTEST_SKIP() << "started by AvvioAutomatico";
#ifdef _WIN32
  prova::RegistroIsolato registro;  // the parent's key
#endif
  ASSERT_TRUE(pf::imposta_avvio_automatico(true));
}

TEST_F(AvvioAutomatico, DaUnaCartellaConSpaziEVirgolette) {
#ifdef _WIN32
  const std::string nome = "Programmi con spazi & 50% (x86) l'è";
#else
  const std::string nome = "Programmi con spazi \"q\" $HOME `x` \\ 50% l'è";
#endif
  fs::path cartella = t.percorso() / pf::percorso(nome);
  fs::create_directories(cartella);
  fs::path copia = cartella / questo_programma().filename();
  fs::copy_file(questo_programma(), copia);

  pf::ComandoFiglio c;
  c.programma = copia;
  c.argomenti = {"--gtest_filter=AvvioAutomaticoFiglio.Registra"};
  c.variabile.emplace("VELARCO_PROVA_AVVIO", "1");
  auto uscita = pf::FileUscita::crea(t.percorso() / "uscita.txt");
  ASSERT_TRUE(uscita) << uscita.error();
  auto figlio = pf::avvia_processo(c, *uscita);
  ASSERT_TRUE(figlio) << figlio.error();
  auto codice = figlio->attendi();
  ASSERT_TRUE(codice);
  EXPECT_EQ(*codice, 0) << prova::leggi(t.percorso() / "uscita.txt");

  auto argv = registrato();
  ASSERT_TRUE(argv);
  ASSERT_EQ(argv->size(), 2u);
  EXPECT_EQ(pf::percorso((*argv)[0]), copia);
  EXPECT_EQ((*argv)[1], "--nascosto");
}

}  // namespace
}  // namespace velarco
