// The daily check end to end: the fake Claude per run label, a fake bridge on its fixed port
// (hence serial), profili.json with three accounts and Claude Code's .claude.json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archivio/testo.h"
#include "lavori/claude.h"
#include "lavori/giornaliero.h"
#include "lavori/giornaliero_pubblica_prova.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using testing::ElementsAre;
using testing::HasSubstr;
using Righe = std::vector<std::pair<std::string, std::string>>;

const std::string OGGI = "2025-06-09";
// The closing run's label, which is also the id of the waiting item left by an incomplete check.
// The date comes from the fixture's manual clock, so moving that clock means changing this and the
// labels written out in the scenarios.
const std::string CHIUSURA = "giornaliero-2025-06-09";

// One label's entry for the fake Claude's scenario. An empty note is left out altogether, and the
// check then falls back on its own words: esito("problema") for Gamma ends as "Gamma: dati non
// raccolti".
nlohmann::json esito(const std::string& stato, const std::string& nota = "") {
  nlohmann::json e = {{"stato", stato}};
  if (!nota.empty()) e["nota"] = nota;
  return {{"esito", e}};
}

// Three accounts that cover the ways in: Alfa and Beta have both a deviceId (Chrome) and a browser
// (Navisca), Gamma has only a browser. Tests that need other accounts write profili.json again
// before they start the check.
class Giornaliero : public prova::CorseClaude {
 protected:
  void SetUp() override {
    // Must come first: it creates the project folder and sets it in the state, and only then is
    // profili.json written below it.
    CorseClaude::SetUp();
    // Gamma stands first here, but nlohmann::json keeps object keys sorted, so the file lists
    // Alfa, Beta, Gamma, the order the tests expect. The "file" value, not the account's name,
    // goes into the run labels.
    profili({
        {"Gamma", {{"browser", "chrome-gamma"}, {"file", "gamma"}}},
        {"Alfa",
         {{"deviceId", "dev-alfa"},
          {"browser", "chrome-alfa"},
          {"file", "alfa"},
          {"console", "https://ads.example/alfa"}}},
        {"Beta", {{"deviceId", "dev-beta"}, {"browser", "chrome-beta"}, {"file", "beta"}}},
    });
  }
  // The running-job texts the shell should have seen, in order: the general one, one per visited
  // account, the Orlide update, then none. Two accounts give five entries. An account tried with
  // both Chrome and Navisca still counts once, because the text stays the same and the shell folds
  // repeats.
  std::vector<std::optional<std::string>> testi_attesi(std::vector<std::string> account) {
    std::vector<std::optional<std::string>> t = {"Controllo giornaliero di vendite e Ads"};
    for (const auto& a : account) t.push_back("Controllo giornaliero: " + a);
    t.push_back("Controllo giornaliero: aggiornamento di Orlide");
    t.push_back(std::nullopt);
    return t;
  }
};

