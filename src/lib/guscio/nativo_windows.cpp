// The shell's few calls that differ by OS, Windows side: DDE for the second launch, the
// module handle, the tray's click and balloons. The page engine is in pagina_edge.cpp
// (the shipped build) or pagina_ie.cpp (the MinGW test build).
#include <windows.h>

#include <memory>

#include <wx/msw/private.h>
#include <wx/notifmsg.h>
#include <wx/snglinst.h>
#include <wx/taskbar.h>
#include <wx/utils.h>

#include "lib/guscio/shell.h"

namespace velarco::guscio {

wxString servizio_istanza() { return "velarco-istanza-" + wxGetUserId(); }

// The page engine is linked in here: checked at start, as its web view backend.
std::expected<void, std::string> verifica_motore_pagina() {
  return motore_pagina_interno().disponibile();
}

std::expected<const MotorePagina*, std::string> carica_motore_pagina() {
  return &motore_pagina_interno();
}

// The entry is main(), not WinMain: wx must be told the module it registers its windows for.
void prepara_piattaforma() { wxSetInstance(GetModuleHandleW(nullptr)); }

const wxEventTypeTag<wxTaskBarIconEvent>& evento_clic_sinistro() { return wxEVT_TASKBAR_LEFT_UP; }

// Without a toast shortcut, Windows shows the notification as the tray icon's balloon.
void prepara_notifiche(wxTaskBarIcon* tray) { wxNotificationMessage::UseTaskBarIcon(tray); }

}  // namespace velarco::guscio

namespace velarco::guscio {

void ascolta_segnali_di_fine(void (*)(int)) {}

// The guard is a named mutex: only a live process holds it, and it answers or is hung.
std::unique_ptr<wxSingleInstanceChecker> riprendi_guardia(const wxString&) { return nullptr; }

// The running instance is not the foreground process, and Windows lets it raise its window
// only when this launch, which is, gives the foreground away first.
void cedi_primo_piano() { AllowSetForegroundWindow(ASFW_ANY); }

void casella_errore(const std::string& testo, bool) {
  MessageBoxW(nullptr, wx(testo).wc_str(), L"Velarco", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace velarco::guscio
