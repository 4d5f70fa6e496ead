// Placeholder until the commands land (being built now).
#include "lib/comandi.h"

namespace velarco {

std::expected<nlohmann::json, std::string> gestore_comandi(Contesto&, std::string_view nome,
                                                          const nlohmann::json&) {
  return std::unexpected("comando sconosciuto: " + std::string(nome));
}

void apri_pagina(std::string_view) {}

}  // namespace velarco
