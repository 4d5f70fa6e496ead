// Child processes and console commands: quoting, what a child receives, liveness.
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#endif

namespace velarco {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using prova::CartellaTemporanea;
using prova::VariabileTemporanea;
using CC = pf::ComandoConsole;

// What stampa_argv saw, and what it wrote on stderr after its JSON.
struct Visto {
  nlohmann::json json;
  std::string coda;
};

Visto leggi_visto(const fs::path& file) {
  std::string tutto = prova::leggi(file);
  auto fine = tutto.rfind("\n--stderr--");
  if (fine == std::string::npos) return {nlohmann::json(), tutto};
  return {nlohmann::json::parse(tutto.substr(0, fine)), tutto.substr(fine)};
}

std::expected<Visto, std::string> esegui(const pf::ComandoFiglio& c, const fs::path& file) {
  auto uscita = pf::FileUscita::crea(file);
  if (!uscita) return std::unexpected(uscita.error());
  auto figlio = pf::avvia_processo(c, *uscita);
  if (!figlio) return std::unexpected(figlio.error());
  auto codice = figlio->attendi();
  if (!codice) return std::unexpected(codice.error());
  EXPECT_EQ(*codice, 0);
  return leggi_visto(file);
}

pf::ComandoFiglio stampa(std::vector<std::string> argomenti = {}) {
  pf::ComandoFiglio c;
  c.programma = prova::strumento("stampa_argv");
  c.argomenti = std::move(argomenti);
  return c;
}

// ---- Windows command-line quoting -------------------------------------------------------

TEST(CitaArgomentoWindows, RegoleDiQuotatura) {
  struct Caso {
    std::string dentro, fuori;
  } casi[] = {
      {"semplice", "semplice"},
      {"", "\"\""},
      {"due parole", "\"due parole\""},
      {"tab\tqui", "\"tab\tqui\""},
      {"riga\nnuova", "riga\nnuova"},  // only blank and tab separate arguments
      {"a\"b", "a\\\"b"},
      {"a\\\"b", "a\\\\\\\"b"},                // a\"b: the backslash before the quote doubles
      {"a\\b", "a\\b"},                        // a backslash elsewhere stays single
      {"fine\\", "fine\\"},                    // not quoted: nothing to protect
      {"con spazio\\", "\"con spazio\\\\\""},  // quoted: the closing quote needs two
      {"C:\\a b\\\\", "\"C:\\a b\\\\\\\\\""},
      {"\"", "\\\""},
      {"à è 😀", "\"à è 😀\""},
  };
  for (const auto& c : casi) EXPECT_EQ(pf::cita_argomento_windows(c.dentro), c.fuori) << c.dentro;
}

TEST(CitaArgomentoWindows, RigaIntera) {
  auto riga = pf::riga_comando_windows("C:\\Program Files\\x.exe", {"-p", "due parole", ""});
  ASSERT_TRUE(riga);
  EXPECT_EQ(*riga, "\"C:\\Program Files\\x.exe\" -p \"due parole\" \"\"");
  auto nul = pf::riga_comando_windows("x", {std::string("a\0b", 3)});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "nul byte found in provided data");
}

// ---- What a child receives --------------------------------------------------------------

const std::vector<std::string> ARGOMENTI_DIFFICILI = {
    "semplice",
    "",
    "due parole",
    "\t",
    " inizio e fine ",
    "a\"b",
    "\"",
    "\"\"",
    "\\",
    "\\\\",
    "fine\\",
    "con spazio\\",
    "con spazio\\\\",
    "a\\\"b",
    "\\\\\"\\\\",
    "C:\\percorso con spazi\\",
    "Scrivi l'esito in C:\\dati\\esito-x.json.\n\nRiga \"due\"\n\ttre \\\n",
    "àèìòù É ß",
    "emoji 😀👍🏽 e ‘apici’",
    "%PATH% $HOME `x` $(y) & | < > ^",
};

TEST(AvviaProcesso, GliArgomentiArrivanoInvariati) {
  CartellaTemporanea t;
  auto visto = esegui(stampa(ARGOMENTI_DIFFICILI), t.percorso() / "uscita.json");
  ASSERT_TRUE(visto) << visto.error();
  EXPECT_EQ(visto->json["argv"].get<std::vector<std::string>>(), ARGOMENTI_DIFFICILI);
#ifdef _WIN32
  EXPECT_EQ(visto->json["argv_shell"].get<std::vector<std::string>>(), ARGOMENTI_DIFFICILI);
#endif
}

