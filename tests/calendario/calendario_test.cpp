// The calendar: its step against tables of local times, the loop under a manual clock, and
// the Saturday session's console.
#include <ctime>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archivio/app.h"
#include "archivio/stato.h"
#include "calendario/calendario.h"
#include "calendario/calendario_prova.h"
#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace ch = std::chrono;
namespace fs = std::filesystem;
namespace pf = piattaforma;
using testing::HasSubstr;

constexpr auto G = Scadenza::Giornaliero;
constexpr auto S = Scadenza::Sabato;
constexpr auto P = Scadenza::Pubblica;

pf::OraLocale alle(int a, unsigned m, unsigned g, int ore, int minuti, int secondi = 0) {
  ch::year_month_day data{ch::year{a}, ch::month{m}, ch::day{g}};
  return {data, ch::weekday{ch::sys_days{data}}, ore * 3600 + minuti * 60 + secondi};
}

// The instant whose local reading is that date and time, in the process's time zone.
std::int64_t ms_locale(ch::year_month_day data, int secondi) {
  auto giorno = [](ch::year_month_day d) {
    return static_cast<std::int64_t>(ch::sys_days{d}.time_since_epoch().count());
  };
  std::int64_t ms = (giorno(data) * 86400 + secondi) * 1000;
  for (int k = 0; k < 3; ++k) {
    auto r = pf::ora_locale_di(ms);
    ms -= ((giorno(r.data) - giorno(data)) * 86400 + r.secondi - secondi) * 1000;
  }
  return ms;
}

TEST(SecondiDelGiorno, FormaOreMinuti) {
  struct Caso {
    const char* testo;
    std::optional<std::int32_t> atteso;
  } casi[] = {
      {"11:00", 39600}, {"00:00", 0},     {"23:59", 86340}, {"7:05", 25500},
      {"25:00", {}},    {"24:00", {}},    {"11:60", {}},    {"", {}},
      {"alle 11", {}},  {"11:00:00", {}}, {" 11:00", {}},   {"11:00 ", {}},
      {"111:00", {}},   {"11:", {}},      {":30", {}},      {"-1:30", {}},
  };
  for (const auto& c : casi) EXPECT_EQ(secondi_del_giorno(c.testo), c.atteso) << c.testo;
}

