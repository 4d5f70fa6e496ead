// The About text names the C++ library this very build was compiled with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <version>

#include "lib/comandi.h"

using testing::HasSubstr;
using testing::Not;

TEST(TestoInfo, NominaLaLibreriaCppDiQuestaBuild) {
  const std::string testo = velarco::testo_info();
#if defined(_MSVC_STL_VERSION)
  EXPECT_THAT(testo, HasSubstr("libreria standard di Microsoft Visual C++"));
  EXPECT_THAT(testo, Not(HasSubstr("libstdc++")));
#elif defined(__GLIBCXX__)
  EXPECT_THAT(testo, HasSubstr("<chrono> di libstdc++"));
  EXPECT_THAT(testo, Not(HasSubstr("Microsoft Visual C++")));
#endif
}
