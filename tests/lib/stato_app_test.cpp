// The status reply and its calendar preview.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archivio/app.h"
#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "lib/stato_app.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using nlohmann::json;

pf::OraLocale ora(std::string_view data, int h, int m, int s = 0) {
  Data d = leggi_data(data).value();
  return {d, std::chrono::weekday(std::chrono::sys_days(d)), h * 3600 + m * 60 + s};
}

Impostazioni orari(std::string giornaliera, std::string sabato) {
  Impostazioni i;
  i.oraGiornaliera = std::move(giornaliera);
  i.oraSabato = std::move(sabato);
  return i;
}

// The four lines as "quando" texts, for a compact table.
std::vector<std::string> quando(const std::array<Prossimo, 4>& p) {
  return {p[0].quando, p[1].quando, p[2].quando, p[3].quando};
}

TEST(Anteprima, TestiDelleQuattroRighe) {
  // Wednesday 2025-06-04 at 10:00.
  auto p = anteprima_calendario(orari("11:00", "21:00"), ora("2025-06-04", 10, 0));
  EXPECT_EQ(in_json(p[0]), json({{"cosa", "Controllo di vendite e spesa Ads, Orlide aggiornato"},
                                 {"quando", "04/06 alle 11:00"},
                                 {"si", false}}));
  EXPECT_EQ(in_json(p[1]), json({{"cosa", "Claude ti chiede il sì sui libri pronti"},
                                 {"quando", "sabato 07/06 alle 21:00"},
                                 {"si", true}}));
  EXPECT_EQ(in_json(p[2]),
            json({{"cosa", "Pubblicazione dei libri approvati il sabato (elenco in Pubblicazioni)"},
                  {"quando", "domenica 08/06 alle 01:30"},
                  {"si", false}}));
  EXPECT_EQ(in_json(p[3]),
            json({{"cosa", "Ogni email Amazon: Claude la legge e fa ciò che non richiede il tuo sì"},
                  {"quando", "appena arriva"},
                  {"si", false}}));
  EXPECT_EQ(in_json(p[0]).dump(), R"({"cosa":"Controllo di vendite e spesa Ads, Orlide aggiornato",)"
                                  R"("quando":"04/06 alle 11:00","si":false})");
}

