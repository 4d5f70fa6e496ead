// Opening addresses and folders here: xdg-open, the desktop's own choice of program.
#include "piattaforma/apertura.h"

namespace velarco::piattaforma {

ComandoFiglio comando_apri_indirizzo(std::string_view indirizzo) {
  return ComandoFiglio{"xdg-open", {std::string(indirizzo)}, {}, std::nullopt};
}

ComandoFiglio comando_apri_cartella(const std::filesystem::path& cartella) {
  return ComandoFiglio{"xdg-open", {testo_percorso(cartella)}, {}, std::nullopt};
}

std::expected<void, std::string> avvia_staccato(const ComandoFiglio& comando, bool) {
  // The opener's chatter is not ours to keep.
  auto nulla = FileUscita::crea("/dev/null");
  if (!nulla) return std::unexpected(nulla.error());
  auto figlio = avvia_processo(comando, *nulla);
  if (!figlio) return std::unexpected(figlio.error());
  // Dropped without waiting: reaped in the background.
  return {};
}

}  // namespace velarco::piattaforma
