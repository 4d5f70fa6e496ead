// Placeholder until the publication lands (being built now).
#include "lavori/pubblica.h"

namespace velarco {

void pubblica_libri(Contesto&, const std::string&) {}

}  // namespace velarco
