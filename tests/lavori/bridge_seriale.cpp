// The bridge probe against a fake bridge on its fixed port (hence a serial test program).
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lavori/profili.h"
#include "supporto/server_prova.h"

namespace velarco {
namespace {

using Orologio = std::chrono::steady_clock;
using prova::RichiestaRicevuta;
using prova::RispostaFinta;

constexpr int PORTA_BRIDGE = 8799;

TEST(VerificaBridge, CodiceDiStato) {
  struct Caso {
    int stato;
    std::expected<void, std::string> atteso;
  } casi[] = {
      {204, {}},
      {200, {}},
      {404, std::unexpected(std::string("risposta HTTP 404"))},
      {503, std::unexpected(std::string("risposta HTTP 503"))},
  };
  for (const auto& c : casi) {
    prova::ServerProva bridge(
        [&](const RichiestaRicevuta&) {
          RispostaFinta r;
          r.stato = c.stato;
          r.motivo = "X";
          return r;
        },
        PORTA_BRIDGE);
    EXPECT_EQ(verifica_bridge(), c.atteso) << c.stato;
    auto richieste = bridge.richieste();
    ASSERT_EQ(richieste.size(), 1u);
    EXPECT_EQ(richieste[0].metodo, "GET");
    EXPECT_EQ(richieste[0].destinazione, "/status");
    // A client of its own, without the mail server's headers.
    EXPECT_FALSE(richieste[0].intestazione("Authorization"));
    EXPECT_EQ(richieste[0].intestazione("User-Agent").value_or("").find("Velarco/"),
              std::string::npos);
  }
}

TEST(VerificaBridge, NessunoInAscolto) {
  auto inizio = Orologio::now();
  EXPECT_EQ(verifica_bridge(), std::unexpected(std::string("nessuna risposta")));
  // A refused connection is an answer at once, not after the time-out.
  EXPECT_LT(Orologio::now() - inizio, std::chrono::seconds(4));
}

TEST(VerificaBridge, BridgeCheNonRisponde) {
  prova::ServerProva bridge(
      [](const RichiestaRicevuta&) {
        RispostaFinta r;
        r.nessuna_risposta = true;
        return r;
      },
      PORTA_BRIDGE);
  auto inizio = Orologio::now();
  EXPECT_EQ(verifica_bridge(), std::unexpected(std::string("nessuna risposta")));
  auto durata = Orologio::now() - inizio;
  // The whole exchange is limited to 5 seconds.
  EXPECT_GE(durata, std::chrono::milliseconds(4500));
  EXPECT_LT(durata, std::chrono::seconds(9));
}

}  // namespace
}  // namespace velarco
