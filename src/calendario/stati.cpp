// Placeholder until the sender lands (being built now).
#include "calendario/stati.h"

namespace velarco {

void consegna_stati_libri(Contesto& app) {
  while (app.orologio.dormi(std::chrono::seconds(20))) {
  }
}

}  // namespace velarco
