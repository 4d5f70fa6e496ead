// The window's commands through gestore_comandi, with a data folder of the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "archivio/app.h"
#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "lib/comandi.h"
#include "lib/stato_app.h"
#include "lib/registro_isolato.h"
#include "piattaforma/apertura.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using nlohmann::json;
using prova::VariabileTemporanea;
using testing::ElementsAre;
using testing::HasSubstr;

#ifdef _WIN32
// First, so that HKEY_CURRENT_USER is the test's own before any command runs.
struct ConRegistroIsolato {
  prova::RegistroIsolato registro;
};
#else
// Nothing to isolate on this system; the empty type lets Comandi keep one list of bases.
struct ConRegistroIsolato {};
#endif

// Tests call commands by name, as the window does, and then look at the state file, the events the
// fake shell received and the start-at-login entry. No worker runs, so jobs stay in the channel
// until a test takes them out.
class Comandi : private ConRegistroIsolato, public prova::ConDatiTemporanei {
 protected:
  // The members are already initialised when this body runs, so progetto_ has its value although
  // it is declared further down.
  Comandi() { fs::create_directories(progetto_); }

  std::expected<json, std::string> esegui(std::string_view nome, const json& argomenti = json::object()) {
    return gestore_comandi(ctx_, nome, argomenti);
  }
  fs::path file_stato() const { return dati() / "velarco.json"; }
  // Replaces the whole waiting list, and also sets the project folder, which "rispondi" uses as
  // the folder of the console it opens.
  void con_attese(std::vector<Attesa> attese) {
    modifica_stato([&](Stato& s) {
      s.inAttesa = attese;
      s.impostazioni.cartella = pf::testo_percorso(progetto_);
    });
  }
  // Mind the order: the two times come before the folder here, while the Impostazioni values
  // compared below begin with the folder.
  json impostazioni(std::string giornaliera, std::string sabato, std::string cartella,
                    bool avvio = false) const {
    return {{"impostazioni",
             {{"cartella", cartella}, {"oraGiornaliera", giornaliera}, {"oraSabato", sabato},
              {"avvioAutomatico", avvio}}}};
  }
  std::string progetto() const { return pf::testo_percorso(progetto_); }
  // Whether start-at-login is registered: the Run value there, the autostart entry here.
  bool avvio_registrato() const {
#ifdef _WIN32
    // With no output buffers the call only answers whether the value exists as a REG_SZ; a value
    // of another type counts as not registered.
    return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                        L"Velarco", RRF_RT_REG_SZ, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
#else
    return fs::exists(autostart_);
#endif
  }

  std::pair<MittenteLavori, RicevitoreLavori> canale_ = nuovo_canale();
  // The sender is passed without a move, and canale_.second stays where it is for the tests to
  // read from.
  App app_{canale_.first};
  prova::GuscioFinto guscio_;
  // Wednesday 2025-06-04 12:00:00 UTC.
  OrologioManuale orologio_{1749038400000};
  Contesto ctx_{app_, guscio_, orologio_};
  // The day is reckoned in local time, so the zone has to be fixed: in one 14 hours ahead, the
  // clock above would already read 02:00 on 5 June.
  VariabileTemporanea tz_{"TZ", "UTC0"};
  // The spaces show up any place where the path is not quoted.
  fs::path progetto_ = radice() / "progetto con spazi";
  // Start-at-login goes to the test's own configuration folder here.
  VariabileTemporanea config_{"XDG_CONFIG_HOME", pf::testo_percorso(radice() / "config")};
  // Has to lie under the folder given to XDG_CONFIG_HOME just above, or avvio_registrato would
  // look in the wrong place.
  fs::path autostart_ = radice() / "config" / "autostart" / "velarco.desktop";
};

