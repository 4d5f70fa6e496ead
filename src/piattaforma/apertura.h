// Handing an address or a folder to the desktop: the program that opens it and a start that
// is not waited for. Kept apart from piattaforma.h: only the window's commands need it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

// Windows: rundll32 url.dll,FileProtocolHandler <address>; here: xdg-open <address>.
ComandoFiglio comando_apri_indirizzo(std::string_view indirizzo);
// Windows: explorer <folder>; here: xdg-open <folder>.
ComandoFiglio comando_apri_cartella(const std::filesystem::path& cartella);

// Starts the program, neither waited for nor given our standard streams; Windows: without a
// window when `senza_finestra`, else with the default creation flags. Failure: the system's
// error text.
std::expected<void, std::string> avvia_staccato(const ComandoFiglio& comando, bool senza_finestra);

}  // namespace velarco::piattaforma