TEST(AvviaProcesso, CartellaAmbienteIngressoEUscitaCondivisa) {
  CartellaTemporanea t;
  fs::path cartella = t.percorso() / pf::percorso("progetto è l'archivio");
  fs::create_directories(cartella);
  fs::path file = t.percorso() / "uscita.json";
  prova::scrivi(file, std::string(5000, 'x'));  // emptied by the start
  VariabileTemporanea b("VELARCO_PROVA_B", "b");
  VariabileTemporanea d("VELARCO_PROVA_D", "d");
#ifdef _WIN32
  // Same name in other letter case: Windows treats it as the same variable.
  VariabileTemporanea vecchia("velarco_prova_c", "vecchia");
#else
  VariabileTemporanea vecchia("VELARCO_PROVA_C", "vecchia");
#endif
  // Removed from the child's environment (letter case aside on Windows).
  VariabileTemporanea via("VELARCO_PROVA_E", "e");
  auto c = stampa();
  c.cartella = cartella;
  c.variabile.emplace("VELARCO_PROVA_C", "nuova è");
#ifdef _WIN32
  c.senza = {"velarco_prova_e"};
#else
  c.senza = {"VELARCO_PROVA_E"};
#endif
  auto visto = esegui(c, file);
  ASSERT_TRUE(visto) << visto.error();
  EXPECT_EQ(pf::percorso(visto->json["cartella"].get<std::string>()), cartella);
  auto variabili = visto->json["variabili"].get<std::vector<std::string>>();
#ifdef _WIN32
  // Sorted by name, as Windows expects its environment blocks.
  EXPECT_THAT(variabili, testing::ElementsAre("VELARCO_PROVA_B=b", "VELARCO_PROVA_C=nuova è",
                                              "VELARCO_PROVA_D=d"));
#else
  EXPECT_THAT(variabili, testing::UnorderedElementsAre(
                             "VELARCO_PROVA_B=b", "VELARCO_PROVA_C=nuova è", "VELARCO_PROVA_D=d"));
#endif
  EXPECT_EQ(visto->json["stdin"], 0);
  // stderr came after stdout instead of over it: one shared file position.
  EXPECT_EQ(visto->coda.substr(0, 11), "\n--stderr--");
}

#ifndef _WIN32
// What the program sets for its own libraries never reaches a child; the user's own stands.
TEST(AvviaProcesso, UnaVariabileDelProgrammaNonPassaAiFigli) {
  CartellaTemporanea t;
  VariabileTemporanea utente("VELARCO_PROVA_UTENTE", "sua");
  pf::imposta_per_il_programma("VELARCO_PROVA_NOSTRA", "1");
  pf::imposta_per_il_programma("VELARCO_PROVA_UTENTE", "1");
  EXPECT_EQ(pf::variabile("VELARCO_PROVA_NOSTRA"), "1");
  EXPECT_EQ(pf::variabile("VELARCO_PROVA_UTENTE"), "sua");
  auto visto = esegui(stampa(), t.percorso() / "uscita.json");
  ASSERT_TRUE(visto) << visto.error();
  EXPECT_THAT(visto->json["variabili"].get<std::vector<std::string>>(),
              testing::ElementsAre("VELARCO_PROVA_UTENTE=sua"));
}
#endif

TEST(AvviaProcesso, CodiceDiUscita) {
  CartellaTemporanea t;
  prova::scrivi(t.percorso() / "scenario.json", R"({"uscita": 7})");
  VariabileTemporanea s("VELARCO_FINTO_SCENARIO",
                        pf::testo_percorso(t.percorso() / "scenario.json"));
  pf::ComandoFiglio c;
  c.programma = prova::strumento("finto_claude");
  auto uscita = pf::FileUscita::crea(t.percorso() / "u.txt");
  ASSERT_TRUE(uscita);
  auto figlio = pf::avvia_processo(c, *uscita);
  ASSERT_TRUE(figlio) << figlio.error();
  EXPECT_EQ(figlio->attendi(), 7);
}