// Arguments are checked before a command does anything, so after all these calls the state file
// must be the same byte for byte, with no event sent and no start-at-login entry.
TEST_F(Comandi, ArgomentiSbagliatiFallisconoPrimaDiTutto) {
  con_attese({Attesa{"mail-1", "t", "abc", 1}});
  const std::string prima = prova::leggi(file_stato());
  const std::string lungo(70000, 'a');
  // errore is only the beginning of the message, since some go on with details that are not fixed
  // here. The last case puts a line break in the command name, and the message shows it as "?", so
  // the error stays on one line.
  struct Caso {
    const char* comando;
    json argomenti;
    const char* errore;
  } casi[] = {
      {"imposta", json::object(), "imposta: l'argomento «impostazioni» manca"},
      {"imposta", {{"impostazioni", "x"}}, "imposta: l'argomento «impostazioni» deve essere un oggetto"},
      {"imposta", {{"impostazioni", {{"oraGiornaliera", 11}}}},
       "imposta: l'argomento «impostazioni» non è valido: "},
      {"imposta", {{"impostazioni", {{"cartella", lungo}}}},
       "imposta: l'argomento «impostazioni» è troppo lungo"},
      {"imposta_chiave", {{"chiave", 5}}, "imposta_chiave: l'argomento «chiave» deve essere un testo"},
      {"imposta_chiave", {{"chiave", nullptr}}, "imposta_chiave: l'argomento «chiave» deve essere"},
      {"rispondi", json::object(), "rispondi: l'argomento «id» manca"},
      {"rispondi", {{"id", json::array({"mail-1"})}}, "rispondi: l'argomento «id» deve essere"},
      {"rispondi", {{"id", lungo}}, "rispondi: l'argomento «id» è troppo lungo"},
      {"segna_fatta", {{"id", 1}}, "segna_fatta: l'argomento «id» deve essere un testo"},
      {"segna_fatta", {{"id", "mail-1\xC3"}}, "segna_fatta: l'argomento «id» non è un testo UTF-8"},
      {"segna_fatta", json::array({"mail-1"}), "segna_fatta: gli argomenti devono essere un oggetto"},
      {"apri", {{"cosa", true}}, "apri: l'argomento «cosa» deve essere un testo"},
      {"cancella_tutto", json::object(), "comando sconosciuto: cancella_tutto"},
      {"", json::object(), "comando sconosciuto: "},
      {"x\nz", json::object(), "comando sconosciuto: x?z"},
  };
  for (const auto& c : casi) {
    auto r = esegui(c.comando, c.argomenti);
    // One case holds a lone \xC3, which is not UTF-8, and a plain dump() would throw on it; the
    // replace handler avoids that. The cut at 80 keeps the 70000-letter cases out of the output.
    ASSERT_FALSE(r) << c.comando << " " << c.argomenti.dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 80);
    EXPECT_THAT(r.error(), testing::StartsWith(c.errore)) << c.comando;
  }
  EXPECT_EQ(prova::leggi(file_stato()), prima);
  EXPECT_TRUE(guscio_.eventi().empty());
  EXPECT_FALSE(avvio_registrato());
}

TEST_F(Comandi, Info) {
  // Null stands for no arguments and is accepted like an empty object.
  auto r = esegui("info", nullptr);
  ASSERT_TRUE(r) << r.error();
  std::string testo = r->get<std::string>();
  EXPECT_EQ(testo, testo_info());
  std::vector<std::string> righe;
  // Splits at line breaks and keeps the last piece too, so a break at the end of the text would
  // count as a fourth, empty line and fail the check below.
  for (std::size_t i = 0, j;; i = j + 1) {
    j = testo.find('\n', i);
    righe.push_back(testo.substr(i, j - i));
    if (j == std::string::npos) break;
  }
  ASSERT_EQ(righe.size(), 3u);
  EXPECT_EQ(righe[0], "Velarco 0.4.7");
  EXPECT_THAT(righe[1], testing::EndsWith("tiene il calendario."));
  for (const char* parte : {"wxWidgets", "nlohmann/json (MIT)", "<chrono>", "Claude Code di Anthropic"})
    EXPECT_THAT(righe[2], HasSubstr(parte));
#ifdef _WIN32
  for (const char* parte : {"WinHTTP", "UuidCreate", "WebView2"}) EXPECT_THAT(righe[2], HasSubstr(parte));
#else
  for (const char* parte : {"libcurl", "libuuid", "libsecret", "libsodium"})
    EXPECT_THAT(righe[2], HasSubstr(parte));
#endif
}

