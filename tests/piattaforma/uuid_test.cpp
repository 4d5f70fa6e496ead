#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {
namespace {

TEST(Uuid, Versione4MinuscoloConTrattini) {
  // Version nibble 4, variant bits 10xx.
  const std::regex forma("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> visti;
  for (int i = 0; i < 500; ++i) {
    std::string u = nuovo_uuid();
    ASSERT_TRUE(std::regex_match(u, forma)) << u;
    visti.insert(u);
  }
  EXPECT_EQ(visti.size(), 500u);
}

}  // namespace
}  // namespace velarco::piattaforma
