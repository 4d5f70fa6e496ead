#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "piattaforma/piattaforma.h"
#include "posta/posta.h"
#include "supporto/server_prova.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
using prova::leggi;
using prova::RispostaFinta;
using prova::scrivi;
using prova::ServerProva;

RispostaFinta risposta(std::string corpo, int stato = 200) {
  RispostaFinta r;
  r.stato = stato;
  r.corpo = std::move(corpo);
  return r;
}

class ElencoLibri : public prova::ConDatiTemporanei {
 protected:
  void usa_server(const std::string& base) { server_.emplace("VELARCO_SERVER", base); }
  void salva_una_chiave() { ASSERT_TRUE(salva_chiave(" chiave-libri-0123456789abcdef0123 \n")); }
  fs::path nuovo() const { return dati() / "sessioni" / "libri.nuovo"; }

 private:
  std::optional<prova::VariabileTemporanea> server_;
};

TEST_F(ElencoLibri, PathIsInSessioni) {
  EXPECT_EQ(file_elenco_libri(), dati() / "sessioni" / "libri.json");
}

TEST_F(ElencoLibri, WithoutAKeyNothingHappens) {
  ServerProva server([](const auto&) { return risposta("[]"); });
  usa_server(server.indirizzo());
  EXPECT_TRUE(scarica_elenco_libri());
  EXPECT_TRUE(server.richieste().empty());
  EXPECT_FALSE(fs::exists(dati() / "sessioni"));
}

TEST_F(ElencoLibri, AnyJsonValueIsStoredPrettyWithSortedKeys) {
  salva_una_chiave();
  std::string corpo;
  ServerProva server([&](const auto&) { return risposta(corpo); });
  usa_server(server.indirizzo());

  corpo = R"([{"titolo":"Il gatto","codice":"B01","data_prevista":null,"marchio":"Ferro"}])";
  ASSERT_TRUE(scarica_elenco_libri());
  EXPECT_EQ(leggi(file_elenco_libri()),
            "[\n"
            "  {\n"
            "    \"codice\": \"B01\",\n"
            "    \"data_prevista\": null,\n"
            "    \"marchio\": \"Ferro\",\n"
            "    \"titolo\": \"Il gatto\"\n"
            "  }\n"
            "]");
  corpo = R"({"z":{"b":1,"a":"è"},"a":[]})";
  ASSERT_TRUE(scarica_elenco_libri());
  EXPECT_EQ(leggi(file_elenco_libri()),
            "{\n  \"a\": [],\n  \"z\": {\n    \"a\": \"è\",\n    \"b\": 1\n  }\n}");
  corpo = " 42 ";
  ASSERT_TRUE(scarica_elenco_libri());
  EXPECT_EQ(leggi(file_elenco_libri()), "42");
  EXPECT_FALSE(fs::exists(nuovo()));

  auto r = server.richieste();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].metodo, "GET");
  EXPECT_EQ(r[0].destinazione, "/libri");
  EXPECT_EQ(r[0].intestazione("Authorization"), "Bearer chiave-libri-0123456789abcdef0123");
  EXPECT_EQ(r[0].intestazione("User-Agent"), "Velarco/0.4.7");
}