TEST(Anteprima, ConfiniEdEsempi) {
  struct Caso {
    pf::OraLocale adesso;
    Impostazioni impostazioni;
    std::vector<std::string> atteso;
  } casi[] = {
      {ora("2025-06-07", 21, 30), orari("11:00", "21:00"),  // Saturday evening
       {"08/06 alle 11:00", "domenica 08/06 alle 01:30", "sabato 14/06 alle 21:00", "appena arriva"}},
      {ora("2025-06-08", 0, 40), orari("11:00", "21:00"),
       {"08/06 alle 11:00", "domenica 08/06 alle 01:30", "sabato 14/06 alle 21:00", "appena arriva"}},
      {ora("2025-06-04", 10, 59, 59), orari("11:00", "21:00"),
       {"04/06 alle 11:00", "sabato 07/06 alle 21:00", "domenica 08/06 alle 01:30", "appena arriva"}},
      {ora("2025-06-04", 11, 0), orari("11:00", "21:00"),
       {"05/06 alle 11:00", "sabato 07/06 alle 21:00", "domenica 08/06 alle 01:30", "appena arriva"}},
      {ora("2025-06-07", 20, 59), orari("11:00", "21:00"),
       {"08/06 alle 11:00", "sabato 07/06 alle 21:00", "domenica 08/06 alle 01:30", "appena arriva"}},
      {ora("2025-06-07", 21, 0), orari("11:00", "21:00"),
       {"08/06 alle 11:00", "domenica 08/06 alle 01:30", "sabato 14/06 alle 21:00", "appena arriva"}},
      {ora("2025-06-08", 1, 29, 59), orari("11:00", "21:00"),
       {"08/06 alle 11:00", "domenica 08/06 alle 01:30", "sabato 14/06 alle 21:00", "appena arriva"}},
      {ora("2025-06-08", 1, 30), orari("11:00", "21:00"),
       {"08/06 alle 11:00", "sabato 14/06 alle 21:00", "domenica 15/06 alle 01:30", "appena arriva"}},
      // Settings that do not read as times fall back to 11:00 and 21:00.
      {ora("2025-06-04", 10, 0), orari("25:00", "sera"),
       {"04/06 alle 11:00", "sabato 07/06 alle 21:00", "domenica 08/06 alle 01:30", "appena arriva"}},
      {ora("2025-06-04", 10, 0), orari("", "21:60"),
       {"04/06 alle 11:00", "sabato 07/06 alle 21:00", "domenica 08/06 alle 01:30", "appena arriva"}},
      {ora("2025-06-04", 8, 0), orari("9:05", "7:5"),
       {"04/06 alle 09:05", "sabato 07/06 alle 07:05", "domenica 08/06 alle 01:30", "appena arriva"}},
      {ora("2025-12-31", 23, 0), orari("19:59", "00:00"),
       {"01/01 alle 19:59", "sabato 03/01 alle 00:00", "domenica 04/01 alle 01:30", "appena arriva"}},
      // The calendar starts the daily check only before 20:00: a later time is never announced.
      {ora("2025-06-04", 10, 0), orari("20:00", "21:00"),
       {"mai: il controllo parte solo prima delle 20:00", "sabato 07/06 alle 21:00",
        "domenica 08/06 alle 01:30", "appena arriva"}},
      {ora("2025-06-04", 21, 0), orari("23:59", "21:00"),
       {"mai: il controllo parte solo prima delle 20:00", "sabato 07/06 alle 21:00",
        "domenica 08/06 alle 01:30", "appena arriva"}},
      // Odd years still give a reply.
      {ora("0000-01-01", 12, 0), orari("11:00", "21:00"),
       {"02/01 alle 11:00", "sabato 01/01 alle 21:00", "domenica 02/01 alle 01:30", "appena arriva"}},
      {ora("9999-12-31", 23, 0), orari("11:00", "21:00"),
       {"01/01 alle 11:00", "sabato 01/01 alle 21:00", "domenica 02/01 alle 01:30", "appena arriva"}},
  };
  for (const auto& c : casi) {
    auto p = anteprima_calendario(c.impostazioni, c.adesso);
    EXPECT_EQ(quando(p), c.atteso) << scrivi_data(c.adesso.data) << " " << c.adesso.secondi << " "
                                   << c.impostazioni.oraGiornaliera << " " << c.impostazioni.oraSabato;
  }
}

TEST(Anteprima, LetturaDegliOrari) {
  struct Caso {
    const char* testo;
    std::optional<std::int32_t> secondi;
  } casi[] = {{"11:00", 39600}, {"0:00", 0},          {"23:59", 86340},      {"09:05", 32700},
              {"24:00", {}},    {"12:60", {}},        {"", {}},              {"12", {}},
              {"12:", {}},      {":30", {}},          {" 11:00", {}},        {"11:00 ", {}},
              {"011:00", {}},   {"11:000", {}},       {"11:00:00", {}},      {"-1:00", {}},
              {"+1:00", {}},    {"1a:00", {}}};
  for (const auto& c : casi) EXPECT_EQ(leggi_orario(c.testo), c.secondi) << c.testo;
}

class StatoAppProva : public prova::ConDatiTemporanei {
 protected:
  std::pair<MittenteLavori, RicevitoreLavori> canale_ = nuovo_canale();
  App app_{canale_.first};
  // Wednesday 2025-06-04 12:00:00 UTC.
  OrologioManuale orologio_{1749038400000};
  prova::VariabileTemporanea tz_{"TZ", "UTC0"};
  fs::path sessioni_ = dati() / "sessioni";
  fs::path progetto_ = radice() / "progetto con spazi";
};

TEST_F(StatoAppProva, StatoVuoto) {
  json r = in_json(stato_app(app_, orologio_));
  EXPECT_EQ(r["attivita"], json::array());
  EXPECT_EQ(r["inAttesa"], json::array());
  EXPECT_EQ(r["inCorso"], nullptr);
  EXPECT_EQ(r["problemaPosta"], nullptr);
  EXPECT_EQ(r["ultimoId"], 0);
  EXPECT_EQ(r["chiave"], false);
  EXPECT_EQ(r["versione"], "0.4.7");
  Impostazioni predefinite = impostazioni_predefinite();
  EXPECT_EQ(r["impostazioni"], json({{"avvioAutomatico", true},
                                     {"cartella", predefinite.cartella},
                                     {"oraGiornaliera", "11:00"},
                                     {"oraSabato", "21:00"}}));
  ASSERT_EQ(r["prossimi"].size(), 4u);
  EXPECT_EQ(r["prossimi"][0]["quando"], "05/06 alle 11:00");  // 12:00 has passed 11:00
  EXPECT_EQ(r["pubblicazioni"],
            json({{"confermate", json::array()},
                  {"idee", json::array()},
                  {"mancanti", {"elenco dei libri del server", "piano delle pubblicazioni"}},
                  {"preparazione", json::array()}}));
  std::vector<std::string> chiavi;
  for (const auto& [k, v] : r.items()) chiavi.push_back(k);
  EXPECT_THAT(chiavi, testing::ElementsAre("attivita", "chiave", "impostazioni", "inAttesa",
                                           "inCorso", "problemaPosta", "prossimi", "pubblicazioni",
                                           "ultimoId", "versione"));
}