TEST(AvviaProcesso, Errori) {
  CartellaTemporanea t;
  auto uscita = pf::FileUscita::crea(t.percorso() / "u.txt");
  ASSERT_TRUE(uscita);

  auto nul = pf::avvia_processo(stampa({std::string("a\0b", 3)}), *uscita);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "nul byte found in provided data");
  auto c = stampa();
  c.variabile.emplace("VELARCO_PROVA_X", std::string("\0", 1));
  EXPECT_EQ(pf::avvia_processo(c, *uscita).error(), "nul byte found in provided data");

  // A missing program, by path and by bare name: the system's "file not found" (2 on both).
  pf::ComandoFiglio manca;
  manca.programma = t.percorso() / "manca.exe";
  EXPECT_EQ(pf::avvia_processo(manca, *uscita).error(), pf::testo_errore_os(2));
  manca.programma = "velarco-programma-che-non-esiste";
  EXPECT_EQ(pf::avvia_processo(manca, *uscita).error(), pf::testo_errore_os(2));

  // A missing working folder.
  auto senza = stampa();
  senza.cartella = t.percorso() / "non-esiste";
  auto r = pf::avvia_processo(senza, *uscita);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), testing::EndsWith(")"));
  EXPECT_THAT(r.error(), testing::HasSubstr("(os error "));

  // The output file in a missing folder.
  auto f = pf::FileUscita::crea(t.percorso() / "no" / "u.txt");
  ASSERT_FALSE(f);
  EXPECT_THAT(f.error(), testing::HasSubstr("(os error "));
}

// The null device is taken as it is; under any other name the child gets a file of its own:
// a link planted there is replaced, never written through nor created through.
TEST(AvviaProcesso, UscitaMaiAttraversoUnCollegamento) {
#ifdef _WIN32
  auto nulla = pf::FileUscita::crea(L"NUL");
#else
  auto nulla = pf::FileUscita::crea("/dev/null");
#endif
  ASSERT_TRUE(nulla) << nulla.error();
  auto figlio = pf::avvia_processo(stampa({"x"}), *nulla);
  ASSERT_TRUE(figlio) << figlio.error();
  EXPECT_EQ(figlio->attendi(), 0);

  CartellaTemporanea t;
  const fs::path vittima = t.percorso() / "vittima.txt", manca = t.percorso() / "manca.txt";
  prova::scrivi(vittima, "da non toccare");
  for (const fs::path& bersaglio : {vittima, manca}) {
    const fs::path file = t.percorso() / "mail-7.json";
    fs::remove(file);
    if (!prova::pianta_collegamento(bersaglio, file))
      GTEST_SKIP() << "no symbolic links on this system";
    auto visto = esegui(stampa({"x"}), file);
    ASSERT_TRUE(visto) << visto.error();
    EXPECT_EQ(visto->json["argv"], nlohmann::json::array({"x"}));
    EXPECT_FALSE(fs::is_symlink(file));
  }
  EXPECT_EQ(prova::leggi(vittima), "da non toccare");
  EXPECT_FALSE(fs::exists(manca));
}

TEST(AvviaProcesso, LimiteDellaRigaDiComando) {
  CartellaTemporanea t;
  auto uscita = pf::FileUscita::crea(t.percorso() / "u.txt");
  ASSERT_TRUE(uscita);
#ifdef _WIN32
  // 32,767 characters with the final NUL: a line of 32,766 starts, one more does not.
  std::string programma = pf::testo_percorso(prova::strumento("stampa_argv"));
  int larghezza = MultiByteToWideChar(CP_UTF8, 0, programma.data(),
                                      static_cast<int>(programma.size()), nullptr, 0);
  std::size_t resto = 32766 - (3 + static_cast<std::size_t>(larghezza));
  auto giusto = esegui(stampa({std::string(resto, 'a')}), t.percorso() / "g.txt");
  ASSERT_TRUE(giusto) << giusto.error();
  EXPECT_EQ(giusto->json["argv"][0].get<std::string>().size(), resto);
  auto lungo = pf::avvia_processo(stampa({std::string(resto + 1, 'a')}), *uscita);
  ASSERT_FALSE(lungo);
  EXPECT_EQ(lungo.error(), pf::testo_errore_os(ERROR_FILENAME_EXCED_RANGE));
#else
  // Here the kernel's own limit applies: one argument of at most 128 KiB.
  auto lungo = pf::avvia_processo(stampa({std::string(200000, 'a')}), *uscita);
  ASSERT_FALSE(lungo);
  EXPECT_EQ(lungo.error(), pf::testo_errore_os(E2BIG));
#endif
}

