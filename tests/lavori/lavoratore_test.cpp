// The job worker: one job at a time in the order sent, equal messages run twice, and the
// worker ends once every sender is gone and the channel is drained.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lavori/lavoratore.h"
#include "lavori/mail_prova.h"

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

}  // namespace
}  // namespace velarco