// Both times and the folder must be good before anything is saved. When both times are bad, the
// error names the daily one, as "25:00" with "xx" shows.
TEST_F(Comandi, ImpostaControllaOrariECartella) {
  // A path that exists but is no folder must be refused like one that is missing.
  prova::scrivi(radice() / "un-file", "x");
  // Here the whole message is compared. In the case with a NUL byte, the text up to that byte is
  // the existing project folder, so a path cut there would wrongly be accepted.
  struct Caso {
    json argomenti;
    const char* errore;
  } casi[] = {
      {impostazioni("25:00", "21:00", progetto()), "orario non valido: 25:00"},
      {impostazioni("25:00", "xx", progetto()), "orario non valido: 25:00"},
      {impostazioni("11:00", "21:60", progetto()), "orario non valido: 21:60"},
      {impostazioni(" 11:00", "21:00", progetto()), "orario non valido:  11:00"},
      // The calendar never starts the daily check at or after 20:00.
      {impostazioni("20:00", "21:00", progetto()), "orario non valido: 20:00"},
      {impostazioni("23:30", "21:00", progetto()), "orario non valido: 23:30"},
      {impostazioni("11:00", "21:00", ""), "la cartella dei progetti non esiste"},
      {impostazioni("11:00", "21:00", pf::testo_percorso(radice() / "manca")),
       "la cartella dei progetti non esiste"},
      {impostazioni("11:00", "21:00", pf::testo_percorso(radice() / "un-file")),
       "la cartella dei progetti non esiste"},
      {impostazioni("11:00", "21:00", progetto() + std::string(1, '\0') + "x"),
       "la cartella dei progetti non esiste"},
      // Existing folders, but relative: each start from another folder would mean another.
      {impostazioni("11:00", "21:00", "."), "la cartella dei progetti non esiste"},
      {impostazioni("11:00", "21:00", ".."), "la cartella dei progetti non esiste"},
      {impostazioni("11:00", "21:00", pf::testo_percorso(fs::relative(pf::percorso(progetto())))),
       "la cartella dei progetti non esiste"},
  };
  for (const auto& c : casi) {
    auto r = esegui("imposta", c.argomenti);
    ASSERT_FALSE(r) << c.argomenti.dump();
    EXPECT_EQ(r.error(), c.errore) << c.argomenti.dump();
  }
  // The file did not exist before the test, so its absence shows that no refused call wrote the
  // state.
  EXPECT_FALSE(fs::exists(file_stato()));
  EXPECT_FALSE(avvio_registrato());
  EXPECT_TRUE(guscio_.eventi().empty());
}

TEST_F(Comandi, ImpostaSalvaERegistraLAvvio) {
  // A value outside the settings, to see that saving them leaves the rest of the state as it was.
  modifica_stato([](Stato& s) { s.ultimoId = 5; });
  // 19:59 is the last minute accepted for the daily check, as 20:00 is refused above. An hour of
  // one digit passes too, and is stored as typed and not padded to 07:05.
  auto r = esegui("imposta", impostazioni("19:59", "7:05", progetto(), true));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
  Stato s = leggi_stato();
  EXPECT_EQ(s.impostazioni, (Impostazioni{progetto(), "19:59", "7:05", true}));
  EXPECT_EQ(s.ultimoId, 5);
  EXPECT_THAT(guscio_.eventi(), ElementsAre("kdp-aggiornato"));
  EXPECT_TRUE(avvio_registrato());
  // Missing keys take their defaults: start-at-login on by default, so it stays on.
  ASSERT_TRUE(esegui("imposta", {{"impostazioni", {{"cartella", progetto()}}}}));
  // The times go back to 11:00 and 21:00 although 19:59 and 7:05 were saved: a missing key means
  // the default, not the value before. A caller must therefore send all the settings each time.
  EXPECT_EQ(leggi_stato().impostazioni, (Impostazioni{progetto(), "11:00", "21:00", true}));
  EXPECT_TRUE(avvio_registrato());
  // Turning the option off must also remove the entry made by the earlier calls.
  ASSERT_TRUE(esegui("imposta", impostazioni("11:00", "21:00", progetto(), false)));
  EXPECT_FALSE(avvio_registrato());
}

