// Placeholder until start-at-login lands (being built now).
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

std::expected<void, std::string> imposta_avvio_automatico(bool) {
  return std::unexpected(std::string("avvio automatico non disponibile"));
}

}  // namespace velarco::piattaforma
