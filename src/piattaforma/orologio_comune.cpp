#include <algorithm>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace ch = std::chrono;

std::int64_t adesso_ms() {
  return ch::duration_cast<ch::milliseconds>(ch::system_clock::now().time_since_epoch()).count();
}

// Date, weekday and time of day all come from the one conversion of one instant, so they
// can never straddle midnight.
OraLocale ora_locale_di(std::int64_t ms_unix) {
  std::int64_t s = ms_unix / 1000;
  if (ms_unix % 1000 < 0) --s;  // floor, for instants before 1970
  std::tm tm{};
  if (interno::tempo_locale(static_cast<std::time_t>(s), tm)) {
    ch::year_month_day data{ch::year{tm.tm_year + 1900},
                            ch::month{static_cast<unsigned>(tm.tm_mon + 1)},
                            ch::day{static_cast<unsigned>(tm.tm_mday)}};
    // A leap second (tm_sec 60) is kept inside its day.
    std::int32_t secondi = tm.tm_hour * 3600 + tm.tm_min * 60 + std::min(tm.tm_sec, 59);
    return {data, ch::weekday{static_cast<unsigned>(tm.tm_wday)}, secondi};
  }
  // No local time for this instant (out of the system's range): UTC.
  ch::sys_seconds t{ch::seconds{s}};
  ch::sys_days giorno = ch::floor<ch::days>(t);
  return {ch::year_month_day{giorno}, ch::weekday{giorno},
          static_cast<std::int32_t>((t - giorno).count())};
}

OraLocale ora_locale() { return ora_locale_di(adesso_ms()); }

}  // namespace velarco::piattaforma
