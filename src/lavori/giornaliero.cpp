// Placeholder until the daily check lands (being built now).
#include "lavori/giornaliero.h"

namespace velarco {

void esegui_controllo_giornaliero(Contesto&) {}

}  // namespace velarco
