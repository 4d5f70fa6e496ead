// The Sunday publication end to end: the fake Claude per run label, a fake bridge on its
// fixed port (hence serial) and profili.json with three accounts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lavori/giornaliero_pubblica_prova.h"
#include "lavori/pubblica.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using testing::HasSubstr;
using Righe = std::vector<std::pair<std::string, std::string>>;

// The date is part of the list's file name, the run labels and the waiting ids, and several checks
// below spell those out as literals, so it can't be changed here alone.
const std::string SABATO = "2025-06-07";

// The tests write the Saturday list, script what the fake Claude leaves for a run label, call
// pubblica_libri directly, and then read the activity lines, the waiting items, the recorded runs
// and the list's two possible names.
class Pubblica : public prova::CorseClaude {
 protected:
  void SetUp() override {
    CorseClaude::SetUp();
    // The accounts stand here as Gamma, Beta, Alfa, while the runs are expected with Alfa first.
    // Only Beta has a deviceId, so Alfa's prompt shows what is written for an account that has
    // just a browser.
    profili({
        {"Gamma", {{"browser", "chrome-gamma"}, {"file", "gamma"}}},
        {"Beta", {{"deviceId", "dev-beta"}, {"browser", "chrome-beta"}, {"file", "beta"}}},
        {"Alfa", {{"browser", "chrome-alfa"}, {"file", "alfa"}}},
    });
  }
  // elenco() is the list still to be published, fatto() the name its content has after the runs.
  // Which of the two exists after a call tells whether the list was used up.
  fs::path elenco() const { return dati() / "sessioni" / ("pubblica-" + SABATO + ".json"); }
  fs::path fatto() const { return dati() / "sessioni" / ("pubblica-" + SABATO + ".fatto"); }
  // The table tests run several cases in one data folder, so whatever a case leaves behind must go
  // before the next one. The list itself is not touched here: callers remove it or write over it.
  void azzera() {
    modifica_stato([](Stato& s) {
      s.attivita.clear();
      s.inAttesa.clear();
    });
    fs::remove(file_registro);
    fs::remove(fatto());
  }
};

TEST_F(Pubblica, DueAziendeUnaOkUnaNoEQuelleSenzaAccount) {
  avvia_bridge(200);
  // The entries try the ways a company can be given. " Alfa " is trimmed and joins the group of
  // A2; the missing azienda of N1 and the number in C1 both count as no company; the bare 7 has no
  // code either and is reported as "?".
  const std::string testo = nlohmann::json{
      {"approvazione", "sì di Ruvello alle 21:40"},
      {"libri",
       {{{"codice", "B2"}, {"titolo", "Libro beta"}, {"azienda", "Beta"}},
        {{"codice", "A1"}, {"azienda", " Alfa "}},
        {{"codice", "A2"}, {"titolo", "Secondo alfa"}, {"azienda", "Alfa"}, {"altro", 1}},
        {{"codice", "X1"}, {"titolo", "Orfano"}, {"azienda", "Senzaconto"}},
        {{"codice", "N1"}, {"titolo", "Senza azienda"}},
        {{"codice", "C1"}, {"azienda", 5}},
        7}}}.dump(2);
  prova::scrivi(elenco(), testo);
  scenario(
      {{"etichette",
        {{"pubblica-2025-06-07-alfa", {{"esito", {{"stato", "ok"}, {"nota", "2 libri inviati"}}}}},
         {"pubblica-2025-06-07-beta",
          {{"esito", {{"stato", "problema"}, {"nota", "manca la copertina"}}}}}}}});

  pubblica_libri(contesto, SABATO);

  // The runs come first, then the groups that have no account. Beta's failure does not keep the
  // later groups from being reported, and each of these gets one line with all its codes.
  EXPECT_EQ(attivita(), (Righe{{"ok", "Pubblicazione Alfa: 2 libri inviati"},
                               {"errore", "Pubblicazione Beta: manca la copertina"},
                               {"errore",
                                "Pubblicazione Senzaconto: nessun account in profili.json, libri "
                                "non pubblicati: X1"},
                               {"errore",
                                "Pubblicazione senza azienda: nessun account in profili.json, "
                                "libri non pubblicati: N1, C1, ?"}}));
  // Accounts in their own order, not the list's; Gamma has no books and no run.
  EXPECT_EQ(etichette(),
            (std::vector<std::string>{"pubblica-2025-06-07-alfa", "pubblica-2025-06-07-beta"}));
  auto corse = registro();
  const std::string p = prompt(corse[0]);
  EXPECT_THAT(p, HasSubstr("account **Alfa**"));
  EXPECT_THAT(p, HasSubstr("sabato 2025-06-07 (sì di Ruvello alle 21:40)"));
  // A1 has no title, so "?" stands in its place; the two books keep the order of the list.
  EXPECT_THAT(p, HasSubstr("\n- ? (codice A1)\n- Secondo alfa (codice A2)\n"));
  // The brace right after the browser proves that the deviceId Alfa lacks is left out, not written
  // as an empty string.
  EXPECT_THAT(p, HasSubstr("{\"browser\": \"chrome-alfa\"}"));
  EXPECT_THAT(p, HasSubstr("esito-pubblica-2025-06-07-alfa.json"));
  EXPECT_THAT(p, HasSubstr("STATI DEI LIBRI"));
  EXPECT_THAT(corse[0]["argomenti"], testing::Contains("--mcp-config"));
  EXPECT_THAT(prompt(corse[1]), HasSubstr("\n- Libro beta (codice B2)\n"));

  // Waiting items are kept newest first, so the indexes run against the order of events: Beta's
  // failed run was added first and sits at 2, the group without a company was added last and sits
  // at 0. Alfa went well and adds none.
  auto attese = leggi_stato().inAttesa;
  ASSERT_EQ(attese.size(), 3u);
  EXPECT_EQ(attese[2].id, "pubblica-2025-06-07-beta");
  EXPECT_EQ(attese[2].titolo, "Pubblicazione Beta non completa: manca la copertina");
  EXPECT_EQ(attese[2].sessione, valore_dopo(corse[1], "--session-id"));
  EXPECT_EQ(attese[1].id, "pubblica-2025-06-07-azienda-Senzaconto");
  EXPECT_EQ(attese[1].titolo,
            "Pubblicazione Senzaconto non fatta: nessun account in profili.json (X1)");
  // The company is empty, so the id ends at the hyphen.
  EXPECT_EQ(attese[0].id, "pubblica-2025-06-07-azienda-");

  // The list gives up its name even though one run failed and some books had no account. Its
  // content must be the same byte for byte, which is why the text was kept in a variable.
  EXPECT_FALSE(fs::exists(elenco()));
  EXPECT_EQ(prova::leggi(fatto()), testo);
  EXPECT_TRUE(esiti_rimasti().empty());
  // The shell is shown one text for each run and is cleared once at the end, not between the two
  // runs.
  EXPECT_EQ(guscio.visti(), (std::vector<std::optional<std::string>>{
                                "Pubblicazione: Alfa", "Pubblicazione: Beta", std::nullopt}));
}

