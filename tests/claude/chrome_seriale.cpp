// Pairing a Chrome device in Claude Code's .claude.json. Serial: on Windows the user's
// profile folder cannot be moved, so the tests work on the real file and put it back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claude/chrome.h"
#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velarco {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using testing::HasSubstr;

class AbbinaChrome : public testing::Test {
 protected:
  void SetUp() override {
    auto profilo = pf::cartella_nota(pf::CartellaNota::Profilo);
    ASSERT_TRUE(profilo);
    file = *profilo / ".claude.json";
    temporaneo = *profilo / ".claude.json.velarco";
    fs::create_directories(*profilo);
    if (fs::exists(file)) {
      copia = prova::leggi(file);
      fs::remove(file);
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(temporaneo, ec);
    fs::remove(file, ec);
    if (copia) prova::scrivi(file, *copia);
  }
  std::string contenuto() { return prova::leggi(file); }

  prova::CartellaTemporanea casa;
  prova::VariabileTemporanea home{"HOME", pf::testo_percorso(casa.percorso())};
  fs::path file, temporaneo;
  std::optional<std::string> copia;
};

TEST_F(AbbinaChrome, AggiungeLAbbinamentoEOrdinaIlResto) {
  prova::scrivi(file, R"({"zeta": 1, "alfa": {"z": true, "a": [3, 1]}, "numStartups": 4})");
  auto r = abbina_chrome("0f8b6a4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(contenuto(), R"({
  "alfa": {
    "a": [
      3,
      1
    ],
    "z": true
  },
  "chromeExtension": {
    "pairedDeviceId": "0f8b6a4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b",
    "pairedDeviceName": "Velarco 0f8b6a4e"
  },
  "numStartups": 4,
  "zeta": 1
})");
  EXPECT_FALSE(fs::exists(temporaneo));

  // Twice with another id: the first one comes back.
  auto secondo = abbina_chrome("altro");
  ASSERT_TRUE(secondo);
  EXPECT_EQ(*secondo, "0f8b6a4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(nlohmann::json::parse(contenuto())["chromeExtension"]["pairedDeviceId"], "altro");
}

TEST_F(AbbinaChrome, GiaAbbinatoNonToccaIlFile) {
  const std::string testo =
      "{ \"z\":1,\n \"chromeExtension\": {\"pairedDeviceId\": \"dev-1\", \"x\": 2} }\n";
  prova::scrivi(file, testo);
  auto r = abbina_chrome("dev-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "dev-1");
  EXPECT_EQ(contenuto(), testo);
}

TEST_F(AbbinaChrome, SostituisceChromeExtensionIntero) {
  struct Caso {
    std::string documento;
    std::optional<std::string> precedente;
  } casi[] = {
      {R"({"chromeExtension": {"pairedDeviceId": 42, "pairedDeviceName": "x", "altro": 1}})",
       std::nullopt},
      {R"({"chromeExtension": {"pairedDeviceId": "vecchio", "extra": {"a": 1}}})", "vecchio"},
      {R"({"chromeExtension": "testo"})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.documento);
    prova::scrivi(file, c.documento);
    auto r = abbina_chrome("nuovo");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.precedente);
    EXPECT_EQ(
        nlohmann::json::parse(contenuto()),
        nlohmann::json::parse(
            R"({"chromeExtension": {"pairedDeviceId": "nuovo", "pairedDeviceName": "Velarco nuovo"}})"));
  }
}

TEST_F(AbbinaChrome, EtichettaTagliataAlConfineDiUnCarattere) {
  struct Caso {
    std::string id, etichetta;
  } casi[] = {
      {"abc", "Velarco abc"},
      {"abcdefgh", "Velarco abcdefgh"},
      {"abcdefghi", "Velarco abcdefgh"},
      {"abcdef€x", "Velarco abcdef"},   // bytes 7-9 are one character
      {"abcdefg€", "Velarco abcdefg"},  // bytes 8-10
      {"abcde€xy", "Velarco abcde€"},   // bytes 6-8 end at the cut
      {"😀😀😀", "Velarco 😀😀"},
  };
  for (const auto& c : casi) {
    prova::scrivi(file, "{}");
    ASSERT_TRUE(abbina_chrome(c.id));
    EXPECT_EQ(nlohmann::json::parse(contenuto())["chromeExtension"]["pairedDeviceName"],
              c.etichetta)
        << c.id;
  }
}

TEST_F(AbbinaChrome, ErroriLascianoIlFileComEra) {
  auto manca = abbina_chrome("x");
  ASSERT_FALSE(manca);
  EXPECT_THAT(manca.error(), HasSubstr("(os error "));
  EXPECT_FALSE(fs::exists(file));  // nothing is created

  // A NUL or a byte-order mark: not JSON, even with a valid document before or after it.
  for (std::string testo :
       {std::string("{\"a\": }"), std::string("[1, 2]"), std::string("\"testo\""), std::string("3"),
        std::string("{}\0garbage", 10), std::string("{\"chromeExtension\": {}}\0", 24),
        std::string("\xEF\xBB\xBF{}")}) {
    SCOPED_TRACE(testo);
    prova::scrivi(file, testo);
    auto r = abbina_chrome("x");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(contenuto(), testo);
  }
  prova::scrivi(file, "{\n  \"a\": }");
  EXPECT_THAT(abbina_chrome("x").error(), HasSubstr("line 2, column"));
  prova::scrivi(file, std::string("{\n  \"a\": 1}\n\0", 13));
  auto nul = abbina_chrome("x");
  ASSERT_FALSE(nul);
  EXPECT_THAT(nul.error(), HasSubstr("NUL byte in JSON at line 3, column 1"));

  // The temporary file cannot be written.
  prova::scrivi(file, "{}");
  fs::create_directories(temporaneo);
  auto r = abbina_chrome("x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("(os error "));
  EXPECT_EQ(contenuto(), "{}");
}

// Outside data that cannot be paired: a document nested without end, an id that is not
// UTF-8 (it would reach Claude changed). An error each, never a crash, and the file as it was.
TEST_F(AbbinaChrome, DocumentoTroppoProfondoOIdNonUtf8) {
  const std::string profondo = R"({"a":)" + prova::annidato(30000) + "}";
  prova::scrivi(file, profondo);
  auto r = abbina_chrome("x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("nested"));
  EXPECT_EQ(contenuto(), profondo);

  prova::scrivi(file, "{}");
  auto id = abbina_chrome("disp-\xFF");
  EXPECT_EQ(id, std::unexpected(std::string("un testo non è UTF-8 valido")));
  EXPECT_EQ(contenuto(), "{}");
}

// A link planted under the temporary name is replaced, never written through.
TEST_F(AbbinaChrome, CollegamentoAlPostoDelTemporaneo) {
  const fs::path vittima = casa.percorso() / "vittima.txt";
  prova::scrivi(vittima, "da non toccare");
  prova::scrivi(file, "{}");
  if (!prova::pianta_collegamento(vittima, temporaneo))
    GTEST_SKIP() << "no symbolic links on this system";
  ASSERT_TRUE(abbina_chrome("dispositivo"));
  EXPECT_EQ(prova::leggi(vittima), "da non toccare");
  EXPECT_THAT(contenuto(), HasSubstr("dispositivo"));
}

#ifdef _WIN32
// Held open by another program without delete sharing, the file cannot be replaced.
TEST_F(AbbinaChrome, RinominaFallitaLasciaIlFileComEra) {
  const std::string prima = "{\"b\": 1, \"a\": 2}";
  prova::scrivi(file, prima);
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto r = abbina_chrome("dispositivo");
  CloseHandle(h);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("(os error "));
  EXPECT_EQ(contenuto(), prima);
}
#endif

}  // namespace
}  // namespace velarco