TEST(AzioniCalendario, TabellaDegliIstanti) {
  // 7 June 2025 is a Saturday, 8 June a Sunday, 9 June a Monday.
  using N = std::nullopt_t;
  constexpr N no = std::nullopt;
  struct Caso {
    const char* nome;
    pf::OraLocale ora;
    std::vector<Azione> attese;
    std::string giornaliera = "11:00";
    std::string sabato = "21:00";
    std::optional<std::string> ultimo_giornaliero = {}, ultimo_sabato = {},
                               ultima_pubblicazione = {};
  } casi[] = {
      {"lunedi 10:59:59", alle(2025, 6, 9, 10, 59, 59), {}},
      {"lunedi 11:00:00", alle(2025, 6, 9, 11, 0), {{G, "2025-06-09"}}},
      {"lunedi 19:59:59", alle(2025, 6, 9, 19, 59, 59), {{G, "2025-06-09"}}},
      {"lunedi 20:00:00", alle(2025, 6, 9, 20, 0), {}},
      {"giornaliera 19:59, alle 19:58:59", alle(2025, 6, 9, 19, 58, 59), {}, "19:59"},
      {"giornaliera 19:59, alle 19:59:00", alle(2025, 6, 9, 19, 59), {{G, "2025-06-09"}}, "19:59"},
      {"giornaliera 20:00 non scatta mai", alle(2025, 6, 9, 21, 0), {}, "20:00"},
      {"giornaliera 25:00 vale 11:00, prima", alle(2025, 6, 9, 10, 59, 59), {}, "25:00"},
      {"giornaliera 25:00 vale 11:00", alle(2025, 6, 9, 11, 0), {{G, "2025-06-09"}}, "25:00"},
      {"giornaliera vuota vale 11:00", alle(2025, 6, 9, 11, 0), {{G, "2025-06-09"}}, ""},
      {"giornaliera non un orario", alle(2025, 6, 9, 10, 0), {}, "domani"},
      {"controllo_ora oggi", alle(2025, 6, 9, 12, 0), {}, "11:00", "21:00", "2025-06-09"},
      {"guardia di ieri",
       alle(2025, 6, 9, 12, 0),
       {{G, "2025-06-09"}},
       "11:00",
       "21:00",
       "2025-06-08"},
      {"guardia in un'altra forma",
       alle(2025, 6, 9, 12, 0),
       {{G, "2025-06-09"}},
       "11:00",
       "21:00",
       "09/06/2025"},
      {"sabato 20:59:59", alle(2025, 6, 7, 20, 59, 59), {}, "11:00", "21:00", "2025-06-07"},
      {"sabato 21:00:00",
       alle(2025, 6, 7, 21, 0),
       {{S, "2025-06-07"}},
       "11:00",
       "21:00",
       "2025-06-07"},
      {"sabato alle 20:30 impostato",
       alle(2025, 6, 7, 20, 30),
       {{S, "2025-06-07"}},
       "11:00",
       "20:30",
       "2025-06-07"},
      {"sabato non un orario vale 21:00",
       alle(2025, 6, 7, 20, 59),
       {},
       "11:00",
       "25:99",
       "2025-06-07"},
      {"domenica 00:30 dopo la sessione",
       alle(2025, 6, 8, 0, 30),
       {},
       "11:00",
       "21:00",
       no,
       "2025-06-07"},
      {"domenica 00:30 recupero", alle(2025, 6, 8, 0, 30), {{S, "2025-06-07"}}},
      {"domenica 00:30 recupero, oraSabato qualsiasi",
       alle(2025, 6, 8, 0, 30),
       {{S, "2025-06-07"}},
       "11:00",
       "23:59"},
      {"domenica 01:00:00 sessione persa", alle(2025, 6, 8, 1, 0), {}},
      {"domenica 01:29:59", alle(2025, 6, 8, 1, 29, 59), {}},
      {"domenica 01:30:00", alle(2025, 6, 8, 1, 30), {{P, "2025-06-07"}}},
      {"domenica 07:59:59", alle(2025, 6, 8, 7, 59, 59), {{P, "2025-06-07"}}},
      {"domenica 08:00:00", alle(2025, 6, 8, 8, 0), {}},
      {"domenica 02:00 gia pubblicato",
       alle(2025, 6, 8, 2, 0),
       {},
       "11:00",
       "21:00",
       no,
       no,
       "2025-06-07"},
      {"lunedi 02:00 nessuna pubblicazione", alle(2025, 6, 9, 2, 0), {}},
      {"sabato 02:00 nessuna pubblicazione", alle(2025, 6, 7, 2, 0), {}},
      {"due nello stesso passo, in ordine",
       alle(2025, 6, 8, 2, 0),
       {{G, "2025-06-08"}, {P, "2025-06-07"}},
       "01:45"},
      {"giornaliero e recupero del sabato",
       alle(2025, 6, 8, 0, 30),
       {{G, "2025-06-08"}, {S, "2025-06-07"}},
       "00:15"},
      {"ieri di capodanno", alle(2023, 1, 1, 2, 0), {{P, "2022-12-31"}}},
      {"ieri del primo marzo, anno bisestile", alle(2020, 3, 1, 0, 10), {{S, "2020-02-29"}}},
  };
  for (const auto& c : casi) {
    Stato s;
    s.impostazioni.oraGiornaliera = c.giornaliera;
    s.impostazioni.oraSabato = c.sabato;
    s.ultimoGiornaliero = c.ultimo_giornaliero;
    s.ultimoSabato = c.ultimo_sabato;
    s.ultimaPubblicazione = c.ultima_pubblicazione;
    EXPECT_EQ(azioni_calendario(c.ora, s), c.attese) << c.nome;
  }
}

TEST(AzioniCalendario, CioCheEScattatoNonScattaPiu) {
  Stato s;  // no guard in the file: it could not be saved, or was edited by hand
  Scattati scattati = {{P, "2025-06-07"}, {G, "2025-06-08"}};
  EXPECT_TRUE(azioni_calendario(alle(2025, 6, 8, 11, 0), s, scattati).empty());
  EXPECT_TRUE(azioni_calendario(alle(2025, 6, 8, 2, 0), s, scattati).empty());
  // Another date is another firing.
  EXPECT_EQ(azioni_calendario(alle(2025, 6, 9, 11, 0), s, scattati),
            (std::vector<Azione>{{G, "2025-06-09"}}));
}

// The loop and its passes on a real state file, with the jobs caught from the channel.
class Calendario : public prova::ConDatiTemporanei {
 protected:
  Calendario() {
    modifica_stato([&](Stato& s) { s.impostazioni.cartella = pf::testo_percorso(progetto); });
    fs::create_directories(progetto);
  }

