#include <time.h>

#include "piattaforma/base_interno.h"

namespace velarco::piattaforma::interno {

// _tzset first: the C runtime otherwise keeps the zone it read at its first conversion.
bool tempo_locale(std::time_t t, std::tm& uscita) {
  ::_tzset();
  return ::localtime_s(&uscita, &t) == 0;
}

}  // namespace velarco::piattaforma::interno
