// Telling the publisher: desktop notifications, the tray icon, the window's refresh event.
#pragma once

#include <filesystem>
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

// From now on, the first failed save of each outage of the state file is a notification
// naming the data folder and the system's reason, and the end of an outage sends the
// e-mails set aside to the worker again. For the whole process (the setup step).
void segui_salvataggi(const Contesto& app);

// The notification of a failed save.
inline constexpr const char* TITOLO_SALVATAGGIO = "Velarco non riesce a salvare";
std::string corpo_avviso_salvataggio(const std::filesystem::path& cartella,
                                     const std::string& motivo);

}  // namespace velarco