TEST_F(Giornaliero, ChromePoiNaviscaEUnProblema) {
  avvia_bridge(200);
  abbinato("originale");
  // Five labels for five runs: Alfa needs both ways, Beta stops at Chrome, Gamma has no device and
  // goes straight to Navisca, then the closing run. The spaces around Alfa's Navisca note must be
  // gone from the activity line.
  scenario({{"etichette",
             {{"giornaliero-2025-06-09-alfa-chrome", esito("problema", "Chrome non connesso")},
              {"giornaliero-2025-06-09-alfa-navisca", esito("ok", " dati di alfa ")},
              {"giornaliero-2025-06-09-beta-chrome", esito("ok", "dati di beta")},
              {"giornaliero-2025-06-09-gamma-navisca", esito("problema")},
              {CHIUSURA, esito("ok", "Orlide ricostruito")}}}});

  esegui_controllo_giornaliero(contesto);

  // Alfa's Chrome failure is only "info" and stays out of the summary, since Navisca then brought
  // the data. Gamma's problem alone makes the check incomplete, although the closing run itself
  // answered "ok".
  EXPECT_EQ(attivita(),
            (Righe{{"info",
                    "Controllo giornaliero: un account alla volta, prima con Claude in Chrome e, "
                    "se non riesce, con Navisca"},
                   {"info", "Alfa (Chrome): non riuscito (Chrome non connesso), provo con Navisca"},
                   {"ok", "Alfa (Navisca): dati di alfa"},
                   {"ok", "Beta (Chrome): dati di beta"},
                   {"errore", "Gamma: dati non raccolti"},
                   {"errore", "Controllo giornaliero non completo: Gamma: dati non raccolti"}}));

  auto corse = registro();
  // An assertion that stops the test, because the fixed indexes up to corse[4] below need all five
  // runs.
  ASSERT_EQ(corse.size(), 5u);
  EXPECT_EQ(
      etichette(),
      (std::vector<std::string>{
          "giornaliero-2025-06-09-alfa-chrome", "giornaliero-2025-06-09-alfa-navisca",
          "giornaliero-2025-06-09-beta-chrome", "giornaliero-2025-06-09-gamma-navisca", CHIUSURA}));
  // The two options tell the ways apart: --chrome for a Chrome run, --mcp-config for a Navisca
  // run.
  EXPECT_THAT(corse[0]["argomenti"], testing::Contains("--chrome"));
  EXPECT_THAT(corse[1]["argomenti"], testing::Contains("--mcp-config"));
  EXPECT_THAT(prompt(corse[0]), HasSubstr("solo per l'account **Alfa**"));
  EXPECT_THAT(prompt(corse[0]), HasSubstr("https://ads.example/alfa"));
  // The run learns from its prompt where to leave its outcome: "esito-", the label, ".json".
  EXPECT_THAT(prompt(corse[0]), HasSubstr("esito-giornaliero-2025-06-09-alfa-chrome.json"));
  EXPECT_THAT(prompt(corse[1]), HasSubstr("\"chrome-alfa\""));
  // The account runs get no book-states appendix; the closing run does.
  EXPECT_THAT(prompt(corse[0]), testing::Not(HasSubstr("STATI DEI LIBRI")));
  EXPECT_THAT(prompt(corse[4]), HasSubstr("STATI DEI LIBRI"));
  EXPECT_THAT(prompt(corse[4]), HasSubstr("Problemi della raccolta: Gamma: dati non raccolti."));

  auto attese = leggi_stato().inAttesa;
  ASSERT_EQ(attese.size(), 1u);
  EXPECT_EQ(attese[0].id, CHIUSURA);
  EXPECT_EQ(attese[0].titolo, "Controllo giornaliero non completo: Gamma: dati non raccolti");
  // The waiting item carries the session of the closing run, not that of the account run that
  // failed.
  EXPECT_EQ(attese[0].sessione, valore_dopo(corse[4], "--session-id"));
  // Every run has its own session.
  std::set<std::string> sessioni;
  for (const auto& c : corse) sessioni.insert(valore_dopo(c, "--session-id"));
  EXPECT_EQ(sessioni.size(), 5u);

  EXPECT_EQ(abbinato_ora(), "originale");  // put back after the last account
  // The outcome files in the sessions folder must be deleted by the end, those of failed runs
  // included.
  EXPECT_TRUE(esiti_rimasti().empty());
  EXPECT_EQ(guscio.visti(), testi_attesi({"Alfa", "Beta", "Gamma"}));
  EXPECT_EQ(app.in_corso(), std::nullopt);
}

