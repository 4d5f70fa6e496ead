#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"
#include "posta/posta.h"
#include "supporto/server_prova.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

using prova::RichiestaRicevuta;
using prova::RispostaFinta;
using prova::ServerProva;
using prova::VariabileTemporanea;
using ::testing::StartsWith;

RispostaFinta json(std::string corpo, int stato = 200) {
  RispostaFinta r;
  r.stato = stato;
  r.motivo = "Frase del server";
  r.corpo = std::move(corpo);
  r.intestazioni = {{"Content-Type", "application/json"}};
  return r;
}

class Posta : public prova::ConDatiTemporanei {
 protected:
  // Points VELARCO_SERVER at `base` for the rest of the test.
  void usa_server(const std::string& base) { server_.emplace("VELARCO_SERVER", base); }

  ClientHttp client_breve() const {
    ClientHttp c = client_http();
    c.scadenza = std::chrono::seconds(1);
    return c;
  }

 private:
  std::optional<VariabileTemporanea> server_;
};

TEST(Client, UserAgentAndTimeOuts) {
  EXPECT_EQ(client_http().agente, "Velarco/0.4.7");
  EXPECT_EQ(client_http().scadenza, std::chrono::seconds(30));
  EXPECT_EQ(client_attesa_mail().agente, "Velarco/0.4.7");
  EXPECT_EQ(client_attesa_mail().scadenza, std::chrono::seconds(75));
}

TEST(Client, ServerAddressOnlyInTestMode) {
  std::string predefinito;
  {
    VariabileTemporanea dati("VELARCO_DATI", std::nullopt);
    VariabileTemporanea server("VELARCO_SERVER", std::nullopt);
    predefinito = indirizzo_server();
  }
  EXPECT_THAT(predefinito, StartsWith("https://"));
  VariabileTemporanea server("VELARCO_SERVER", "http://127.0.0.1:9/");
  {
    VariabileTemporanea dati("VELARCO_DATI", std::nullopt);
    EXPECT_EQ(indirizzo_server(), predefinito);
  }
  {
    VariabileTemporanea dati("VELARCO_DATI", "");
    EXPECT_EQ(indirizzo_server(), "http://127.0.0.1:9/");
  }
  VariabileTemporanea dati("VELARCO_DATI", "/tmp");
  VariabileTemporanea senza("VELARCO_SERVER", std::nullopt);
  EXPECT_EQ(indirizzo_server(), predefinito);
}

TEST(Client, StatusTexts) {
  EXPECT_EQ(testo_stato_http(404), "risposta 404 Not Found");
  EXPECT_EQ(testo_stato_http(500), "risposta 500 Internal Server Error");
  EXPECT_EQ(testo_stato_http(503), "risposta 503 Service Unavailable");
  EXPECT_EQ(testo_stato_http(429), "risposta 429 Too Many Requests");
  EXPECT_EQ(testo_stato_http(302), "risposta 302 Found");
  EXPECT_EQ(testo_stato_http(599), "risposta 599 <unknown status code>");
}

TEST_F(Posta, WireFormOfEveryRequest) {
  ServerProva server([](const RichiestaRicevuta& r) {
    if (r.destinazione.starts_with("/mail?")) return json("[]");
    if (r.metodo == "GET") return json(R"({"id":7,"tipo":"info","stato":"nuova"})");
    return json(R"({"esiti":[]})");
  });
  usa_server(server.indirizzo());
  const std::string chiave = "k3y-0123456789abcdef0123456789abcdef";

  ASSERT_TRUE(richiedi_mail_nuove(chiave, -5));
  ASSERT_TRUE(richiedi_mail_nuove(chiave, 9223372036854775807));
  ASSERT_TRUE(richiedi_mail(chiave, 7));
  invia_stato_mail(chiave, 7, "da_ruvello", "Nota con \"virgolette\" e àccenti");
  invia_stato_mail(chiave, 7, "in_corso", std::nullopt);
  invia_stato_mail(chiave, -7, "gestita", "");
  nlohmann::json stati =
      nlohmann::json::parse(R"({"zeta": 1, "libri": [{"stato": "x", "codice": "A"}]})");
  ASSERT_TRUE(invia_stati_libri(chiave, stati));

  auto r = server.richieste();
  ASSERT_EQ(r.size(), 7u);
  for (const auto& richiesta : r) {
    EXPECT_EQ(richiesta.intestazione("User-Agent"), "Velarco/0.4.7");
    EXPECT_EQ(richiesta.intestazione("Authorization"), "Bearer " + chiave);
  }
  EXPECT_EQ(r[0].metodo, "GET");
  EXPECT_EQ(r[0].destinazione, "/mail?stato=nuova&after=-5&wait=50");
  EXPECT_EQ(r[1].destinazione, "/mail?stato=nuova&after=9223372036854775807&wait=50");
  EXPECT_EQ(r[2].metodo, "GET");
  EXPECT_EQ(r[2].destinazione, "/mail/7");
  EXPECT_EQ(r[2].corpo, "");
  EXPECT_EQ(r[3].metodo, "POST");
  EXPECT_EQ(r[3].destinazione, "/mail/7");
  EXPECT_EQ(r[3].intestazione("Content-Type"), "application/json");
  EXPECT_EQ(r[3].corpo, R"({"nota":"Nota con \"virgolette\" e àccenti","stato":"da_ruvello"})");
  EXPECT_EQ(r[4].corpo, R"({"stato":"in_corso"})");
  EXPECT_EQ(r[5].destinazione, "/mail/-7");
  EXPECT_EQ(r[5].corpo, R"({"nota":"","stato":"gestita"})");
  EXPECT_EQ(r[6].metodo, "POST");
  EXPECT_EQ(r[6].destinazione, "/libri");
  EXPECT_EQ(r[6].intestazione("Content-Type"), "application/json");
  EXPECT_EQ(r[6].corpo, R"({"libri":[{"codice":"A","stato":"x"}],"zeta":1})");
}