TEST(TrovaProgramma, NomeNudoMaiDallaCartellaCorrente) {
  CartellaTemporanea t;
  fs::path bin = fs::absolute(prova::strumento("stampa_argv")).parent_path();
  fs::path copia = t.percorso() / prova::strumento("copia_argv").filename();
  fs::copy_file(fs::absolute(prova::strumento("stampa_argv")), copia);
#ifndef _WIN32
  // Here bare names come from PATH only.
  VariabileTemporanea path("PATH", pf::testo_percorso(bin) + ":/usr/bin:/bin");
#endif
  auto trovato = pf::trova_programma("stampa_argv");
  ASSERT_TRUE(trovato) << trovato.error();
  EXPECT_EQ(fs::canonical(*trovato), fs::canonical(prova::strumento("stampa_argv")));

  fs::path prima = fs::current_path();
  fs::current_path(t.percorso());
  auto nella_corrente = pf::trova_programma("copia_argv");
  fs::current_path(prima);
  ASSERT_FALSE(nella_corrente);
  EXPECT_EQ(nella_corrente.error(), pf::testo_errore_os(2));

  // PATH entries that are not absolute would name the current folder, or the child's working
  // folder once it has moved there: neither finds the copy planted in it.
  {
#ifdef _WIN32
    VariabileTemporanea relativo("PATH", ";.;.\\;" + pf::testo_percorso(t.percorso().filename()));
#else
    VariabileTemporanea relativo("PATH", ":.:./:" + pf::testo_percorso(t.percorso().filename()));
#endif
    fs::current_path(t.percorso());
    auto r = pf::trova_programma("copia_argv");
    fs::current_path(t.percorso().parent_path());
    auto sotto = pf::trova_programma("copia_argv");
    fs::current_path(prima);
    EXPECT_FALSE(r);
    EXPECT_FALSE(sotto);
    auto piantato = stampa({"x"});
    piantato.programma = "copia_argv";
    piantato.cartella = t.percorso();
    auto uscita = pf::FileUscita::crea(t.percorso() / "p.txt");
    ASSERT_TRUE(uscita);
    auto figlio = pf::avvia_processo(piantato, *uscita);
    ASSERT_FALSE(figlio);
    EXPECT_EQ(figlio.error(), pf::testo_errore_os(2));
  }

  // A bare name starts like any other program.
  auto c = stampa({"x"});
  c.programma = "stampa_argv";
  auto visto = esegui(c, t.percorso() / "v.txt");
  ASSERT_TRUE(visto) << visto.error();
  EXPECT_EQ(visto->json["argv"], nlohmann::json::array({"x"}));
}

// ---- Liveness ---------------------------------------------------------------------------

std::uint32_t mio_pid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<std::uint32_t>(getpid());
#endif
}

TEST(ProcessoVivo, ProcessoInCorsoEFinito) {
  auto io = pf::processo_vivo(mio_pid());
  ASSERT_TRUE(io);
  EXPECT_EQ(io->pid, mio_pid());
  EXPECT_EQ(pf::processo_vivo(mio_pid()), io);  // the same creation time every time
#ifdef _WIN32
  // In 100 ns units since 1601: after 2020-01-01 (132223104000000000).
  EXPECT_GT(io->avvio, 132223104000000000ull);
#endif

  CartellaTemporanea t;
  prova::scrivi(t.percorso() / "scenario.json", R"({"attesa_ms": 1500, "uscita": 4})");
  VariabileTemporanea s("VELARCO_FINTO_SCENARIO",
                        pf::testo_percorso(t.percorso() / "scenario.json"));
  pf::ComandoFiglio c;
  c.programma = prova::strumento("finto_claude");
  auto uscita = pf::FileUscita::crea(t.percorso() / "u.txt");
  auto figlio = pf::avvia_processo(c, *uscita);
  ASSERT_TRUE(figlio) << figlio.error();
  auto vivo = pf::processo_vivo(figlio->pid());
  ASSERT_TRUE(vivo);
  EXPECT_EQ(vivo->pid, figlio->pid());
  // Started later, so never earlier; the same value is possible here, where start times
  // count in clock ticks of 10 ms (the pid still tells the two apart).
  EXPECT_GE(vivo->avvio, io->avvio);

  // Ended but not yet waited for (a zombie here, an open handle there): not running.
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pf::processo_vivo(figlio->pid()) && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(pf::processo_vivo(figlio->pid()));
  EXPECT_EQ(figlio->attendi(), 4);
  EXPECT_FALSE(pf::processo_vivo(0));
  EXPECT_FALSE(pf::processo_vivo(0xFFFFFFF0u));
}

