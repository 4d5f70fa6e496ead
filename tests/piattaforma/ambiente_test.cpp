#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velarco::piattaforma {
namespace {

constexpr const char* NOME = "VELARCO_PROVA_AMBIENTE";

TEST(Ambiente, ValoreAssenteVuotoEUnicode) {
  prova::VariabileTemporanea v(NOME, std::nullopt);
  EXPECT_EQ(variabile(NOME), std::nullopt);

  imposta_variabile(NOME, "");
  EXPECT_EQ(variabile(NOME), std::optional<std::string>(""));  // set, though empty

  imposta_variabile(NOME, "città \xF0\x9F\x93\x9A");
  EXPECT_EQ(variabile(NOME), std::optional<std::string>("città \xF0\x9F\x93\x9A"));

  imposta_variabile(NOME, std::nullopt);
  EXPECT_EQ(variabile(NOME), std::nullopt);
}

TEST(Ambiente, ValoreLungo) {
  std::string lungo(5000, 'x');
  prova::VariabileTemporanea v(NOME, lungo);
  EXPECT_EQ(variabile(NOME), lungo);
}

#ifdef _WIN32
TEST(Ambiente, SurrogatoIsolatoNonETesto) {
  prova::VariabileTemporanea v(NOME, std::nullopt);
  const wchar_t valore[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  ASSERT_TRUE(SetEnvironmentVariableW(L"VELARCO_PROVA_AMBIENTE", valore));
  EXPECT_EQ(variabile(NOME), std::nullopt);
}
#else
TEST(Ambiente, Utf8NonValidoNonETesto) {
  prova::VariabileTemporanea v(NOME, std::nullopt);
  for (const char* valore : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    imposta_variabile(NOME, std::string(valore));
    EXPECT_EQ(variabile(NOME), std::nullopt) << valore;
  }
}
#endif

}  // namespace
}  // namespace velarco::piattaforma