TEST_F(Posta, TrailingSlashOfTheBaseIsKept) {
  ServerProva server([](const auto&) { return json("[]"); });
  usa_server(server.indirizzo() + "/");
  ASSERT_TRUE(richiedi_mail_nuove("k", 3));
  ASSERT_EQ(server.richieste().size(), 1u);
  EXPECT_EQ(server.richieste()[0].destinazione, "//mail?stato=nuova&after=3&wait=50");
}

TEST_F(Posta, LongPollDecodesEveryRecord) {
  ServerProva server([](const auto&) {
    return json(R"([{"id":11,"tipo":"info","stato":"nuova","oggetto":"Ciao","libri":["A1"]},
                    {"id":12,"tipo":"azione","stato":"nuova","account":null,
                     "etichetta":"a","etichetta":"b"}])");
  });
  usa_server(server.indirizzo());
  auto mail = richiedi_mail_nuove("k", 10);
  ASSERT_TRUE(mail) << mail.error();
  ASSERT_EQ(mail->size(), 2u);
  EXPECT_EQ((*mail)[0].id, 11);
  EXPECT_EQ((*mail)[0].oggetto, "Ciao");
  EXPECT_EQ((*mail)[0].libri, std::vector<std::string>{"A1"});
  EXPECT_EQ((*mail)[1].tipo, "azione");
  EXPECT_EQ((*mail)[1].account, std::nullopt);  // a field the record does not know may repeat
}

TEST_F(Posta, LongPollFailuresBecomeTheirTexts) {
  struct Caso {
    RispostaFinta risposta;
    std::string testo;
  };
  RispostaFinta troncata = json(R"([{"id":11,"tipo":"info"},{"id":12)");
  troncata.lunghezza = 4096;
  RispostaFinta troncata_500 = troncata;
  troncata_500.stato = 500;
  RispostaFinta vuota;
  vuota.stato = 204;
  const std::string decodifica = "error decoding response body";
  const Caso casi[] = {
      {json("[]", 404), "risposta 404 Not Found"},
      {json("[]", 500), "risposta 500 Internal Server Error"},
      {json("", 503), "risposta 503 Service Unavailable"},
      {json("[]", 599), "risposta 599 <unknown status code>"},
      {json("[]", 301), "risposta 301 Moved Permanently"},
      {json("<html>no</html>"), decodifica},
      {json(R"({"id":1})"), decodifica},
      {json(R"([{"id":1,"tipo":"info"},{"id":"2"}])"), decodifica},
      {json(R"([{"id":1,"id":2}])"), decodifica},
      {json("[] x"), decodifica},
      {vuota, decodifica},
      {troncata, decodifica},
      {troncata_500, "risposta 500 Internal Server Error"},
  };
  for (const auto& caso : casi) {
    ServerProva server([&](const auto&) { return caso.risposta; });
    usa_server(server.indirizzo());
    auto mail = richiedi_mail_nuove("k", 1);
    ASSERT_FALSE(mail) << caso.testo;
    EXPECT_EQ(mail.error(), caso.testo);
  }
}

