#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco::piattaforma {
namespace {

namespace ch = std::chrono;

bool uguali(const OraLocale& a, const OraLocale& b) {
  return a.data == b.data && a.giorno == b.giorno && a.secondi == b.secondi;
}

// Date, weekday and seconds of one reading belong together.
void coerente(const OraLocale& o) {
  ASSERT_TRUE(o.data.ok());
  EXPECT_EQ(o.giorno, ch::weekday{ch::sys_days{o.data}});
  EXPECT_GE(o.secondi, 0);
  EXPECT_LT(o.secondi, 86400);
}

TEST(Orologio, UnaLetturaSola) {
  std::int64_t prima = adesso_ms();
  OraLocale o = ora_locale();
  std::int64_t dopo = adesso_ms();
  coerente(o);
  EXPECT_TRUE(uguali(o, ora_locale_di(prima)) || uguali(o, ora_locale_di(dopo)));

  // The UTC clock agrees with the system's.
  auto sistema =
      ch::duration_cast<ch::milliseconds>(ch::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(sistema - adesso_ms()), 5000);
}

TEST(Orologio, IstantiQualsiasi) {
  for (std::int64_t ms : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1'700'000'000'123},
                          std::int64_t{4'102'444'800'000}, std::int64_t{951'782'400'000}}) {
    SCOPED_TRACE(ms);
    coerente(ora_locale_di(ms));
  }
}

TEST(Orologio, OraLocaleInUtc) {
  // The zone is read again at each reading: a change while the program runs counts.
  prova::VariabileTemporanea utc("TZ", "UTC0");
  struct Caso {
    std::int64_t ms;
    ch::year_month_day data;
    ch::weekday giorno;
    std::int32_t secondi;
  };
  using namespace std::chrono_literals;
  for (const Caso& c : {
           Caso{0, 1970y / 1 / 1, ch::Thursday, 0},
           Caso{86'399'999, 1970y / 1 / 1, ch::Thursday, 86'399},
           Caso{-1, 1969y / 12 / 31, ch::Wednesday, 86'399},
           Caso{1'704'585'600'000, 2024y / 1 / 7, ch::Sunday, 0},  // a Sunday, midnight
           Caso{1'709'164'800'000 + 5'400'500, 2024y / 2 / 29, ch::Thursday, 5'400},
       }) {
    SCOPED_TRACE(c.ms);
    OraLocale o = ora_locale_di(c.ms);
    EXPECT_EQ(o.data, c.data);
    EXPECT_EQ(o.giorno, c.giorno);
    EXPECT_EQ(o.secondi, c.secondi);
  }
}

#ifndef _WIN32  // the Windows runtime's TZ has no rules for summer time
TEST(Orologio, OraLocaleConOraLegale) {
  prova::VariabileTemporanea roma("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  using namespace std::chrono_literals;
  // 2024-03-31 00:30 UTC is 01:30 CET; an hour later the clocks have jumped to 03:30 CEST.
  OraLocale prima = ora_locale_di(1'711'845'000'000);
  EXPECT_EQ(prima.data, 2024y / 3 / 31);
  EXPECT_EQ(prima.giorno, ch::Sunday);
  EXPECT_EQ(prima.secondi, 5'400);
  OraLocale dopo = ora_locale_di(1'711'845'000'000 + 3'600'000);
  EXPECT_EQ(dopo.secondi, 3 * 3600 + 1800);
  // 23:30 UTC on Saturday is already Sunday here.
  OraLocale notte = ora_locale_di(1'711'841'400'000);
  EXPECT_EQ(notte.data, 2024y / 3 / 31);
  EXPECT_EQ(notte.giorno, ch::Sunday);
  EXPECT_EQ(notte.secondi, 1800);
}
#endif

}  // namespace
}  // namespace velarco::piattaforma
