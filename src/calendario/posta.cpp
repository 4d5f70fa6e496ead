// Placeholder until the mail poller lands (being built now).
#include "calendario/posta.h"

namespace velarco {

void sorveglia_posta(Contesto& app) {
  while (app.orologio.dormi(std::chrono::seconds(30))) {
  }
}

}  // namespace velarco
