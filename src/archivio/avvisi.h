// Telling the publisher: desktop notifications, the tray icon, the window's refresh event.
#pragma once

#include <string>

#include "archivio/guscio.h"

namespace velarco {

inline constexpr const char* EVENTO_AGGIORNATO = "kdp-aggiornato";

// A desktop notification with this title and body; nothing at all in test mode
// (VELARCO_DATI set). Never fails towards the caller.
void notifica(Contesto& app, const std::string& titolo, const std::string& corpo);

// Tray image and tooltip from the number of waiting items, then the window event
// "kdp-aggiornato" (always, even when the tray icon does not exist yet).
// Takes BLOCCO_STATO: never call it while holding that lock or a lock of App.
void aggiorna_interfaccia(Contesto& app);

}  // namespace velarco