  std::vector<Lavoro> lavori() {
    std::vector<Lavoro> l;
    while (auto x = canale.second.prova_ricevi()) l.push_back(*x);
    return l;
  }

  fs::path progetto = radice() / "progetto";
  std::pair<MittenteLavori, RicevitoreLavori> canale = nuovo_canale();
  App app{canale.first};
  prova::GuscioFinto guscio;
};

TEST_F(Calendario, IlPrimoPassoDopoUnPeriodoPoiUnaVoltaSola) {
  OrologioManuale orologio(
      ms_locale(ch::year_month_day{ch::year{2025}, ch::June, ch::day{9}}, 11 * 3600));
  Contesto contesto{app, guscio, orologio};
  std::thread filo([&] { segui_calendario(contesto); });

  ASSERT_TRUE(orologio.attendi_dormienti());
  EXPECT_EQ(orologio.ultimo_sonno(), ch::seconds(3));  // test mode
  EXPECT_TRUE(lavori().empty());
  orologio.avanza(ch::seconds(3));
  ASSERT_TRUE(orologio.attendi_dormienti());
  while (orologio.sonni() < 2) std::this_thread::yield();
  ASSERT_TRUE(orologio.attendi_dormienti());
  EXPECT_EQ(lavori(), std::vector<Lavoro>{Lavoro::Giornaliero{}});
  EXPECT_EQ(leggi_stato().ultimoGiornaliero, "2025-06-09");
  for (int i = 0; i < 3; ++i) {
    int prima = orologio.sonni();
    orologio.avanza(ch::seconds(3));
    while (orologio.sonni() == prima) std::this_thread::yield();
    ASSERT_TRUE(orologio.attendi_dormienti());
  }
  EXPECT_TRUE(lavori().empty());

  orologio.ferma();
  filo.join();
}

TEST_F(Calendario, FuoriDalModoDiProvaTrentaSecondi) {
  OrologioManuale orologio;
  Contesto contesto{app, guscio, orologio};
  EXPECT_EQ(prova::primo_sonno_fuori_prova(orologio, [&] { segui_calendario(contesto); }),
            ch::seconds(30));
}

TEST_F(Calendario, UnaGuardiaNonSalvataNonFaRipartireIlLavoro) {
  // velarco.json is a folder: every save fails and every load gives the default state.
  fs::remove(dati() / "velarco.json");
  fs::create_directories(dati() / "velarco.json");
  OrologioManuale orologio(
      ms_locale(ch::year_month_day{ch::year{2025}, ch::June, ch::day{8}}, 2 * 3600));
  Contesto contesto{app, guscio, orologio};
  Scattati scattati;
  for (int i = 0; i < 4; ++i) {
    passo_calendario(contesto, scattati);
    orologio.avanza(ch::seconds(30));
  }
  EXPECT_EQ(lavori(), std::vector<Lavoro>{Lavoro::Pubblica{"2025-06-07"}});
  EXPECT_FALSE(leggi_stato().ultimaPubblicazione);
}

TEST_F(Calendario, GuardiaCambiataAManoOOrologioIndietro) {
  OrologioManuale orologio(
      ms_locale(ch::year_month_day{ch::year{2025}, ch::June, ch::day{8}}, 2 * 3600));
  Contesto contesto{app, guscio, orologio};
  Scattati scattati;
  passo_calendario(contesto, scattati);
  EXPECT_EQ(leggi_stato().ultimaPubblicazione, "2025-06-07");
  modifica_stato([](Stato& s) { s.ultimaPubblicazione = "7 giugno"; });
  passo_calendario(contesto, scattati);
  orologio.imposta_ms(orologio.adesso_ms() - 20 * 60 * 1000);  // clock set back 20 minutes
  passo_calendario(contesto, scattati);
  EXPECT_EQ(lavori(), std::vector<Lavoro>{Lavoro::Pubblica{"2025-06-07"}});
  // The guard a pass writes is only ever the date it fired for.
  EXPECT_EQ(leggi_stato().ultimaPubblicazione, "7 giugno");
}

#ifndef _WIN32
// The two Sundays of Europe/Rome whose night has a missing or a repeated hour.
class CambioOra : public Calendario {
 protected:
  CambioOra() {
    pf::imposta_variabile("TZ", "Europe/Rome");
    tzset();
  }
  ~CambioOra() override {
    pf::imposta_variabile("TZ", prima);
    tzset();
  }
  std::optional<std::string> prima = pf::variabile("TZ");
  prova::VariabileTemporanea cammino{"PATH", ""};  // no terminal: a Saturday session fails fast
};