TEST_F(StatoAppProva, TuttoIlQuadro) {
  fs::create_directories(sessioni_);
  fs::create_directories(progetto_ / "low-content" / "piano");
  modifica_stato([&](Stato& s) {
    s.ultimoId = 991;
    s.impostazioni.cartella = pf::testo_percorso(progetto_);
    s.impostazioni.oraGiornaliera = "25:00";  // shown as stored, previewed as 11:00
    s.inAttesa = {Attesa{"mail-2", "seconda", "s2", 20}, Attesa{"mail-1", "prima", "s1", 10}};
    s.attivita = {Voce{30, "ok", "dopo"}, Voce{5, "info", "prima"}};
    s.ultimaPubblicazione = "2025-05-31";
    s.codaMail.push_back(MailInCoda{});
  });
  app_.imposta_in_corso("Pubblicazione: Lumbrosa");
  app_.imposta_problema_posta({"server giù", 7, true});
  prova::scrivi(sessioni_ / "libri.json",
                R"([{"codice":"B1","titolo":"Libro","stato":"pronta","data_prevista":"2025-06-11",)"
                R"("marchio":"M","azienda":"Lumbrosa","formato":"ebook","extra":[1,2]}])");
  prova::scrivi(progetto_ / "low-content" / "piano" / "piano.json",
                R"([{"id":"I1","title":"Idea","brand":"M","format":"pdf","date":"2025-06-20"}])");
  prova::scrivi(sessioni_ / "pubblica-2025-05-31.json",
                R"({"libri":[{"codice":"B0","titolo":"Vecchio","azienda":"Lumbrosa"}]})");

  json r = in_json(stato_app(app_, orologio_));
  EXPECT_EQ(r["ultimoId"], 991);
  EXPECT_EQ(r["impostazioni"]["oraGiornaliera"], "25:00");
  EXPECT_EQ(r["prossimi"][0]["quando"], "05/06 alle 11:00");
  EXPECT_EQ(r["inCorso"], "Pubblicazione: Lumbrosa");
  EXPECT_EQ(r["problemaPosta"], "server giù");
  EXPECT_EQ(r["inAttesa"].dump(),
            R"([{"id":"mail-2","quandoMs":20,"sessione":"s2","titolo":"seconda"},)"
            R"({"id":"mail-1","quandoMs":10,"sessione":"s1","titolo":"prima"}])");
  EXPECT_EQ(r["attivita"].dump(), R"([{"quandoMs":30,"testo":"dopo","tipo":"ok"},)"
                                  R"({"quandoMs":5,"testo":"prima","tipo":"info"}])");
  EXPECT_FALSE(r.contains("codaMail"));
  const json& p = r["pubblicazioni"];
  EXPECT_EQ(p["mancanti"], json::array());
  ASSERT_EQ(p["confermate"].size(), 1u);
  // Started for that Saturday and its firm is being published now.
  EXPECT_EQ(p["confermate"][0]["stato"], "in_corso");
  EXPECT_EQ(p["preparazione"][0]["giorno"], "2025-06-15");
  EXPECT_EQ(p["idee"][0]["azienda"], "Lumbrosa");
  EXPECT_EQ(p["idee"][0]["giorno"], "2025-06-22");
}

TEST_F(StatoAppProva, ChiaveSalvata) {
  ASSERT_TRUE(salva_chiave("Abcdefghijklmnopqrstuvwxyz0123456789"));
  EXPECT_EQ(in_json(stato_app(app_, orologio_))["chiave"], true);
}

}  // namespace
}  // namespace velarco