TEST_F(ElencoLibri, FailedDownloadLeavesTheOldList) {
  salva_una_chiave();
  scrivi(file_elenco_libri(), "[\"vecchio\"]");
  struct Caso {
    RispostaFinta risposta;
    std::string errore;
  };
  RispostaFinta troncata = risposta(R"([{"codice":"A"},{"codi)");
  troncata.lunghezza = 100000;
  RispostaFinta vuota = risposta("", 204);
  const Caso casi[] = {
      {risposta("[]", 500), "risposta 500 Internal Server Error"},
      {risposta("[]", 401), "risposta 401 Unauthorized"},
      {risposta("<html>"), "error decoding response body"},
      {risposta("\xEF\xBB\xBF[]"), "error decoding response body"},
      {risposta(std::string("[1]\0garbage", 11)), "error decoding response body"},
      {risposta(std::string("[1]\0", 4)), "error decoding response body"},
      {risposta("[\"\xff\"]"), "error decoding response body"},
      // Nested without end: rewriting it would overflow the stack of the thread.
      {risposta(prova::annidato(30000)), "error decoding response body"},
      {vuota, "error decoding response body"},
      {troncata, "error decoding response body"},
  };
  for (const auto& caso : casi) {
    ServerProva server([&](const auto&) { return caso.risposta; });
    usa_server(server.indirizzo());
    auto esito = scarica_elenco_libri();
    ASSERT_FALSE(esito) << caso.errore;
    EXPECT_EQ(esito.error(), caso.errore);
    EXPECT_EQ(leggi(file_elenco_libri()), "[\"vecchio\"]");
    EXPECT_FALSE(fs::exists(nuovo()));
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(prova::porta_chiusa());
  usa_server(base);
  auto esito = scarica_elenco_libri();
  ASSERT_FALSE(esito);
  EXPECT_EQ(esito.error(), "error sending request for url (" + base + "/libri)");
  EXPECT_EQ(leggi(file_elenco_libri()), "[\"vecchio\"]");
}

TEST_F(ElencoLibri, DeepestListStillStored) {
  salva_una_chiave();
  ServerProva server([](const auto&) { return risposta(prova::annidato(512)); });
  usa_server(server.indirizzo());
  ASSERT_TRUE(scarica_elenco_libri());
  EXPECT_EQ(leggi_json(file_elenco_libri()).value_or(nullptr).dump(), prova::annidato(512));
}

TEST_F(ElencoLibri, LinkPlantedAsTheTemporaryFileIsReplacedNotFollowed) {
  salva_una_chiave();
  ServerProva server([](const auto&) { return risposta("[1]"); });
  usa_server(server.indirizzo());
  const fs::path vittima = radice() / "vittima.txt";
  scrivi(vittima, "da non toccare");
  fs::create_directories(nuovo().parent_path());
  if (!prova::pianta_collegamento(vittima, nuovo()))
    GTEST_SKIP() << "no symbolic links on this system";
  ASSERT_TRUE(scarica_elenco_libri());
  EXPECT_EQ(leggi(vittima), "da non toccare");
  EXPECT_EQ(leggi(file_elenco_libri()), "[\n  1\n]");
}

TEST_F(ElencoLibri, FolderInTheWayIsAnOsError) {
  salva_una_chiave();
  ServerProva server([](const auto&) { return risposta("[]"); });
  usa_server(server.indirizzo());
  scrivi(dati() / "sessioni", "un file, non una cartella");
  auto esito = scarica_elenco_libri();
  ASSERT_FALSE(esito);
  EXPECT_NE(esito.error().find("(os error "), std::string::npos) << esito.error();
}

// A list of `quanti` books, written by hand: quicker than building it as JSON.
std::string elenco_grande(int quanti, const std::string& marchio) {
  std::string testo = "[";
  for (int i = 0; i < quanti; ++i) {
    if (i > 0) testo += ",";
    testo +=
        R"({"codice":"B)" + std::to_string(i) + R"(","titolo":"Titolo del libro numero )" +
        std::to_string(i) + R"( – àèìòù","marchio":")" + marchio +
        R"(","azienda":"Ferrodin","formato":"kindle","stato":"pubblicato","data_prevista":"2025-01-01"})";
  }
  return testo + "]";
}

TEST_F(ElencoLibri, HugeListArrivesWhole) {
  salva_una_chiave();
  const std::string corpo = elenco_grande(25000, "Grande");
  ServerProva server([&](const auto&) { return risposta(corpo); });
  usa_server(server.indirizzo());
  ASSERT_TRUE(scarica_elenco_libri());
  auto letto = nlohmann::json::parse(leggi(file_elenco_libri()));
  ASSERT_EQ(letto.size(), 25000u);
  EXPECT_EQ(letto.back()["codice"], "B24999");
}

// Overlapping downloads: the file is always one whole list, never a mix or a part.
TEST_F(ElencoLibri, ParallelDownloadsNeverLeaveAPartialFile) {
  salva_una_chiave();
  std::vector<std::string> elenchi;
  for (int i = 0; i < 4; ++i)
    elenchi.push_back(elenco_grande(2000 + 500 * i, "M" + std::to_string(i)));
  std::atomic<int> prossimo{0};
  ServerProva server([&](const auto&) { return risposta(elenchi[prossimo++ % elenchi.size()]); });
  usa_server(server.indirizzo());
  ASSERT_TRUE(scarica_elenco_libri());

  std::atomic<bool> finito{false};
  std::atomic<int> letture_cattive{0};
#ifndef _WIN32
  // Windows refuses to replace a file that a reader holds open; the reader runs here only.
  std::thread lettore([&] {
    while (!finito) {
      std::string testo = leggi(file_elenco_libri());
      auto valore = nlohmann::json::parse(testo, nullptr, false);
      if (valore.is_discarded() || !valore.is_array()) ++letture_cattive;
    }
  });
#endif
  std::vector<std::thread> scaricatori;
  std::atomic<int> falliti{0};
  for (int i = 0; i < 8; ++i) {
    scaricatori.emplace_back([&] {
      for (int k = 0; k < 3; ++k) {
        if (!scarica_elenco_libri()) ++falliti;
      }
    });
  }
  for (auto& t : scaricatori) t.join();
  finito = true;
#ifndef _WIN32
  lettore.join();
#endif
  EXPECT_EQ(falliti, 0);
  EXPECT_EQ(letture_cattive, 0);
  std::string finale = leggi(file_elenco_libri());
  bool uno_dei_quattro = false;
  for (const auto& e : elenchi) {
    if (finale == nlohmann::json::parse(e).dump(2)) uno_dei_quattro = true;
  }
  EXPECT_TRUE(uno_dei_quattro);
  EXPECT_FALSE(fs::exists(nuovo()));
}

}  // namespace
}  // namespace velarco