TEST_F(CambioOra, OgniLavoroUnaVoltaSolaNelleNottiDelCambio) {
  struct Caso {
    const char* nome;
    std::int64_t da_ms, a_ms;  // UTC
    std::string sabato;
  } casi[] = {
      // 30 March 2025: 02:00 CET becomes 03:00 CEST. From Saturday 20:00 to Sunday 12:00.
      {"marzo", 1743274800000, 1743328800000, "2025-03-29"},
      // 26 October 2025: 03:00 CEST becomes 02:00 CET, 02:00-03:00 comes twice.
      {"ottobre", 1761415200000, 1761476400000, "2025-10-25"},
  };
  for (const auto& c : casi) {
    // 02:30 does not exist on the March Sunday and comes twice on the October one.
    modifica_stato([](Stato& s) {
      s.impostazioni.oraGiornaliera = "02:30";
      s.ultimoGiornaliero.reset();
      s.ultimoSabato.reset();
      s.ultimaPubblicazione.reset();
      s.attivita.clear();
    });
    OrologioManuale orologio(c.da_ms);
    Contesto contesto{app, guscio, orologio};
    Scattati scattati;
    while (orologio.adesso_ms() < c.a_ms) {
      passo_calendario(contesto, scattati);
      orologio.avanza(ch::seconds(30));
    }
    auto l = lavori();
    int giornalieri = 0, pubblicazioni = 0;
    for (const auto& x : l) {
      if (std::holds_alternative<Lavoro::Giornaliero>(x.tipo)) ++giornalieri;
      if (x == Lavoro{Lavoro::Pubblica{c.sabato}}) ++pubblicazioni;
    }
    // Saturday's daily check at 02:30 is past by 20:00; Sunday's fires once.
    EXPECT_EQ(giornalieri, 1) << c.nome;
    EXPECT_EQ(pubblicazioni, 1) << c.nome;
    EXPECT_EQ(l.size(), 2u) << c.nome;
    auto stato = leggi_stato();
    EXPECT_EQ(stato.ultimoSabato, c.sabato) << c.nome;
    int sessioni = 0;
    for (const auto& v : stato.attivita)
      if (v.testo.starts_with("Sessione del sabato non aperta: ")) ++sessioni;
    EXPECT_EQ(sessioni, 1) << c.nome;
  }
}
#endif

TEST(ComandoSessioneSabato, PowerShellESh) {
  const fs::path prompt = pf::percorso("C:/Dati/sessioni/sabato-2025-06-07.md");
  const fs::path claude = pf::percorso("C:/Utenti/l'editore/claude.exe");
  const fs::path sessioni = pf::percorso("C:/Dati/sessioni");
  const std::string u = "0f8b6a4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
  EXPECT_EQ(comando_sessione_sabato(prompt, claude, sessioni, u, "sabato-2025-06-07",
                                    pf::Interprete::PowerShell),
            "$i = Get-Content -Raw -Encoding UTF8 -LiteralPath "
            "'C:/Dati/sessioni/sabato-2025-06-07.md'; & 'C:/Utenti/l''editore/claude.exe' "
            "--add-dir 'C:/Dati/sessioni' --session-id " +
                u + " -n 'Velarco · sabato-2025-06-07' '--' " +
                // The prompt, escaped for Windows PowerShell 5.1 when the console runs.
                R"PS($($i_ = [string]$i -replace '(\\*)"', '$1$1\"' -replace '(\\+)\z', '$1$1'; if ($i_.Contains(' ')) { $i_ } else { '"' + $i_ + '"' }))PS");
  EXPECT_EQ(
      comando_sessione_sabato(prompt, claude, sessioni, u, "sabato-2025-06-07", pf::Interprete::Sh),
      "i=$(cat -- 'C:/Dati/sessioni/sabato-2025-06-07.md'; printf .); i=${i%.}; "
      "'C:/Utenti/l'\\''editore/claude.exe' --add-dir 'C:/Dati/sessioni' --session-id " +
          u + " -n 'Velarco · sabato-2025-06-07' '--' \"$i\"");
}

TEST_F(Calendario, SessioneDelSabatoNonAperta) {
  prova::scrivi(dati() / "sessioni", "un file dove va la cartella");
  OrologioManuale orologio;
  Contesto contesto{app, guscio, orologio};
  apri_sessione_sabato(contesto, "2025-06-07");
  auto stato = leggi_stato();
  ASSERT_FALSE(stato.attivita.empty());
  EXPECT_EQ(stato.attivita[0].tipo, "errore");
  EXPECT_THAT(stato.attivita[0].testo, testing::StartsWith("Sessione del sabato non aperta: "));
  EXPECT_THAT(stato.attivita[0].testo, HasSubstr("(os error "));
  EXPECT_TRUE(stato.inAttesa.empty());
}