#ifndef _WIN32
// The identity comes from the start ticks since boot and the boot id alone, so a step of the
// wall clock (which moves /proc/stat's btime) cannot change it; another boot, or another start
// time under a reused pid, gives another one.
TEST(ProcessoVivo, IdentitaDaTickEAvvioDelSistema) {
  std::string riga = prova::leggi("/proc/self/stat");
  std::istringstream campi(riga.substr(riga.rfind(')') + 1));
  std::vector<std::string> c;
  for (std::string t; campi >> t;) c.push_back(t);
  ASSERT_GE(c.size(), 20u);
  const std::uint64_t tick = std::stoull(c[19]);
  std::string boot = prova::leggi("/proc/sys/kernel/random/boot_id");
  boot = boot.substr(0, boot.find('\n'));
  ASSERT_FALSE(boot.empty());

  auto io = pf::processo_vivo(mio_pid());
  ASSERT_TRUE(io);
  EXPECT_EQ(io->avvio, pf::avvio_da_tick(tick, boot));
  EXPECT_NE(pf::avvio_da_tick(tick + 1, boot), io->avvio);
  EXPECT_NE(pf::avvio_da_tick(tick, "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b"), io->avvio);
  EXPECT_EQ(pf::avvio_da_tick(tick, boot), pf::avvio_da_tick(tick, boot));
}
#endif

// ---- Console commands -------------------------------------------------------------------

TEST(Console, RaddoppiaApici) {
  struct Caso {
    std::string dentro, fuori;
  } casi[] = {
      {"D:\\l'archivio", "D:\\l''archivio"},
      {"''", "''''"},
      {"nessuno", "nessuno"},
      // PowerShell also closes a literal on the typographic single quotes.
      {"l’archivio", "l’’archivio"},
      {"‘a’ ‚b‛", "‘‘a’’ ‚‚b‛‛"},
      {"– € “x”", "– € “x”"},  // other E2 80/82 characters stay single
  };
  for (const auto& c : casi) EXPECT_EQ(pf::raddoppia_apici(c.dentro), c.fuori) << c.dentro;
  EXPECT_EQ(pf::cita_letterale("a'b", pf::Interprete::Sh), "'a'\\''b'");
  EXPECT_EQ(pf::cita_letterale("a'b", pf::Interprete::PowerShell), "'a''b'");
}

// The variable's value as PowerShell hands it to a program: see argomento_per_powershell.
const std::string VALORE_DI_I =
    R"PS($($i_ = [string]$i -replace '(\\*)"', '$1$1\"' -replace '(\\+)\z', '$1$1'; )PS"
    R"PS(if ($i_.Contains(' ')) { $i_ } else { '"' + $i_ + '"' }))PS";

