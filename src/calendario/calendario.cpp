// Placeholder until the calendar lands (being built now).
#include "calendario/calendario.h"

namespace velarco {

void segui_calendario(Contesto& app) {
  while (app.orologio.dormi(std::chrono::seconds(30))) {
  }
}

}  // namespace velarco
