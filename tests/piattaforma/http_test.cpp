#include <chrono>
#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "piattaforma/http_interno.h"
#include "piattaforma/piattaforma.h"
#include "supporto/server_prova.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

using piattaforma::esegui_http;
using piattaforma::RichiestaHttp;
using piattaforma::TipoErroreHttp;
using prova::RispostaFinta;
using prova::ServerProva;

RichiestaHttp richiesta_a(const std::string& url) {
  RichiestaHttp r;
  r.url = url;
  r.scadenza = std::chrono::seconds(10);
  return r;
}

TEST(Http, LoopbackHosts) {
  struct Caso {
    std::string url;
    std::string host;
    bool locale;
  } casi[] = {
      {"http://127.0.0.1:8799/status", "127.0.0.1", true},
      {"http://127.1.2.3/", "127.1.2.3", true},
      {"https://LOCALHOST:1", "LOCALHOST", true},
      {"http://[::1]:8799/x?y", "::1", true},
      {"http://u:p@localhost/", "localhost", true},
      {"https://posta.example.com/mail", "posta.example.com", false},
      {"http://127.0.0.1.example.com/", "127.0.0.1.example.com", false},
      {"http://128.0.0.1/", "128.0.0.1", false},
      {"http://127.0.0.256/", "127.0.0.256", false},
      {"http://[::2]/", "::2", false},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(piattaforma::http::host_di(c.url), c.host) << c.url;
    EXPECT_EQ(piattaforma::http::host_locale(c.host), c.locale) << c.url;
  }
}

// The bridge probe and every other loopback request go straight to this machine, whatever
// proxy the environment names; other addresses still use it.
TEST(Http, LoopbackNeverThroughAProxy) {
  ServerProva proxy([](const auto&) {
    RispostaFinta r;
    r.corpo = "dal proxy";
    return r;
  });
  ServerProva server([](const auto&) {
    RispostaFinta r;
    r.corpo = "diretto";
    return r;
  });
  prova::VariabileTemporanea no1("no_proxy", std::nullopt);
  prova::VariabileTemporanea no2("NO_PROXY", std::nullopt);
  for (const char* variabile : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variabile);
    prova::VariabileTemporanea v(variabile, proxy.indirizzo());
    std::string porta = server.indirizzo().substr(server.indirizzo().rfind(':'));
    for (const std::string& base : {server.indirizzo(), "http://localhost" + porta}) {
      auto r = esegui_http(richiesta_a(base + "/status"));
      ASSERT_TRUE(r) << base << ": " << r.error().dettaglio;
      EXPECT_EQ(r->corpo, "diretto") << base;
    }
  }
  EXPECT_TRUE(proxy.richieste().empty());
#ifndef _WIN32
  // libcurl takes the proxy from the environment (WinHTTP from the system's settings).
  prova::VariabileTemporanea v("http_proxy", proxy.indirizzo());
  auto r = esegui_http(richiesta_a("http://posta.invalid/mail?x=1"));
  ASSERT_TRUE(r) << r.error().dettaglio;
  EXPECT_EQ(r->corpo, "dal proxy");
  ASSERT_EQ(proxy.richieste().size(), 1u);
  EXPECT_EQ(proxy.richieste()[0].destinazione, "http://posta.invalid/mail?x=1");
#endif
}

TEST(Http, StatusAndBodyComeBackWhateverTheStatus) {
  for (int stato : {200, 201, 302, 404, 500, 599}) {
    ServerProva server([&](const auto&) {
      RispostaFinta r;
      r.stato = stato;
      r.motivo = "Qualsiasi";
      r.corpo = "corpo " + std::to_string(stato);
      r.intestazioni = {{"Location", "http://127.0.0.1:1/altrove"}};
      return r;
    });
    auto risposta = esegui_http(richiesta_a(server.indirizzo() + "/x"));
    ASSERT_TRUE(risposta) << stato << ": " << risposta.error().dettaglio;
    EXPECT_EQ(risposta->stato, stato);  // a redirect is not followed
    EXPECT_EQ(risposta->corpo, "corpo " + std::to_string(stato));
  }
}

TEST(Http, SendsMethodTargetHeadersAndBodyAsGiven) {
  ServerProva server([](const auto&) { return RispostaFinta{}; });
  RichiestaHttp r = richiesta_a(server.indirizzo() + "//a/b?x=1&y=-2");
  r.metodo = "POST";
  r.agente = "Prova/1.0";
  r.intestazioni = {{"Authorization", "Bearer abc"}, {"Content-Type", "application/json"}};
  r.corpo = R"({"a":1})";
  ASSERT_TRUE(esegui_http(r));

  RichiestaHttp senza_agente = richiesta_a(server.indirizzo() + "/status");
  ASSERT_TRUE(esegui_http(senza_agente));

  auto ricevute = server.richieste();
  ASSERT_EQ(ricevute.size(), 2u);
  EXPECT_EQ(ricevute[0].metodo, "POST");
  EXPECT_EQ(ricevute[0].destinazione, "//a/b?x=1&y=-2");
  EXPECT_EQ(ricevute[0].intestazione("User-Agent"), "Prova/1.0");
  EXPECT_EQ(ricevute[0].intestazione("Authorization"), "Bearer abc");
  EXPECT_EQ(ricevute[0].intestazione("Content-Type"), "application/json");
  EXPECT_EQ(ricevute[0].corpo, R"({"a":1})");
  EXPECT_EQ(ricevute[1].metodo, "GET");
  EXPECT_EQ(ricevute[1].intestazione("User-Agent"), std::nullopt);
  EXPECT_EQ(ricevute[1].corpo, "");
}

