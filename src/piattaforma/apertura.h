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

// The null device: /dev/null here, NUL on Windows.
std::filesystem::path dispositivo_nullo();

// Starts the program without a window and with its output into the null device; it is not
// waited for and its handles are released. Failure: the system's error text.
std::expected<void, std::string> avvia_staccato(const ComandoFiglio& comando);

}  // namespace velarco::piattaforma