TEST_F(Comandi, ImpostaChiave) {
  // Three fields are set so that the end of the test can show which of them a good key clears.
  app_.imposta_problema_posta({"Manca la chiave del server della posta (Impostazioni)", 77, true});
  // In order: one letter too few; an underscore; a letter outside ASCII; only spaces, which leave
  // nothing after trimming; a space inside; and 32 good letters followed by a NUL, which trimming
  // does not take away.
  for (const std::string& cattiva :
       {std::string(31, 'a'), std::string(39, 'a') + "_", std::string(38, 'a') + "è",
        std::string(32, ' '), std::string(16, 'a') + " " + std::string(16, 'b'),
        std::string(32, 'a') + std::string(1, '\0')}) {
    auto r = esegui("imposta_chiave", {{"chiave", cattiva}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "chiave non valida");
  }
  EXPECT_FALSE(leggi_chiave());
  // A refused key must leave the warning about the missing key in place.
  EXPECT_TRUE(app_.problema_posta().testo);

  const std::string chiave = "Abcdefghij0123456789KLMNOPQRSTuv";  // 32
  // Blanks and line breaks around the key are dropped before the check, so a pasted key of exactly
  // 32 characters passes and is stored without them.
  auto r = esegui("imposta_chiave", {{"chiave", "  " + chiave + "\n\t"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(leggi_chiave(), chiave);
  // Only the text is cleared; the number and the flag stay as they were.
  EXPECT_EQ(app_.problema_posta(), (ProblemaPosta{std::nullopt, 77, true}));
  EXPECT_THAT(guscio_.eventi(), ElementsAre("kdp-aggiornato"));
}

TEST_F(Comandi, RispondiControllaLaSessione) {
  // mail-1 and mail-2 are found but have a session with a space or a quote. mail-3 has a
  // well-formed one and serves for the ids that differ by case or by a trailing space, which must
  // not be found.
  con_attese({Attesa{"mail-1", "t", "abc def", 1}, Attesa{"mail-2", "t", "abc'", 1},
              Attesa{"mail-3", "t", "ABC-123-ef", 1}});
  struct Caso {
    const char* id;
    const char* errore;
  } casi[] = {{"mail-9", "non trovata"},
              {"MAIL-3", "non trovata"},
              {"mail-3 ", "non trovata"},
              {"mail-1", "sessione non valida"},
              {"mail-2", "sessione non valida"}};
  for (const auto& c : casi) {
    auto r = esegui("rispondi", {{"id", c.id}});
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.errore) << c.id;
  }
  // The session ends up in a command line, so only hexadecimal digits and hyphens may pass; "g" is
  // the first letter beyond them. The last entry is built with its length, since a plain literal
  // would end at the NUL and leave just "a".
  const std::string ostili[] = {"a;b",  "$(id)", "`id`", "a|b", "a\nb", "a&b", "x\"y",
                                "g",    "é",     "a\\b", "--x y", "\u2019", std::string("a\0b", 3)};
  for (const std::string& ostile : ostili) {
    con_attese({Attesa{"mail-1", "t", ostile, 1}});
    auto r = esegui("rispondi", {{"id", "mail-1"}});
    ASSERT_FALSE(r) << ostile;
    EXPECT_EQ(r.error(), "sessione non valida") << ostile;
  }
}

TEST(ComandoRispondi, IlPercorsoDiClaudeRestaUnLetterale) {
  // Inside single quotes PowerShell reads two quotes as one, so O'Brien becomes O''Brien. The
  // leading & is needed because a quoted string alone is a value there, not a command.
  EXPECT_EQ(comando_rispondi(pf::percorso("C:\\Utenti\\O'Brien\\claude.exe"), "abc-1F",
                             pf::Interprete::PowerShell),
            "& 'C:\\Utenti\\O''Brien\\claude.exe' --resume abc-1F");
  // sh has no escape inside single quotes, so the quoting is closed, an escaped quote added and
  // the quoting opened again: o'b becomes 'o'\''b'.
  EXPECT_EQ(comando_rispondi(pf::percorso("/home/o'b/claude"), "abc-1F", pf::Interprete::Sh),
            "'/home/o'\\''b/claude' --resume abc-1F");
  // An empty session id passes: Claude then offers the list of sessions.
  EXPECT_THAT(comando_rispondi("claude", "", pf::Interprete::PowerShell),
              testing::StartsWith("& 'claude' --resume"));
}

TEST_F(Comandi, SegnaFatta) {
  // Nothing matches: the state file is still rewritten and the tray refreshed.
  ASSERT_TRUE(esegui("segna_fatta", {{"id", "mail-1"}}));
  EXPECT_TRUE(fs::exists(file_stato()));
  EXPECT_TRUE(leggi_stato().attivita.empty());
  EXPECT_THAT(guscio_.eventi(), ElementsAre("kdp-aggiornato"));

  // Two items share the id mail-42, and a mail with the same number is still in the queue.
  modifica_stato([](Stato& s) {
    s.inAttesa = {Attesa{"mail-42", "a", "", 3}, Attesa{"sabato-2025-06-07", "b", "", 2},
                  Attesa{"mail-42", "c", "", 1}};
    MailInCoda m;
    m.mail.id = 42;
    s.codaMail.push_back(m);
  });
  ASSERT_TRUE(esegui("segna_fatta", {{"id", "mail-42"}}));
  Stato s = leggi_stato();
  // One call removes both items with that id but writes a single activity line.
  ASSERT_EQ(s.inAttesa.size(), 1u);
  EXPECT_EQ(s.inAttesa[0].id, "sabato-2025-06-07");
  // The queued mail stays: the command changes the waiting list and not the queue.
  EXPECT_EQ(s.codaMail.size(), 1u);
  ASSERT_EQ(s.attivita.size(), 1u);
  EXPECT_EQ(s.attivita[0].tipo, "ok");
  EXPECT_EQ(s.attivita[0].testo, "Segnata come fatta: mail-42");
  // One event for each call, counting the first one, which matched nothing.
  EXPECT_EQ(guscio_.eventi().size(), 2u);
}

TEST(IdMail, SoloUnInteroConSegnoA64Bit) {
  // After the exact prefix "mail-" comes one optional sign and then digits up to the end. Both
  // ends of the 64-bit range are read, while 9223372036854775808, one more than the largest, gives
  // none instead of wrapping round. Leading zeros are fine, so "mail-007" is 7.
  struct Caso {
    const char* id;
    std::optional<std::int64_t> mail;
  } casi[] = {{"mail-42", 42},
              {"mail-+42", 42},
              {"mail--42", -42},
              {"mail-007", 7},
              {"mail-9223372036854775807", INT64_MAX},
              {"mail--9223372036854775808", INT64_MIN},
              {"mail-9223372036854775808", {}},
              {"mail-4x2", {}},
              {"mail-", {}},
              {"mail-+", {}},
              {"mail-+-4", {}},
              {"mail- 4", {}},
              {"mail-4 ", {}},
              {"Mail-4", {}},
              {"sabato-2025-06-07", {}},
              {"pubblica-2025-06-07-lumbrosa", {}}};
  for (const auto& c : casi) EXPECT_EQ(id_mail_di(c.id), c.mail) << c.id;
}

// The second call comes when ultimoGiornaliero already holds today's date, and it still sends a
// job: a check asked for by hand is not limited to one a day.
TEST_F(Comandi, ControlloOraDueVolte) {
  ASSERT_TRUE(esegui("controllo_ora"));
  EXPECT_EQ(leggi_stato().ultimoGiornaliero, "2025-06-04");
  ASSERT_TRUE(esegui("controllo_ora", nullptr));
  EXPECT_EQ(canale_.second.prova_ricevi(), Lavoro(Lavoro::Giornaliero{}));
  EXPECT_EQ(canale_.second.prova_ricevi(), Lavoro(Lavoro::Giornaliero{}));
  // Exactly two jobs, one for each call; the receive returns none instead of waiting.
  EXPECT_EQ(canale_.second.prova_ricevi(), std::nullopt);
  Stato s = leggi_stato();
  ASSERT_EQ(s.attivita.size(), 2u);
  for (const auto& v : s.attivita) {
    EXPECT_EQ(v.tipo, "info");
    EXPECT_EQ(v.testo, "Controllo giornaliero chiesto a mano");
  }
  EXPECT_EQ(guscio_.eventi().size(), 2u);
}

TEST_F(Comandi, StatoAppComeLaRisposta) {
  auto r = esegui("stato_app", {{"st", "ignorato"}});
  ASSERT_TRUE(r) << r.error();
  // The manual clock stands still, so the two answers are built for the same instant and can be
  // compared whole. The unknown argument changes nothing.
  EXPECT_EQ(*r, in_json(stato_app(app_, orologio_)));
}

TEST(Pagine, IndirizziEProgrammi) {
  EXPECT_EQ(indirizzo_pagina("kdp"), "https://editore.example.it/");
  EXPECT_EQ(indirizzo_pagina("posta"), "https://editore.example.it/posta/");
  EXPECT_EQ(indirizzo_pagina("KDP"), std::nullopt);
  EXPECT_EQ(indirizzo_pagina(""), std::nullopt);
  // Only the command is built here, nothing is started, so this part can run on a machine without
  // a desktop.
  auto pagina = pf::comando_apri_indirizzo("https://x/");
  auto cartella = pf::comando_apri_cartella(pf::percorso("/d a/Velarco"));
#ifdef _WIN32
  EXPECT_EQ(pagina.programma, "rundll32");
  EXPECT_THAT(pagina.argomenti, ElementsAre("url.dll,FileProtocolHandler", "https://x/"));
  EXPECT_EQ(cartella.programma, "explorer");
#else
  EXPECT_EQ(pagina.programma, "xdg-open");
  EXPECT_THAT(pagina.argomenti, ElementsAre("https://x/"));
  EXPECT_EQ(cartella.programma, "xdg-open");
#endif
  // The path is one argument with its space and no quotes, because it goes into an argument list
  // and not through a shell.
  EXPECT_THAT(cartella.argomenti, ElementsAre(pf::testo_percorso(pf::percorso("/d a/Velarco"))));
}

TEST(Pagine, AvvioStaccato) {
  prova::CartellaTemporanea t;
  pf::ComandoFiglio c;
  c.programma = prova::strumento("stampa_argv");
  c.argomenti = {"x"};
  c.cartella = t.percorso();
  // Success means that the program was started; nothing is said of how it ends.
  EXPECT_TRUE(pf::avvia_staccato(c));
  pf::ComandoFiglio manca;
  manca.programma = t.percorso() / "manca";
  auto assente = pf::avvia_staccato(manca);
  // The caller learns at once that the program is missing, with the system's error number in the
  // text.
  ASSERT_FALSE(assente);
  EXPECT_THAT(assente.error(), HasSubstr("(os error"));
}

#ifndef _WIN32

// Fake desktop programs on PATH: each records its arguments (NUL-separated) into a file
// named after it, so a test sees what would have been opened.
class ComandiConProgrammiFinti : public Comandi {
 protected:
  ComandiConProgrammiFinti() {
    fs::create_directories(finti_);
    for (const char* nome : {"x-terminal-emulator", "xdg-open"}) {
      fs::path p = finti_ / nome;
      // The arguments go to a file with another name, which is then renamed. ricevuto polls for
      // the final name, so it never reads a file that is half written.
      prova::scrivi(p, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$VELARCO_PROVA_REGISTRI/$(basename \"$0\").nuovo\"\n"
                       "mv \"$VELARCO_PROVA_REGISTRI/$(basename \"$0\").nuovo\" \"$VELARCO_PROVA_REGISTRI/$(basename \"$0\")\"\n");
      // Without the execute permission the fakes could not be started.
      fs::permissions(p, fs::perms::owner_all);
    }
  }
  // What the fake `nome` received, waiting for it a little; none when it never ran.
  std::optional<std::vector<std::string>> ricevuto(const char* nome, bool attendi = true) {
    fs::path registro = registri_ / nome;
    // Up to 20 seconds when a run is expected, which costs nothing once the file appears. When
    // none is expected the full second is always spent, so a program that starts later than that
    // would be missed.
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(attendi ? 20 : 1);
    while (!fs::exists(registro) && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(registro)) return std::nullopt;
    std::string s = prova::leggi(registro);
    // Removed once read, so that the next call waits for a new run and does not find the old one.
    fs::remove(registro);
    std::vector<std::string> r;
    // A NUL ends each argument, so the loop stops after the last one and empty arguments are kept.
    // A run with no arguments reads as one empty argument, because printf still applies its format
    // once.
    for (std::size_t i = 0, j; (j = s.find('\0', i)) != std::string::npos; i = j + 1)
      r.push_back(s.substr(i, j - i));
    return r;
  }
  fs::path finti_ = radice() / "finti";
  // The comma expression creates the folder before the member takes its path; the fake programs
  // write there and do not create it.
  fs::path registri_ = (fs::create_directories(radice() / "registri"), radice() / "registri");
  // The fakes come first and so hide the real programs. The system folders have to stay, because
  // the fake scripts call basename and mv.
  VariabileTemporanea path_{"PATH", pf::testo_percorso(finti_) + ":/usr/bin:/bin"};
  VariabileTemporanea reg_{"VELARCO_PROVA_REGISTRI", pf::testo_percorso(registri_)};
};

TEST_F(ComandiConProgrammiFinti, RispondiRiapreLaSessioneInUnaConsole) {
  // A space and an apostrophe in the path try the quoting all the way to the terminal.
  const fs::path claude = radice() / "bin di l'utente" / "claude";
  VariabileTemporanea vc("VELARCO_CLAUDE", pf::testo_percorso(claude));
  con_attese({Attesa{"mail-7", "t", "0f2a-BC9d", 1}});
  auto r = esegui("rispondi", {{"id", "mail-7"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
  auto visto = ricevuto("x-terminal-emulator");
  ASSERT_TRUE(visto);
  // The whole script must arrive as one argument after -c, with the project folder and the resume
  // command in it.
  EXPECT_THAT(*visto, ElementsAre("-e", "sh", "-c",
                                  pf::script_console(progetto_, comando_rispondi(claude, "0f2a-BC9d"))));
  EXPECT_THAT(visto->back(), HasSubstr("'" + pf::testo_percorso(radice()) + "/bin di l'\\''utente/claude' --resume 0f2a-BC9d"));
  // The item stays until it is marked done.
  EXPECT_EQ(leggi_stato().inAttesa.size(), 1u);

  // A hostile session id never reaches the terminal.
  con_attese({Attesa{"mail-7", "t", "0f2a'; touch preso; '", 1}});
  // The quote in this id would end a quoted string and let "touch preso" run as a command of its
  // own.
  EXPECT_FALSE(esegui("rispondi", {{"id", "mail-7"}}));
  EXPECT_FALSE(ricevuto("x-terminal-emulator", false));
}

TEST_F(ComandiConProgrammiFinti, RispondiSenzaTerminaleDaLErrore) {
  // This hides the PATH of the fixture until the end of the test. Its folder holds no programs, so
  // no terminal can be found and the error is the system's text for ENOENT.
  VariabileTemporanea solo("PATH", pf::testo_percorso(radice() / "vuota"));
  con_attese({Attesa{"mail-7", "t", "abc", 1}});
  auto r = esegui("rispondi", {{"id", "mail-7"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), pf::testo_errore_os(ENOENT));
}

TEST_F(ComandiConProgrammiFinti, ApriEApriCartellaDati) {
  ASSERT_EQ(esegui("apri", {{"cosa", "kdp"}}), json(nullptr));
  EXPECT_EQ(ricevuto("xdg-open"), std::vector<std::string>{"https://editore.example.it/"});
  ASSERT_EQ(esegui("apri", {{"cosa", "posta"}}), json(nullptr));
  EXPECT_EQ(ricevuto("xdg-open"), std::vector<std::string>{"https://editore.example.it/posta/"});
  // An unknown name is no error: the command succeeds and opens nothing, unlike an unknown command
  // name.
  ASSERT_EQ(esegui("apri", {{"cosa", "altro"}}), json(nullptr));
  EXPECT_FALSE(ricevuto("xdg-open", false));

  ASSERT_EQ(esegui("apri_cartella_dati"), json(nullptr));
  // The data folder is handed over as a single argument.
  EXPECT_EQ(ricevuto("xdg-open"), std::vector<std::string>{pf::testo_percorso(dati())});
  // Without an opener the commands still succeed.
  VariabileTemporanea solo("PATH", pf::testo_percorso(radice() / "vuota"));
  EXPECT_EQ(esegui("apri", {{"cosa", "kdp"}}), json(nullptr));
  EXPECT_EQ(esegui("apri_cartella_dati"), json(nullptr));
}

#endif

}  // namespace
}  // namespace velarco
