// The job worker: one job at a time in the order sent, equal messages run twice, and the
// worker ends once every sender is gone and the channel is drained.
#include <filesystem>
#include <new>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lavori/lavoratore.h"
#include "lavori/mail_prova.h"

#include <nlohmann/json.hpp>

namespace velarco {
namespace {

using testing::ElementsAre;

class Lavoratore : public prova::ProvaMail {};

TEST_F(Lavoratore, InOrdineUnoAllaVoltaEFinisceQuandoIMittentiSonoAndati) {
  for (std::int64_t id : {1, 2, 3}) accoda(prova::record_mail(id));
  scenario({{"attesa_ms", 50}, {"esito", {{"stato", "gestita"}, {"nota", "ok"}}}});

  auto [altro, resto] = nuovo_canale();
  App app{altro};
  prova::GuscioFinto guscio;
  OrologioManuale orologio{0, true};
  Contesto contesto{app, guscio, orologio};
  auto [mittente, ricevitore] = nuovo_canale();
  std::thread lavoratore(
      [&, r = std::move(ricevitore)]() mutable { esegui_lavori(contesto, std::move(r)); });

  {
    MittenteLavori m = std::move(mittente);
    // The second message for 1 finds the e-mail already finished and does nothing.
    for (std::int64_t id : {2, 1, 1, 3}) m.invia(Lavoro::Mail{id});
  }
  // Every sender is gone: the worker drains the channel and returns.
  lavoratore.join();

  std::vector<std::string> etichette;
  for (const auto& c : corse()) etichette.push_back(c.dopo("-n"));
  EXPECT_THAT(etichette, ElementsAre("Velarco · mail-2", "Velarco · mail-1", "Velarco · mail-3"));
  EXPECT_TRUE(leggi_stato().codaMail.empty());
  EXPECT_THAT(server.stati(1), ElementsAre("in_corso", "gestita"));
}

// What outside data can raise inside a job ends that job, never the program: the next job
// runs. A fault of the program's own still goes up.
TEST_F(Lavoratore, UnErroreDaiDatiDiFuoriFinisceSoloQuelLavoro) {
  auto [altro, resto] = nuovo_canale();
  App app{altro};
  auto [mittente, ricevitore] = nuovo_canale();
  prova::GuscioFinto guscio;
  OrologioManuale orologio{0, true};
  Contesto contesto{app, guscio, orologio};
  std::vector<std::string> eseguiti;
  auto esegui = [&](Contesto& c, const Lavoro& l) {
    c.app.imposta_in_corso("in corso");
    if (auto* m = std::get_if<Lavoro::Mail>(&l.tipo)) {
      eseguiti.push_back("mail " + std::to_string(m->id));
      switch (m->id) {
        case 1:
          (void)nlohmann::json(std::string("\xE8")).dump();  // not UTF-8: type_error 316
          break;
        case 2: {
          auto rotto = nlohmann::json::parse("{,");
          (void)rotto;
          break;
        }
        case 3:
          throw std::filesystem::filesystem_error("lettura",
                                                  std::make_error_code(std::errc::io_error));
        case 4:
          throw std::bad_alloc();
      }
    } else if (std::holds_alternative<Lavoro::Giornaliero>(l.tipo)) {
      eseguiti.push_back("giornaliero");
      c.app.imposta_in_corso(std::nullopt);
    } else {
      eseguiti.push_back("pubblica");
      (void)nlohmann::json::parse("[1]").at(0).get<std::string>();
    }
  };
  std::thread lavoratore(
      [&, r = std::move(ricevitore)]() mutable { esegui_lavori(contesto, std::move(r), esegui); });
  {
    MittenteLavori m = std::move(mittente);
    for (std::int64_t id : {1, 2, 3, 4}) m.invia(Lavoro::Mail{id});
    m.invia(Lavoro::Pubblica{"2026-12-26"});
    m.invia(Lavoro::Giornaliero{});
  }
  lavoratore.join();

  EXPECT_THAT(eseguiti,
              ElementsAre("mail 1", "mail 2", "mail 3", "mail 4", "pubblica", "giornaliero"));
  EXPECT_FALSE(app.in_corso());
  std::vector<std::string> righe;
  for (const auto& v : leggi_stato().attivita) righe.push_back(v.tipo + " " + v.testo);
  ASSERT_EQ(righe.size(), 5u);
  EXPECT_THAT(righe[4],
              testing::StartsWith("errore Email 1: lavoro interrotto da un errore ([json.exception."
                                  "type_error.316]"));
  EXPECT_THAT(righe[3], testing::StartsWith("errore Email 2: lavoro interrotto da un errore ("));
  EXPECT_THAT(righe[2], testing::StartsWith("errore Email 3: lavoro interrotto da un errore ("));
  EXPECT_EQ(righe[1], "errore Email 4: lavoro interrotto da un errore (memoria esaurita)");
  EXPECT_THAT(righe[0], testing::StartsWith(
                            "errore Pubblicazione del 2026-12-26: lavoro interrotto da un errore"));
  EXPECT_EQ(guscio.eventi().size(), 5u);

  EXPECT_THROW(esegui_al_riparo(contesto, Lavoro::Giornaliero{},
                                [] { throw std::logic_error("guasto interno"); }),
               std::logic_error);
}

}  // namespace
}  // namespace velarco
