// The program: the wx application, its start-up and its end.
#pragma once

#include <expected>
#include <string>

#include "archivio/app.h"
#include "archivio/guscio.h"

namespace velarco {

// The program's entry (no arguments: it reads the process's own command line). Runs the
// event loop on this thread until "Esci"; the exit code when start-up fails.
int avvia_app();

// The setup step, on the event-loop thread once the shell is ready.
std::expected<void, std::string> prepara_app(Contesto& app, RicevitoreLavori ricevitore,
                                             bool nascosto);

}  // namespace velarco
