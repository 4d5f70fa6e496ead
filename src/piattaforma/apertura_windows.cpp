// Opening addresses and folders on Windows: rundll32's URL handler and Explorer.
#include "piattaforma/apertura.h"

namespace velarco::piattaforma {

ComandoFiglio comando_apri_indirizzo(std::string_view indirizzo) {
  return ComandoFiglio{"rundll32", {"url.dll,FileProtocolHandler", std::string(indirizzo)}, {},
                       std::nullopt, {}};
}

ComandoFiglio comando_apri_cartella(const std::filesystem::path& cartella) {
  return ComandoFiglio{"explorer", {testo_percorso(cartella)}, {}, std::nullopt, {}};
}

std::filesystem::path dispositivo_nullo() { return L"NUL"; }

}  // namespace velarco::piattaforma