TEST_F(Pubblica, FinisceSubito) {
  struct Caso {
    const char* nome;
    std::optional<std::string> elenco;
    // The HTTP status the fake bridge answers with, or none for no bridge. "lista vuota" has no
    // bridge and still expects the empty-list line, so the list must be looked at before the
    // bridge.
    std::optional<int> bridge;
    Righe attese;
  } casi[] = {
      {"nessun file",
       std::nullopt,
       200,
       {{"info", "Domenica 01:30: nessun libro approvato il sabato, non pubblico niente"}}},
      {"non un oggetto",
       "[{\"codice\": \"A1\"}]",
       200,
       {{"info", "Domenica 01:30: elenco vuoto, non pubblico niente"}}},
      {"senza libri",
       "{\"approvazione\": \"sì\"}",
       200,
       {{"info", "Domenica 01:30: elenco vuoto, non pubblico niente"}}},
      {"libri non una lista",
       "{\"libri\": {\"codice\": \"A1\"}}",
       200,
       {{"info", "Domenica 01:30: elenco vuoto, non pubblico niente"}}},
      {"lista vuota",
       "{\"libri\": []}",
       std::nullopt,
       {{"info", "Domenica 01:30: elenco vuoto, non pubblico niente"}}},
      {"bridge assente",
       "{\"libri\": [{\"codice\": \"A1\", \"azienda\": \"Alfa\"}]}",
       std::nullopt,
       {{"errore",
         "Pubblicazione: bridge Navisca non raggiungibile su 127.0.0.1:8799 (nessuna "
         "risposta): avvialo con «node bridge.js», poi riprendi dalla sessione del "
         "sabato"}}},
      {"bridge 503",
       "{\"libri\": [{\"codice\": \"A1\", \"azienda\": \"Alfa\"}]}",
       503,
       {{"errore",
         "Pubblicazione: bridge Navisca non raggiungibile su 127.0.0.1:8799 (risposta "
         "HTTP 503): avvialo con «node bridge.js», poi riprendi dalla sessione del "
         "sabato"}}},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    azzera();
    // azzera leaves the list alone, so a case without one has to remove what the case before it
    // wrote.
    fs::remove(elenco());
    if (c.elenco) prova::scrivi(elenco(), *c.elenco);
    avvia_bridge(c.bridge);

    pubblica_libri(contesto, SABATO);

    EXPECT_EQ(attivita(), c.attese);
    EXPECT_TRUE(registro().empty());
    // Even the two bridge errors add only an activity line and no waiting item.
    EXPECT_TRUE(leggi_stato().inAttesa.empty());
    // The list keeps its name, so the Saturday session can be resumed.
    EXPECT_EQ(fs::exists(elenco()), c.elenco.has_value());
    EXPECT_FALSE(fs::exists(fatto()));
  }
}