TEST(Console, ComandiDelSabatoEDiRispondiInPowerShell) {
  const auto ps = pf::Interprete::PowerShell;
  fs::path p = pf::percorso("C:\\dati\\sessioni\\sabato-2025-01-04.md");
  fs::path claude = pf::percorso("C:\\Users\\l'utente è\\.local\\bin\\claude.exe");
  fs::path s = pf::percorso("C:\\dati\\sessioni");
  std::string u = "0f8b6a4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
  std::string sabato =
      CC(ps)
          .leggi_file("i", p)
          .esegui(claude,
                  {CC::parola("--add-dir"), CC::percorso(s), CC::parola("--session-id"),
                   CC::parola(u), CC::parola("-n"), CC::testo("Velarco · sabato-2025-01-04"),
                   CC::parola("--"), CC::variabile("i")})
          .testo();
  // "--" quoted: bare, PowerShell itself would take it when claude is a script shim.
  EXPECT_EQ(
      sabato,
      "$i = Get-Content -Raw -Encoding UTF8 -LiteralPath "
      "'C:\\dati\\sessioni\\sabato-2025-01-04.md'; & "
      "'C:\\Users\\l''utente è\\.local\\bin\\claude.exe' --add-dir 'C:\\dati\\sessioni' "
      "--session-id 0f8b6a4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b -n 'Velarco · sabato-2025-01-04' '--' " +
          VALORE_DI_I);

  EXPECT_EQ(CC(ps).esegui(claude, {CC::parola("--resume"), CC::parola("abc-123")}).testo(),
            "& 'C:\\Users\\l''utente è\\.local\\bin\\claude.exe' --resume abc-123");
  EXPECT_EQ(CC(ps).esegui(claude, {CC::parola("--resume"), CC::parola("")}).testo(),
            "& 'C:\\Users\\l''utente è\\.local\\bin\\claude.exe' --resume ");

  EXPECT_EQ(pf::script_console(pf::percorso("D:\\l'archivio"), "& 'x'", ps),
            "Set-Location -LiteralPath 'D:\\l''archivio'; & 'x'");
}

TEST(Console, GliStessiPassiInSh) {
  const auto sh = pf::Interprete::Sh;
  std::string c = CC(sh)
                      .leggi_file("i", "/d/l'x.md")
                      .esegui("/bin/claude",
                              {CC::parola("--session-id"), CC::parola("u-1"),
                               CC::testo("Velarco · a\"\\"), CC::parola("--"), CC::variabile("i")})
                      .testo();
  // sh passes every value as it is: nothing to escape for the program.
  EXPECT_EQ(c,
            "i=$(cat -- '/d/l'\\''x.md'; printf .); i=${i%.}; '/bin/claude' --session-id u-1 "
            "'Velarco · a\"\\' -- \"$i\"");
  EXPECT_EQ(pf::script_console("/p/l'a", "x", sh),
            "cd -- '/p/l'\\''a' && {\nx\n}; exec \"${SHELL:-sh}\"");
  EXPECT_EQ(pf::script_console("/p", "", sh), "cd -- '/p'; exec \"${SHELL:-sh}\"");
}

TEST(Console, UnaParolaNonSempliceVieneCitata) {
  for (auto i : {pf::Interprete::PowerShell, pf::Interprete::Sh}) {
    EXPECT_EQ(CC(i).esegui("p", {CC::parola("a;b"), CC::parola("$(x)")}).testo(),
              std::string(i == pf::Interprete::PowerShell ? "& " : "") + "'p' 'a;b' '$(x)'");
  }
  EXPECT_THROW(CC::variabile("a b"), std::invalid_argument);
}

#ifdef _WIN32

