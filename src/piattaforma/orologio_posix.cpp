#include <time.h>

#include "piattaforma/base_interno.h"

namespace velarco::piattaforma::interno {

// tzset first: localtime_r alone reads the zone only once per process, and the program runs
// for weeks (the user may move, or change the system's zone).
bool tempo_locale(std::time_t t, std::tm& uscita) {
  ::tzset();
  return ::localtime_r(&t, &uscita) != nullptr;
}

}  // namespace velarco::piattaforma::interno