TEST_F(Giornaliero, AutenticazioneDelBridgeFermaLeVisite) {
  // A 204 counts as a reachable bridge too: Beta still gets its Navisca run below.
  avvia_bridge(204);
  abbinato(std::nullopt);  // nothing paired before: the last account's device stays
  // No "esito" here: the run leaves only this output, and the check has to recognise the
  // authentication error from it.
  nlohmann::json non_autenticato = {{"stdout", "{\"error\": \"authentication_error\"}"}};
  scenario({{"etichette",
             {{"giornaliero-2025-06-09-alfa-chrome", esito("ok", "dati di alfa")},
              {"giornaliero-2025-06-09-beta-chrome", non_autenticato},
              {"giornaliero-2025-06-09-beta-navisca", non_autenticato},
              {CHIUSURA, esito("ok", "Orlide ricostruito")}}}});

  esegui_controllo_giornaliero(contesto);

  const std::string chrome(ERRORE_AUTENTICAZIONE_CHROME);
  const std::string token(ERRORE_AUTENTICAZIONE_TOKEN);
  // The summary takes the message shortened with a limit of 90, while the account's own activity
  // line keeps it whole.
  const std::string problema = "Beta: " + accorcia(token, 90);
  // After the authentication error in Beta's Navisca run Gamma is not visited, and it is not
  // listed among the problems either. The closing run still takes place.
  EXPECT_EQ(etichette(),
            (std::vector<std::string>{"giornaliero-2025-06-09-alfa-chrome",
                                      "giornaliero-2025-06-09-beta-chrome",
                                      "giornaliero-2025-06-09-beta-navisca", CHIUSURA}));
  auto righe = attivita();
  ASSERT_EQ(righe.size(), 5u);
  EXPECT_EQ(righe[1], (std::pair<std::string, std::string>{"ok", "Alfa (Chrome): dati di alfa"}));
  // A Chrome run's authentication error stops nothing.
  EXPECT_EQ(righe[2].second,
            "Beta (Chrome): non riuscito (" + accorcia(chrome, 90) + "), provo con Navisca");
  EXPECT_EQ(righe[3], (std::pair<std::string, std::string>{"errore", token}));
  EXPECT_EQ(righe[4], (std::pair<std::string, std::string>{
                          "errore", "Controllo giornaliero non completo: " + problema}));
  EXPECT_THAT(prompt(registro().back()), HasSubstr("Problemi della raccolta: " + problema + "."));
  EXPECT_EQ(abbinato_ora(), "dev-beta");
  EXPECT_EQ(guscio.visti(), testi_attesi({"Alfa", "Beta"}));
}

TEST_F(Giornaliero, BridgeGiuOConErrore) {
  // No listener and a 503 must give the same result: Navisca counts as unreachable and there is no
  // fallback.
  for (std::optional<int> stato : {std::optional<int>{}, std::optional<int>{503}}) {
    SCOPED_TRACE(stato ? "503" : "assente");
    modifica_stato([](Stato& s) {
      s.attivita.clear();
      s.inAttesa.clear();
    });
    // The passes share one fixture and etichette() reads the whole log. Without this the second
    // pass would find six labels instead of three.
    std::filesystem::remove(file_registro);
    avvia_bridge(stato);
    abbinato("originale");
    // Alfa's run exits with 1 but also leaves an outcome, and the outcome's note is the reason
    // reported.
    scenario(
        {{"etichette",
          {{"giornaliero-2025-06-09-alfa-chrome",
            {{"esito", {{"stato", "problema"}, {"nota", "Chrome non connesso"}}}, {"uscita", 1}}},
           {"giornaliero-2025-06-09-beta-chrome", esito("ok", "dati di beta")},
           {CHIUSURA, esito("problema")}}}});

    esegui_controllo_giornaliero(contesto);

    // Account problems come first, in visiting order, then the closing run's, joined by "; ". The
    // last piece is the default text for a closing "problema" without a note.
    const std::string sintesi =
        "Alfa: Chrome non connesso; Gamma: dati non raccolti; Orlide non aggiornato";
    // With no fallback Alfa's failure gives two lines: "info" for the attempt, then "errore"
    // because the account ends without data.
    EXPECT_EQ(attivita(),
              (Righe{{"info",
                      "Controllo giornaliero: un account alla volta con Claude in Chrome (bridge "
                      "Navisca non raggiungibile: nessun ripiego)"},
                     {"info", "Alfa (Chrome): non riuscito (Chrome non connesso)"},
                     {"errore", "Alfa: Chrome non connesso"},
                     {"ok", "Beta (Chrome): dati di beta"},
                     {"errore", "Gamma: dati non raccolti"},
                     {"errore", "Controllo giornaliero non completo: " + sintesi}}));
    // Gamma has only a browser: without the bridge it gets no run at all.
    EXPECT_EQ(etichette(),
              (std::vector<std::string>{"giornaliero-2025-06-09-alfa-chrome",
                                        "giornaliero-2025-06-09-beta-chrome", CHIUSURA}));
    EXPECT_EQ(abbinato_ora(), "originale");  // put back even though a run failed
    auto attese = leggi_stato().inAttesa;
    ASSERT_EQ(attese.size(), 1u);
    // The title is the summary put through accorcia with a limit of 140; the activity line above
    // holds it uncut.
    EXPECT_EQ(attese[0].titolo, "Controllo giornaliero non completo: " + accorcia(sintesi, 140));
  }
}

