// The account list from the dashboard project's profili.json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archivio/stato.h"
#include "lavori/profili.h"
#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;

class CaricaProfili : public prova::ConDatiTemporanei {
 protected:
  CaricaProfili() {
    modifica_stato(
        [&](Stato& s) { s.impostazioni.cartella = piattaforma::testo_percorso(progetto); });
  }
  void profili(const std::string& testo) {
    prova::scrivi(progetto / "orlide" / "profili.json", testo);
  }
  fs::path progetto = radice() / "progetto";
};

TEST_F(CaricaProfili, OrdineDeiNomiEMembriScartati) {
  // File order _nota, B, A, then members that do not count.
  profili(R"({
    "_nota": {"deviceId": "n", "browser": "n"},
    "B": {"browser": "chrome-b", "file": "bi", "altro": [1, 2]},
    "A": {"deviceId": "dev-a", "file": "a", "console": "https://ads/a", "browser": "chrome-a"},
    "vuoti": {"deviceId": "", "browser": ""},
    "numero": {"deviceId": 7},
    "lista": ["deviceId"],
    "oggetto vuoto": {},
    "solo browser": {"deviceId": "", "browser": "b2", "file": 3},
    "Zeta": {"deviceId": "z"},
    "alfa": {"deviceId": "al"}
  })");
  std::vector<Profilo> attesi = {
      {"A", "a", "dev-a", "https://ads/a", "chrome-a"},
      {"B", "bi", "", "", "chrome-b"},
      {"Zeta", "", "z", "", ""},  // bytes: upper case before lower case
      {"alfa", "", "al", "", ""},
      {"solo browser", "", "", "", "b2"},  // a number as "file" reads as empty
  };
  EXPECT_EQ(carica_profili(), attesi);
}

TEST_F(CaricaProfili, FileInutilizzabile) {
  EXPECT_TRUE(carica_profili().empty());  // missing
  ASSERT_TRUE(leggi_profili().has_value());
  EXPECT_TRUE(leggi_profili()->empty());
  for (const char* testo : {"[{\"deviceId\": \"x\"}]", "null", "\"testo\"", "{rotto", "",
                            "\xEF\xBB\xBF{}", "{\"A\": {\"deviceId\": \"x\"},}"}) {
    profili(testo);
    EXPECT_TRUE(carica_profili().empty()) << testo;
    // There but unreadable: an error that names the file.
    auto letti = leggi_profili();
    ASSERT_FALSE(letti) << testo;
    EXPECT_THAT(letti.error(), testing::StartsWith("profili.json non si legge (")) << testo;
  }
  profili("{}");
  EXPECT_EQ(leggi_profili(), std::vector<Profilo>{});
}

}  // namespace
}  // namespace velarco
