// Starting an opener that lives on by itself.
#include "piattaforma/apertura.h"

namespace velarco::piattaforma {

std::expected<void, std::string> avvia_staccato(const ComandoFiglio& comando) {
  // The opener's chatter is not ours to keep.
  auto nulla = FileUscita::crea(dispositivo_nullo());
  if (!nulla) return std::unexpected(nulla.error());
  auto figlio = avvia_processo(comando, *nulla);
  if (!figlio) return std::unexpected(figlio.error());
  // Dropped without waiting: it is reaped in the background (Windows keeps no zombies).
  return {};
}

}  // namespace velarco::piattaforma