TEST_F(Giornaliero, ChromeNonAbbinabile) {
  avvia_bridge(200);
  prova::scrivi(claude_json, "[1, 2]");  // not an object: no pairing possible
  scenario({{"etichette",
             {{"giornaliero-2025-06-09-alfa-navisca", esito("ok", "dati di alfa")},
              {CHIUSURA, esito("ok", "fatto")}}}});
  // Replaces the accounts from SetUp. Alfa can still use Navisca; Beta has no browser, so without
  // Chrome it gets no run and becomes a problem.
  profili({{"Alfa", {{"deviceId", "dev-alfa"}, {"browser", "chrome-alfa"}, {"file", "alfa"}}},
           {"Beta", {{"deviceId", "dev-beta"}, {"file", "beta"}}}});

  esegui_controllo_giornaliero(contesto);

  auto righe = attivita();
  ASSERT_EQ(righe.size(), 4u);
  EXPECT_EQ(righe[1], (std::pair<std::string, std::string>{"ok", "Alfa (Navisca): dati di alfa"}));
  EXPECT_EQ(righe[2].first, "errore");
  EXPECT_THAT(righe[2].second, testing::StartsWith("Beta: profilo Chrome non impostato: "));
  EXPECT_EQ(etichette(),
            (std::vector<std::string>{"giornaliero-2025-06-09-alfa-navisca", CHIUSURA}));
  // The check must leave a file it cannot pair in exactly as it found it.
  EXPECT_EQ(prova::leggi(claude_json), "[1, 2]");
}

TEST_F(Giornaliero, UnFileDiAccountCheEsceDaSessioni) {
  avvia_bridge(std::nullopt);
  abbinato("originale");
  // Where the outcome file of that label would lead if it were taken as a path.
  const fs::path fuori = radice() / "fuori-chrome.json";
  prova::scrivi(fuori, "del publisher");
  // The "file" value becomes part of the label, and the label part of file names, so one with
  // slashes is refused before any run starts. The refusal is this account's problem only: the
  // closing run still follows.
  profili({{"Strano", {{"deviceId", "dev-s"}, {"file", "../../fuori"}}}});
  scenario({{"etichette", {{CHIUSURA, esito("ok", "fatto")}}}});

  esegui_controllo_giornaliero(contesto);

  auto righe = attivita();
  ASSERT_EQ(righe.size(), 4u);
  EXPECT_EQ(righe[2],
            (std::pair<std::string, std::string>{"errore",
                                                 "Strano: etichetta non valida per un file: "
                                                 "«giornaliero-2025-06-09-../../fuori-chrome»"}));
  EXPECT_EQ(prova::leggi(fuori), "del publisher");
  EXPECT_EQ(etichette(), std::vector<std::string>{CHIUSURA});
}