std::wstring largo_prova(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// What Windows PowerShell 5.1 makes of the arguments of one `& 'program' …` step: each
// single-quoted literal unquoted, a bare word as it stands, the variable's value worked out
// as the expression says (the same two replacements, then the branch on a blank); then every
// value that holds a blank wrapped in double quotes, nothing escaped inside, and the command
// line split back by the system's own CommandLineToArgvW.
std::vector<std::string> come_powershell_51(const std::string& passo, const std::string& i) {
  std::string riga = "\"programma\"";
  std::size_t k = passo.find("' ");  // the end of the program's literal
  EXPECT_TRUE(passo.starts_with("& '") && k != std::string::npos) << passo;
  for (k += 2; k < passo.size();) {
    std::string valore;
    if (passo[k] == '\'') {
      for (++k; k < passo.size(); ++k) {
        if (passo[k] == '\'' && (k + 1 == passo.size() || passo[k + 1] != '\'')) break;
        if (passo[k] == '\'') ++k;
        valore += passo[k];
      }
      ++k;
    } else if (passo.compare(k, VALORE_DI_I.size(), VALORE_DI_I) == 0) {
      valore = std::regex_replace(i, std::regex(R"RE((\\*)")RE"), "$1$1\\\"");
      valore = std::regex_replace(valore, std::regex(R"RE((\\+)$)RE"), "$1$1");
      if (valore.find(' ') == std::string::npos) valore = '"' + valore + '"';
      k += VALORE_DI_I.size();
    } else {
      std::size_t fine = passo.find(' ', k);
      if (fine == std::string::npos) fine = passo.size();
      valore = passo.substr(k, fine - k);
      k = fine;
    }
    while (k < passo.size() && passo[k] == ' ') ++k;
    // PowerShell 5.1's rule for native programs.
    riga += ' ';
    riga += valore.find(' ') != std::string::npos ? '"' + valore + '"' : valore;
  }
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(largo_prova(riga).c_str(), &argc);
  std::vector<std::string> r;
  for (int a = 1; a < argc; ++a) r.push_back(pf::testo_percorso(fs::path(argv[a])));
  LocalFree(argv);
  return r;
}

TEST(Console, IlPromptArrivaIntattoAttraversoPowerShell51) {
  const std::vector<std::string> casi = {
      "Sabato: rispondi con {\"libri\": [\"A\", \"B\"]} e basta.",
      "niente-spazi\"e\"virgolette",
      "\\\"già\\\" escapato \\\\\"",
      "finisce con barre \\\\",
      "barra\\",
      "\\",
      "\"",
      "",
      " ",
      "\ttab\te\"\\",
      "righe\r\n\"uno\"\n\ndue\\\n",
      "solo\nrighe\\",
      "C:\\percorso con spazi\\",
      "--help",
      "---\nfront: matter\n---",
  };
  const std::string claude = "C:\\a b\\claude.exe";
  for (const auto& prompt : casi) {
    SCOPED_TRACE(prompt);
    // As a variable read from the prompt file, and as a literal of the command.
    std::string passo =
        CC(pf::Interprete::PowerShell)
            .esegui(claude, {CC::parola("-n"), CC::testo("Velarco · x"), CC::testo(prompt),
                             CC::parola("--"), CC::variabile("i")})
            .testo();
    EXPECT_THAT(come_powershell_51(passo, prompt),
                testing::ElementsAre("-n", "Velarco · x", prompt, "--", prompt));
  }
}

TEST(Console, PowerShellRiceveLoScriptComeUnSoloArgomento) {
  fs::path cartella = pf::percorso("C:\\Progetti\\l'archivio \"x\"\\");
  std::string comando = "& 'C:\\a b\\claude.exe' --resume abc";
  auto a = pf::argomenti_console(cartella, comando);
  ASSERT_TRUE(a);
  std::string script = "Set-Location -LiteralPath 'C:\\Progetti\\l''archivio \"x\"\\'; " + comando;
  EXPECT_THAT(*a,
              testing::ElementsAre("powershell.exe", "-NoExit", "-NoProfile", "-Command", script));
  auto riga = pf::riga_comando_windows(a->front(), {a->begin() + 1, a->end()});
  ASSERT_TRUE(riga);
  int n = MultiByteToWideChar(CP_UTF8, 0, riga->data(), static_cast<int>(riga->size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, riga->data(), static_cast<int>(riga->size()), w.data(), n);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(w.c_str(), &argc);
  ASSERT_EQ(argc, 5);
  std::wstring ultimo = argv[4];
  LocalFree(argv);
  EXPECT_EQ(pf::testo_percorso(fs::path(ultimo)), script);
}

#else

// A folder of fake terminal emulators on PATH: each records its arguments, one per line
// (NUL-separated), into VELARCO_PROVA_REGISTRO.
class EmulatoriFinti : public testing::Test {
 protected:
  void aggiungi(const std::string& nome) {
    fs::path p = t.percorso() / nome;
    prova::scrivi(p, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$VELARCO_PROVA_REGISTRO\"\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  std::vector<std::string> registrato() {
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(registro) && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string s = prova::leggi(registro);
    std::vector<std::string> r;
    for (std::size_t i = 0, j; (j = s.find('\0', i)) != std::string::npos; i = j + 1)
      r.push_back(s.substr(i, j - i));
    return r;
  }
  CartellaTemporanea t;
  fs::path registro = t.percorso() / "registro";
  VariabileTemporanea path{"PATH", pf::testo_percorso(t.percorso())};
  VariabileTemporanea reg{"VELARCO_PROVA_REGISTRO", pf::testo_percorso(registro)};
};

TEST_F(EmulatoriFinti, SceltaDellEmulatore) {
  EXPECT_EQ(pf::argomenti_console("/p", "x").error(), pf::testo_errore_os(ENOENT));
  aggiungi("xterm");
  aggiungi("gnome-terminal");
  std::string script = pf::script_console("/p", "x", pf::Interprete::Sh);
  EXPECT_THAT(*pf::argomenti_console("/p", "x"),
              testing::ElementsAre(pf::testo_percorso(t.percorso() / "gnome-terminal"), "--", "sh",
                                   "-c", script));
  aggiungi("x-terminal-emulator");
  EXPECT_THAT(*pf::argomenti_console("/p", "x"),
              testing::ElementsAre(pf::testo_percorso(t.percorso() / "x-terminal-emulator"), "-e",
                                   "sh", "-c", script));
}

// A bare program name is looked up before the console moves into the project folder, where
// an empty PATH entry would find a program planted there.
TEST_F(EmulatoriFinti, NomeNudoCercatoPrimaDelloSpostamento) {
  aggiungi("claude");
  EXPECT_EQ(CC(pf::Interprete::Sh).esegui("claude", {CC::parola("--resume")}).testo(),
            pf::cita_letterale(pf::testo_percorso(t.percorso() / "claude"), pf::Interprete::Sh) +
                " --resume");
  EXPECT_EQ(CC(pf::Interprete::Sh).esegui("non-esiste", {}).testo(), "'non-esiste'");
  EXPECT_EQ(CC(pf::Interprete::PowerShell).esegui("claude", {}).testo(), "& 'claude'");
}

TEST_F(EmulatoriFinti, ApriConsoleAvviaLEmulatoreSenzaAttenderlo) {
  aggiungi("x-terminal-emulator");
  fs::path cartella = t.percorso() / "l'archivio";
  ASSERT_TRUE(pf::apri_console(cartella, "echo ciao"));
  EXPECT_THAT(registrato(),
              testing::ElementsAre("-e", "sh", "-c", pf::script_console(cartella, "echo ciao")));
}

// The sh text run for real: hostile folder and file names, and a hostile prompt, stay data.
TEST(Console, NomiOstiliRestanoNomiInSh) {
  CartellaTemporanea t;
  const std::string ostile = "è x'; touch preso1; echo '$(touch preso2) `touch preso3` \"q\" \\";
  fs::path cartella = t.percorso() / pf::percorso("progetto " + ostile);
  fs::path sessioni = t.percorso() / pf::percorso("sessioni " + ostile);
  fs::create_directories(cartella);
  fs::create_directories(sessioni);
  fs::path prompt_file = sessioni / pf::percorso("sabato-" + ostile + ".md");
  const std::string prompt = "---\nCiao $(touch preso4) `touch preso5` '\"\\ è 😀\n\nfine\n\n";
  prova::scrivi(prompt_file, prompt);

  fs::path programma = fs::absolute(prova::strumento("stampa_argv"));
  std::string comando = CC(pf::Interprete::Sh)
                            .leggi_file("i", prompt_file)
                            .esegui(programma, {CC::parola("--add-dir"), CC::percorso(sessioni),
                                                CC::parola("--session-id"), CC::parola("abc-1"),
                                                CC::parola("-n"), CC::testo("Velarco · " + ostile),
                                                CC::parola("--"), CC::variabile("i")})
                            .testo();
  pf::ComandoFiglio sh;
  sh.programma = "sh";
  sh.argomenti = {"-c", pf::script_console(cartella, comando, pf::Interprete::Sh)};
  sh.cartella = t.percorso();
  sh.variabile.emplace("SHELL", "true");  // the shell that keeps the console open
  auto visto = esegui(sh, t.percorso() / "uscita.txt");
  ASSERT_TRUE(visto) << visto.error();
  EXPECT_EQ(visto->json["argv"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"--add-dir", pf::testo_percorso(sessioni), "--session-id",
                                      "abc-1", "-n", "Velarco · " + ostile, "--", prompt}));
  EXPECT_EQ(pf::percorso(visto->json["cartella"].get<std::string>()), cartella);
  for (const auto& e : fs::recursive_directory_iterator(t.percorso()))
    EXPECT_THAT(e.path().filename().string(), testing::Not(testing::StartsWith("preso")));
}

#endif

}  // namespace
}  // namespace velarco