TEST_F(Posta, NoServerNoAnswerAndBadAddress) {
  const std::string base = "http://127.0.0.1:" + std::to_string(prova::porta_chiusa());
  usa_server(base);
  auto rifiutata = richiedi_mail_nuove("k", 42);
  ASSERT_FALSE(rifiutata);
  EXPECT_EQ(rifiutata.error(),
            "error sending request for url (" + base + "/mail?stato=nuova&after=42&wait=50)");

  ServerProva muto([](const auto&) {
    RispostaFinta r;
    r.nessuna_risposta = true;
    return r;
  });
  usa_server(muto.indirizzo());
  auto inizio = std::chrono::steady_clock::now();
  auto senza_risposta = richiedi_mail_nuove("k", 42, client_breve());
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(15));
  ASSERT_FALSE(senza_risposta);
  EXPECT_EQ(senza_risposta.error(), "error sending request for url (" + muto.indirizzo() +
                                        "/mail?stato=nuova&after=42&wait=50)");
  auto una = richiedi_mail("k", 42, client_breve());
  ASSERT_FALSE(una);
  EXPECT_EQ(una.error(), "error sending request for url (" + muto.indirizzo() + "/mail/42)");

  for (const char* cattiva : {"", "posta.example.com", "https://", "http://127.0.0.1:99999"}) {
    usa_server(cattiva);
    auto mail = richiedi_mail_nuove("k", 1);
    ASSERT_FALSE(mail) << cattiva;
    EXPECT_THAT(mail.error(), StartsWith("builder error")) << cattiva;
    auto stati = invia_stati_libri("k", nlohmann::json::object());
    ASSERT_FALSE(stati);
    EXPECT_THAT(stati.error(), StartsWith("builder error"));
    invia_stato_mail("k", 1, "gestita", std::nullopt);  // nothing to report, nothing thrown
  }
}

TEST_F(Posta, OneMailIsDecodedWhateverTheStatus) {
  int stato = 404;
  std::string corpo = R"({"id":7})";
  ServerProva server([&](const auto&) { return json(corpo, stato); });
  usa_server(server.indirizzo());

  auto mail = richiedi_mail("k", 7);
  ASSERT_TRUE(mail) << mail.error();
  EXPECT_EQ(mail->id, 7);
  EXPECT_EQ(mail->tipo, "");
  EXPECT_EQ(mail->testo, std::nullopt);

  stato = 200;
  corpo = R"({"id":7,"tipo":"info","stato":"nuova","testo":"Gentile editore…"})";
  mail = richiedi_mail("k", 7);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->testo, "Gentile editore…");

  corpo = "non json";
  mail = richiedi_mail("k", 7);
  ASSERT_FALSE(mail);
  EXPECT_EQ(mail.error(), "error decoding response body");
}

TEST_F(Posta, ReportOfAMailStateIgnoresTheReply) {
  for (int stato : {200, 204, 404, 500}) {
    ServerProva server([&](const auto&) { return json("non json", stato); });
    usa_server(server.indirizzo());
    invia_stato_mail("k", 5, "gestita", std::nullopt);
    EXPECT_EQ(server.richieste().size(), 1u);
  }
  usa_server("http://127.0.0.1:" + std::to_string(prova::porta_chiusa()));
  invia_stato_mail("k", 5, "gestita", std::nullopt);
}

TEST_F(Posta, BookStatesDeliveryGivesTheReplyObject) {
  struct Caso {
    RispostaFinta risposta;
    std::optional<std::string> errore;
  };
  RispostaFinta vuota;
  vuota.stato = 204;
  const Caso casi[] = {
      {json(R"({"esiti":[{"codice":"A"},{"codice":"B","errore":"no"}],"altro":1})"), std::nullopt},
      {json("{}", 201), std::nullopt},
      {json(R"({"esiti":[]})", 400), "risposta 400 Bad Request"},
      {json("[1,2]"), "error decoding response body"},
      {json("ok"), "error decoding response body"},
      {json(std::string("{}\0{\"x\"", 7)), "error decoding response body"},
      {json("\xEF\xBB\xBF{}"), "error decoding response body"},
      {json(R"({"esiti":)" + prova::annidato(30000) + "}"), "error decoding response body"},
      {vuota, "error decoding response body"},
  };
  for (const auto& caso : casi) {
    ServerProva server([&](const auto&) { return caso.risposta; });
    usa_server(server.indirizzo());
    auto risposta = invia_stati_libri("k", nlohmann::json::parse(R"({"libri":[]})"));
    if (caso.errore) {
      ASSERT_FALSE(risposta);
      EXPECT_EQ(risposta.error(), *caso.errore);
    } else {
      ASSERT_TRUE(risposta) << risposta.error();
      EXPECT_EQ(*risposta, nlohmann::json::parse(caso.risposta.corpo));
    }
  }
}

// Texts that are not UTF-8 cannot be sent as JSON: a note, only shown on the server, goes
// with U+FFFD; book states, which must arrive as they are, are not sent at all.
TEST_F(Posta, TestiNonUtf8NonFannoCrollareGliInvii) {
  ServerProva server([](const auto&) { return json("{}"); });
  usa_server(server.indirizzo());
  invia_stato_mail("k", 3, "da_ruvello", "nota \xFF");
  auto stati = invia_stati_libri("k", {{"libri", {{{"codice", "B\xFF"}}}}});
  ASSERT_FALSE(stati);
  EXPECT_EQ(stati.error(), "un testo non è UTF-8 valido");
  auto r = server.richieste();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].destinazione, "/mail/3");
  EXPECT_EQ(r[0].corpo, "{\"nota\":\"nota \xEF\xBF\xBD\",\"stato\":\"da_ruvello\"}");
}

}  // namespace
}  // namespace velarco