TEST(Http, EmptyReplyOf204) {
  ServerProva server([](const auto&) {
    RispostaFinta r;
    r.stato = 204;
    r.motivo = "No Content";
    return r;
  });
  auto risposta = esegui_http(richiesta_a(server.indirizzo() + "/"));
  ASSERT_TRUE(risposta) << risposta.error().dettaglio;
  EXPECT_EQ(risposta->stato, 204);
  EXPECT_EQ(risposta->corpo, "");
}

TEST(Http, LargeBodyArrivesWhole) {
  std::string grande(12 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < grande.size(); i += 4099) grande[i] = static_cast<char>('a' + i % 26);
  ServerProva server([&](const auto& richiesta) {
    RispostaFinta r;
    r.corpo = richiesta.corpo.empty() ? grande : std::to_string(richiesta.corpo.size());
    return r;
  });
  auto risposta = esegui_http(richiesta_a(server.indirizzo() + "/grande"));
  ASSERT_TRUE(risposta) << risposta.error().dettaglio;
  EXPECT_TRUE(risposta->corpo == grande);

  RichiestaHttp invio = richiesta_a(server.indirizzo() + "/grande");
  invio.metodo = "POST";
  invio.corpo = grande;
  auto eco = esegui_http(invio);
  ASSERT_TRUE(eco) << eco.error().dettaglio;
  EXPECT_EQ(eco->corpo, std::to_string(grande.size()));
}

TEST(Http, BodyCutShortIsABodyErrorWithItsStatus) {
  for (int stato : {200, 500}) {
    ServerProva server([&](const auto&) {
      RispostaFinta r;
      r.stato = stato;
      r.corpo = R"([{"id":1},)";
      r.lunghezza = 5000;
      return r;
    });
    auto risposta = esegui_http(richiesta_a(server.indirizzo() + "/mail"));
    ASSERT_FALSE(risposta);
    EXPECT_EQ(risposta.error().tipo, TipoErroreHttp::Corpo) << risposta.error().dettaglio;
    EXPECT_EQ(risposta.error().stato, stato);
  }
}

TEST(Http, NoAnswerWithinTheTimeOutIsASendError) {
  ServerProva server([](const auto&) {
    RispostaFinta r;
    r.nessuna_risposta = true;
    return r;
  });
  RichiestaHttp r = richiesta_a(server.indirizzo() + "/mail");
  r.scadenza = std::chrono::seconds(1);
  auto inizio = std::chrono::steady_clock::now();
  auto risposta = esegui_http(r);
  auto durata = std::chrono::steady_clock::now() - inizio;
  ASSERT_FALSE(risposta);
  EXPECT_EQ(risposta.error().tipo, TipoErroreHttp::Invio) << risposta.error().dettaglio;
  EXPECT_LT(durata, std::chrono::seconds(15));
}

TEST(Http, RefusedConnectionIsASendError) {
  auto risposta =
      esegui_http(richiesta_a("http://127.0.0.1:" + std::to_string(prova::porta_chiusa()) + "/"));
  ASSERT_FALSE(risposta);
  EXPECT_EQ(risposta.error().tipo, TipoErroreHttp::Invio) << risposta.error().dettaglio;
}

TEST(Http, UnusableAddressOrHeaderIsABuilderError) {
  for (const char* url : {"", "posta.example.com/mail", "ftp://127.0.0.1/x", "http://", "http:///x",
                          "http://127.0.0.1:0/", "http://127.0.0.1:65536/", "http://127.0.0.1:8a/",
                          "http://127.0.0.1/a b", "https://[::1/x"}) {
    auto risposta = esegui_http(richiesta_a(url));
    ASSERT_FALSE(risposta) << url;
    EXPECT_EQ(risposta.error().tipo, TipoErroreHttp::Costruzione) << url;
  }
  ServerProva server([](const auto&) { return RispostaFinta{}; });
  RichiestaHttp r = richiesta_a(server.indirizzo() + "/");
  r.intestazioni = {{"Authorization", "Bearer abc\r\nX-Altro: 1"}};
  auto risposta = esegui_http(r);
  ASSERT_FALSE(risposta);
  EXPECT_EQ(risposta.error().tipo, TipoErroreHttp::Costruzione);
  EXPECT_TRUE(server.richieste().empty());
}

#ifndef _WIN32
// GnuTLS, which libcurl's librtmp and libldap bring, looks for its skip in the global scope
// before it sets itself up as it loads: the program's own must be the one found.
TEST(Http, GnuTlsFindsTheProgramsSkipOfItsLoadTimeSetUp) {
  using Salto = int (*)();
  auto salto = reinterpret_cast<Salto>(::dlsym(RTLD_DEFAULT, "_gnutls_global_init_skip"));
  ASSERT_NE(salto, nullptr);
  EXPECT_EQ(salto(), 1);
}
#endif

}  // namespace
}  // namespace velarco
