#include <uuid/uuid.h>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

std::string nuovo_uuid() {
  uuid_t u;
  ::uuid_generate_random(u);
  char testo[37];
  ::uuid_unparse_lower(u, testo);
  return testo;
}

}  // namespace velarco::piattaforma
