// Opening addresses and folders here: xdg-open, the desktop's own choice of program.
#include "piattaforma/apertura.h"

namespace velarco::piattaforma {

ComandoFiglio comando_apri_indirizzo(std::string_view indirizzo) {
  return ComandoFiglio{"xdg-open", {std::string(indirizzo)}, {}, std::nullopt, {}};
}

ComandoFiglio comando_apri_cartella(const std::filesystem::path& cartella) {
  return ComandoFiglio{"xdg-open", {testo_percorso(cartella)}, {}, std::nullopt, {}};
}

std::filesystem::path dispositivo_nullo() { return "/dev/null"; }

}  // namespace velarco::piattaforma
