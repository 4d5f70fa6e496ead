#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "archivio/app.h"

namespace velarco {
namespace {

std::int64_t id_mail(const Lavoro& l) { return std::get<Lavoro::Mail>(l.tipo).id; }

TEST(CanaleLavori, OrdineDiArrivoEMessaggiInviatiPrimaDelLavoratore) {
  auto [mittente, ricevitore] = nuovo_canale();
  // Sent before anyone receives: they wait in the channel, in order.
  ASSERT_TRUE(mittente.invia(Lavoro::Mail{7}));
  ASSERT_TRUE(mittente.invia(Lavoro::Giornaliero{}));
  ASSERT_TRUE(mittente.invia(Lavoro::Pubblica{"2024-06-01"}));

  std::vector<Lavoro> ricevuti;
  std::thread lavoratore([&, r = std::move(ricevitore)]() mutable {
    while (auto l = r.ricevi()) ricevuti.push_back(std::move(*l));
  });
  ASSERT_TRUE(mittente.invia(Lavoro::Mail{8}));
  { auto via = std::move(mittente); }  // the last sender goes: the worker drains and ends
  lavoratore.join();

  ASSERT_EQ(ricevuti.size(), 4u);
  EXPECT_EQ(ricevuti[0], Lavoro(Lavoro::Mail{7}));
  EXPECT_EQ(ricevuti[1], Lavoro(Lavoro::Giornaliero{}));
  EXPECT_EQ(ricevuti[2], Lavoro(Lavoro::Pubblica{"2024-06-01"}));
  EXPECT_EQ(ricevuti[3], Lavoro(Lavoro::Mail{8}));
}

TEST(CanaleLavori, DueMittentiInsiemeOgniMessaggioUnaVolta) {
  auto [mittente, ricevitore] = nuovo_canale();
  constexpr int PER_MITTENTE = 2000;
  auto invia = [](MittenteLavori m, std::int64_t base) {
    for (int i = 0; i < PER_MITTENTE; ++i) m.invia(Lavoro::Mail{base + i});
  };
  std::thread a(invia, mittente, 0);
  std::thread b(invia, mittente, 1'000'000);
  { auto via = std::move(mittente); }

  std::vector<std::int64_t> da_a, da_b;
  while (auto l = ricevitore.ricevi())
    (id_mail(*l) < 1'000'000 ? da_a : da_b).push_back(id_mail(*l));
  a.join();
  b.join();
  // Each sender's messages arrive all, once, in its own order.
  ASSERT_EQ(da_a.size(), std::size_t{PER_MITTENTE});
  ASSERT_EQ(da_b.size(), std::size_t{PER_MITTENTE});
  for (int i = 0; i < PER_MITTENTE; ++i) {
    EXPECT_EQ(da_a[i], i);
    EXPECT_EQ(da_b[i], 1'000'000 + i);
  }
}

TEST(CanaleLavori, InvioSenzaRicevitoreFallisce) {
  auto [mittente, ricevitore] = nuovo_canale();
  ASSERT_TRUE(mittente.invia(Lavoro::Pubblica{"2024-06-01"}));
  { auto via = std::move(ricevitore); }
  EXPECT_FALSE(mittente.invia(Lavoro::Mail{1}));
  MittenteLavori copia = mittente;
  EXPECT_FALSE(copia.invia(Lavoro::Giornaliero{}));
}

TEST(CanaleLavori, RicevitoreInAttesaFinisceQuandoSparisceLUltimoMittente) {
  auto [mittente, ricevitore] = nuovo_canale();
  std::optional<MittenteLavori> secondo(mittente);
  std::atomic<bool> finito = false;
  std::thread lavoratore([&] {
    EXPECT_EQ(ricevitore.ricevi(), std::optional<Lavoro>(Lavoro::Mail{3}));
    EXPECT_EQ(ricevitore.ricevi(), std::nullopt);
    finito = true;
  });
  secondo->invia(Lavoro::Mail{3});
  { auto via = std::move(mittente); }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finito);  // a copy is still alive: the worker keeps waiting
  secondo.reset();
  lavoratore.join();
  EXPECT_TRUE(finito);
}

TEST(CanaleLavori, ProvaRiceviNonAspetta) {
  auto [mittente, ricevitore] = nuovo_canale();
  EXPECT_EQ(ricevitore.prova_ricevi(), std::nullopt);
  mittente.invia(Lavoro::Giornaliero{});
  EXPECT_EQ(ricevitore.prova_ricevi(), std::optional<Lavoro>(Lavoro::Giornaliero{}));
  EXPECT_EQ(ricevitore.prova_ricevi(), std::nullopt);
}

TEST(App, CampiIniziali) {
  auto [mittente, ricevitore] = nuovo_canale();
  App app(std::move(mittente));
  EXPECT_EQ(app.in_corso(), std::nullopt);
  EXPECT_EQ(app.problema_posta(), ProblemaPosta{});
  EXPECT_EQ(app.problema_posta().dal_ms, 0);
  EXPECT_FALSE(app.problema_posta().avvisato);
}

TEST(App, LetturaECambioDeiCampi) {
  auto [mittente, ricevitore] = nuovo_canale();
  App app(std::move(mittente));
  app.imposta_in_corso("Pubblicazione: Ferrodin");
  EXPECT_EQ(app.in_corso(), "Pubblicazione: Ferrodin");
  app.imposta_in_corso(std::nullopt);
  EXPECT_EQ(app.in_corso(), std::nullopt);

  app.imposta_problema_posta({"risposta 503 Service Unavailable", 1000, false});
  // Clearing the text keeps the clock and the told flag, as the key command does.
  app.modifica_problema_posta([](ProblemaPosta& p) { p.testo.reset(); });
  EXPECT_EQ(app.problema_posta(), (ProblemaPosta{std::nullopt, 1000, false}));
  bool nuovo = app.modifica_problema_posta([](ProblemaPosta& p) {
    bool era_vuoto = !p.testo;
    p.testo = "timeout";
    if (era_vuoto) p.dal_ms = 2000;
    return era_vuoto;
  });
  EXPECT_TRUE(nuovo);
  EXPECT_EQ(app.problema_posta(), (ProblemaPosta{"timeout", 2000, false}));
}

TEST(App, InviiInsiemeSottoUnaPresa) {
  auto [mittente, ricevitore] = nuovo_canale();
  App app(std::move(mittente));
  // Another sender hammers the channel while the resume sends its batch.
  std::atomic<bool> basta = false;
  std::thread altro([&] {
    while (!basta) app.invia_lavoro(Lavoro::Giornaliero{});
  });
  std::vector<Lavoro> lotto;
  for (int i = 1; i <= 50; ++i) lotto.push_back(Lavoro::Mail{i});
  app.invia_lavori(lotto);
  basta = true;
  altro.join();

  std::vector<std::int64_t> ids;
  bool dentro = false, finito = false;
  while (auto l = ricevitore.prova_ricevi()) {
    bool mail = std::holds_alternative<Lavoro::Mail>(l->tipo);
    if (mail) {
      ASSERT_FALSE(finito) << "batch interrupted";
      dentro = true;
      ids.push_back(id_mail(*l));
    } else if (dentro) {
      finito = true;
    }
  }
  ASSERT_EQ(ids.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ids[i], i + 1);
}

TEST(App, InvioDopoLaFineDelLavoratoreEIgnorato) {
  auto [mittente, ricevitore] = nuovo_canale();
  App app(std::move(mittente));
  EXPECT_TRUE(app.invia_lavoro(Lavoro::Mail{1}));
  { auto via = std::move(ricevitore); }
  EXPECT_FALSE(app.invia_lavoro(Lavoro::Mail{2}));
  app.invia_lavori({Lavoro::Giornaliero{}, Lavoro::Mail{3}});  // dropped, no fault
}

}  // namespace
}  // namespace velarco
