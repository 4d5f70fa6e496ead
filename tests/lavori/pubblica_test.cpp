// The Saturday list as the publication and the publication plan read it.
#include <gtest/gtest.h>

#include "lavori/elenco_pubblica.h"

namespace velarco {
namespace {

using nlohmann::json;

// Reading never fails, it only falls back. An empty approval stays empty, while a missing or
// non-text one gets the default. In the last case four entries give four books: bad fields, and
// even the bare "B2", become empty values instead of being dropped.
TEST(ElencoPubblica, LetturaIndulgente) {
  struct Caso {
    const char* nome;
    json valore;
    ElencoPubblica atteso;
  } casi[] = {
      {"non un oggetto", json::array({{{"codice", "A1"}}}), {}},
      {"senza libri", {{"approvazione", "sì"}}, {"sì", {}}},
      {"libri non una lista", {{"libri", {{"codice", "A1"}}}}, {}},
      {"approvazione vuota", {{"approvazione", ""}, {"libri", json::array()}}, {"", {}}},
      {"approvazione non un testo", {{"approvazione", 1}, {"libri", json::array()}}, {}},
      {"libri di ogni tipo",
       {{"libri",
         {{{"codice", "A1"}, {"titolo", "Uno"}, {"azienda", " Alfa "}, {"altro", true}},
          {{"codice", 7}, {"titolo", nullptr}},
          "B2",
          json::object()}}},
       {std::string(APPROVAZIONE_PREDEFINITA), {{"A1", "Uno", " Alfa "}, {}, {}, {}}}},
  };
  for (const auto& c : casi) EXPECT_EQ(elenco_pubblica_da_json(c.valore), c.atteso) << c.nome;
}

// Reading keeps " Alfa " as it was and the trimming happens here, including the no-break space
// U+00A0. A blank name gives the same result as a missing one, so callers have a single case to
// handle.
TEST(ElencoPubblica, AziendaRifilata) {
  EXPECT_EQ(azienda_del_libro({"A1", "Uno", "\u00a0Alfa\t"}), "Alfa");
  EXPECT_EQ(azienda_del_libro({"A1", "Uno", "  "}), std::nullopt);
  EXPECT_EQ(azienda_del_libro({"A1", "Uno", std::nullopt}), std::nullopt);
}

}  // namespace
}  // namespace velarco