// profili.json there but unreadable is not "no accounts": the check is not complete, and
// the waiting item names the file.
TEST_F(Giornaliero, UnFileDegliAccountIlleggibile) {
  avvia_bridge(std::nullopt);
  const fs::path file = progetto / "orlide" / "profili.json";
  struct Caso {
    const char* nome;
    std::string testo;
  } casi[] = {{"virgola", R"({"Alfa": {"deviceId": "d"},})"},
              {"bom", "\xEF\xBB\xBF{}"},
              {"array", "[]"},
              {"null", "null"}};
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    modifica_stato([](Stato& s) {
      s.attivita.clear();
      s.inAttesa.clear();
    });
    prova::scrivi(file, c.testo);
    scenario({{"etichette", {{CHIUSURA, esito("ok", "Orlide rifatto")}}}});
    esegui_controllo_giornaliero(contesto);

    const std::string nome = "profili.json non si legge (" + pf::testo_percorso(file) + "): ";
    auto righe = attivita();
    // The opening line, the unreadable file and the final result: no account line, as no account
    // could be read.
    ASSERT_EQ(righe.size(), 3u);
    EXPECT_EQ(righe[1].first, "errore");
    EXPECT_THAT(righe[1].second, testing::StartsWith("Controllo giornaliero: " + nome));
    EXPECT_EQ(righe[2].first, "errore");
    EXPECT_THAT(righe[2].second,
                testing::StartsWith("Controllo giornaliero non completo: " + nome));
    auto attese = leggi_stato().inAttesa;
    ASSERT_EQ(attese.size(), 1u);
    EXPECT_EQ(attese[0].id, CHIUSURA);
    EXPECT_THAT(attese[0].titolo, HasSubstr(pf::testo_percorso(file)));
    // The run log is not removed between these cases, so the current closing run is the last
    // entry.
    EXPECT_THAT(prompt(registro().back()), HasSubstr(nome));
  }
}

TEST_F(Giornaliero, NessunAccountEChiusura) {
  // An empty `attese` marks the case where Claude does not start: only the beginning of its
  // message is compared.
  struct Caso {
    const char* nome;
    nlohmann::json chiusura;
    Righe attese;
    bool in_attesa;
  } casi[] = {
      {"completo",
       esito("ok", "tutto a posto"),
       {{"ok", "Controllo giornaliero completato: tutto a posto"}},
       false},
      {"uscita non zero",
       {{"esito", {{"stato", "ok"}, {"nota", "quasi"}}}, {"uscita", 3}},
       {{"errore", "Controllo giornaliero non completo: "}},
       true},
      {"non si avvia", nlohmann::json::object(), {}, true},
  };
  avvia_bridge(std::nullopt);
  // SetUp wrote this file. When it is missing there are simply no accounts, and the closing prompt
  // reports no problems, unlike a file that is there but unreadable.
  std::filesystem::remove(progetto / "orlide" / "profili.json");
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    modifica_stato([](Stato& s) {
      s.attivita.clear();
      s.inAttesa.clear();
    });
    std::filesystem::remove(file_registro);
    scenario({{"etichette", {{CHIUSURA, c.chiusura}}}});
    // Declared outside the `if` so that the variable lives until the end of the pass; inside it,
    // it would be gone before the check runs.
    std::optional<prova::VariabileTemporanea> assente;
    if (std::string(c.nome) == "non si avvia")
      assente.emplace("VELARCO_CLAUDE", pf::testo_percorso(radice() / "manca" / "claude"));

    esegui_controllo_giornaliero(contesto);

    auto righe = attivita();
    ASSERT_EQ(righe.size(), 2u);
    if (!c.attese.empty()) {
      EXPECT_EQ(righe[1], c.attese[0]);
      // The log was removed at the start of the pass, so entry 0 is this case's closing run. The
      // other branch reads no prompt, since a Claude that did not start recorded none.
      EXPECT_THAT(prompt(registro().at(0)), HasSubstr("Problemi della raccolta: nessuno."));
    } else {
      EXPECT_THAT(righe[1].second,
                  testing::StartsWith("Controllo giornaliero non completo: Claude non si avvia: "));
    }
    EXPECT_EQ(leggi_stato().inAttesa.size(), c.in_attesa ? 1u : 0u);
    // The shell keeps its texts across the passes, so only the last is compared: the running-job
    // text must be cleared even when Claude does not start.
    EXPECT_EQ(guscio.visti().back(), std::nullopt);
  }
}

}  // namespace
}  // namespace velarco