// A list that is there but does not read is no "nothing approved": an error, a waiting item
// that names it and reopens the Saturday session, and the list keeps its name.
TEST_F(Pubblica, UnElencoIlleggibile) {
  // With a bridge that answers, the error can only come from the list.
  avvia_bridge(200);
  // A byte order mark, a trailing comma and a cut text. The first holds an empty list after the
  // mark, and must still be reported as unreadable and not as empty.
  for (std::string testo :
       {std::string("\xEF\xBB\xBF{\"libri\": []}"),
        std::string("{\"libri\": [{\"codice\": \"A1\", \"azienda\": \"Alfa\"},]}"),
        std::string("{\"libri\": [")}) {
    SCOPED_TRACE(testo);
    azzera();
    // The new waiting item takes its session from this one, so it has to exist before the call.
    aggiungi_attesa(contesto, "sabato-" + SABATO, "Approva i libri", "sessione-sabato");
    prova::scrivi(elenco(), testo);
    pubblica_libri(contesto, SABATO);

    const std::string nome = "l'elenco " + pf::testo_percorso(elenco()) + " non si legge: ";
    auto righe = attivita();
    ASSERT_EQ(righe.size(), 1u);
    EXPECT_EQ(righe[0].first, "errore");
    // Only the two ends are compared, because the reason between them differs with each broken
    // text.
    EXPECT_THAT(righe[0].second, testing::StartsWith("Domenica 01:30: " + nome));
    EXPECT_THAT(righe[0].second, testing::EndsWith(", non pubblico niente"));
    auto attese = leggi_stato().inAttesa;
    // The Saturday item stays, with the new one in front of it.
    ASSERT_EQ(attese.size(), 2u);
    EXPECT_EQ(attese[0].id, "pubblica-" + SABATO);
    EXPECT_THAT(attese[0].titolo, testing::StartsWith("Pubblicazione non avviata: " + nome));
    EXPECT_EQ(attese[0].sessione, "sessione-sabato");
    EXPECT_TRUE(registro().empty());
    EXPECT_TRUE(fs::exists(elenco()));
    EXPECT_FALSE(fs::exists(fatto()));
  }
}

// The result written by the run decides, not its exit code: "ok" with exit code 2 is a success,
// while a missing, broken or wrongly typed result counts as not completed.
TEST_F(Pubblica, EsitiDiUnaCorsa) {
  struct Caso {
    const char* nome;
    nlohmann::json corsa;
    std::string approvazione;  // "-" for none in the list
    std::pair<std::string, std::string> riga;
  } casi[] = {
      {"ok con uscita non zero",
       {{"esito", {{"stato", "ok"}, {"nota", "inviato"}}}, {"uscita", 2}},
       "-",
       {"ok", "Pubblicazione Alfa: inviato"}},
      {"nessun esito",
       nlohmann::json::object(),
       "",
       {"errore", "Pubblicazione Alfa: pubblicazione non completata"}},
      {"esito rotto",
       {{"esito", "{\"stato\": \"ok\""}},
       "-",
       {"errore", "Pubblicazione Alfa: pubblicazione non completata"}},
      {"esito con tipi sbagliati",
       {{"esito", {{"stato", 1}, {"nota", nlohmann::json::array({"x"})}}}},
       "-",
       {"errore", "Pubblicazione Alfa: pubblicazione non completata"}},
  };
  avvia_bridge(200);
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    azzera();
    nlohmann::json l = {{"libri", {{{"codice", "A1"}, {"titolo", "Uno"}, {"azienda", "Alfa"}}}}};
    // A missing key and an empty text differ: without the key the prompt falls back to a fixed
    // phrase, while "" is used as it is and gives "()".
    if (c.approvazione != "-") l["approvazione"] = c.approvazione;
    prova::scrivi(elenco(), l.dump());
    scenario({{"etichette", {{"pubblica-2025-06-07-alfa", c.corsa}}}});

    pubblica_libri(contesto, SABATO);

    EXPECT_EQ(attivita(), Righe{c.riga});
    EXPECT_EQ(leggi_stato().inAttesa.size(), c.riga.first == "ok" ? 0u : 1u);
    EXPECT_THAT(prompt(registro().at(0)),
                HasSubstr(c.approvazione == "-" ? "(sì di Ruvello nella sessione del sabato)"
                                                : "(" + c.approvazione + ")"));
    // The list is renamed after a failed run too, so a second call would not find it under its
    // first name.
    EXPECT_TRUE(fs::exists(fatto()));
  }

  // A run that cannot start: its error text is the note.
  azzera();
  prova::scrivi(elenco(), R"({"libri": [{"codice": "A1", "azienda": "Alfa"}]})");
  // The program's folder does not exist, so the start itself fails and no result can be written.
  prova::VariabileTemporanea assente("VELARCO_CLAUDE",
                                     pf::testo_percorso(radice() / "manca" / "claude"));
  pubblica_libri(contesto, SABATO);
  auto righe = attivita();
  ASSERT_EQ(righe.size(), 1u);
  EXPECT_THAT(righe[0].second, testing::StartsWith("Pubblicazione Alfa: Claude non si avvia: "));
  auto attese = leggi_stato().inAttesa;
  ASSERT_EQ(attese.size(), 1u);
  EXPECT_THAT(attese[0].titolo,
              testing::StartsWith("Pubblicazione Alfa non completa: Claude non si avvia: "));
}

}  // namespace
}  // namespace velarco