#ifndef _WIN32
// A fake terminal first on PATH records what it is given and runs it: the fake Claude then
// records the arguments the console gave it.
TEST_F(Calendario, SessioneDelSabatoNelTerminale) {
  const fs::path bin = radice() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(prova::strumento("finto_terminale"), bin / "x-terminal-emulator");
  const fs::path terminale = radice() / "terminale.jsonl";
  const fs::path registro = radice() / "claude.jsonl";
  prova::VariabileTemporanea cammino(
      "PATH", pf::testo_percorso(bin) + ":" + pf::variabile("PATH").value_or("/usr/bin:/bin"));
  prova::VariabileTemporanea var_t("VELARCO_FINTO_TERMINALE", pf::testo_percorso(terminale));
  prova::VariabileTemporanea var_r("VELARCO_FINTO_REGISTRO", pf::testo_percorso(registro));
  prova::VariabileTemporanea var_c("VELARCO_CLAUDE",
                                   pf::testo_percorso(prova::strumento("finto_claude")));
  // An override that starts with a dash and carries quotes, dollars and line breaks.
  prova::scrivi(dati() / "istruzioni" / "sabato.txt",
                "- Sabato {sabato}: l'elenco \"$HOME\" `date` $(echo no)\n\nfine\n\n");

  // A link planted under the prompt file's name is replaced, never written through.
  const fs::path file_prompt = dati() / "sessioni" / "sabato-2025-06-07.md";
  const fs::path vittima = radice() / "vittima.md";
  prova::scrivi(vittima, "da non toccare");
  fs::create_directories(file_prompt.parent_path());
  ASSERT_TRUE(prova::pianta_collegamento(vittima, file_prompt));

  OrologioManuale orologio;
  Contesto contesto{app, guscio, orologio};
  apri_sessione_sabato(contesto, "2025-06-07");
  EXPECT_EQ(prova::leggi(vittima), "da non toccare");
  EXPECT_FALSE(fs::is_symlink(file_prompt));

  auto stato = leggi_stato();
  ASSERT_EQ(stato.inAttesa.size(), 1u);
  const Attesa& attesa = stato.inAttesa[0];
  EXPECT_EQ(attesa.id, "sabato-2025-06-07");
  EXPECT_EQ(attesa.titolo, "Sabato: rispondi a Claude per la pubblicazione di domenica alle 01:30");
  EXPECT_EQ(attesa.sessione.size(), 36u);
  ASSERT_FALSE(stato.attivita.empty());
  EXPECT_EQ(stato.attivita[0].tipo, "attesa");
  EXPECT_EQ(stato.attivita[0].testo,
            "Sabato: aperta la sessione per il sì sulla pubblicazione di domenica alle 01:30");

  const std::string prompt = prova::leggi(file_prompt);
  EXPECT_TRUE(prompt.starts_with("- Sabato 2025-06-07: l'elenco")) << prompt.substr(0, 40);
  EXPECT_EQ(prompt.find("{sabato}"), std::string::npos);
  EXPECT_FALSE(prompt.starts_with("\xEF\xBB\xBF"));

  // The console does not wait: the run shows up in its own time.
  for (int i = 0; i < 500 && prova::leggi(registro).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(ch::milliseconds(20));
  auto riga = prova::leggi(registro);
  ASSERT_NE(riga.find('\n'), std::string::npos) << "Claude never ran";
  auto voce = nlohmann::json::parse(riga.substr(0, riga.find('\n')));
  std::vector<std::string> argomenti = voce["argomenti"];
  std::vector<std::string> attesi = {
      "--add-dir", pf::testo_percorso(dati() / "sessioni"), "--session-id", attesa.sessione,
      "-n",        "Velarco · sabato-2025-06-07",           "--",           prompt};
  EXPECT_EQ(argomenti, attesi);
  EXPECT_EQ(voce["cartella"], pf::testo_percorso(progetto));

  auto t = nlohmann::json::parse(prova::leggi(terminale));
  EXPECT_EQ(t["argomenti"][0], "-e");
  EXPECT_EQ(t["argomenti"][1], "sh");
}
#endif

}  // namespace
}  // namespace velarco
