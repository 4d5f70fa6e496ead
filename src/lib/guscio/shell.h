// What the files of the wx shell share. Everything here runs on the event-loop thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <wx/taskbar.h>
#include <wx/string.h>

#include "archivio/guscio.h"
#include "lib/guscio/pagina.h"

class wxFrame;
class wxSingleInstanceChecker;
class wxCloseEvent;

namespace velarco::guscio {

inline constexpr std::string_view NOME_FINESTRA = "principale";
inline constexpr std::string_view GESTORE_MESSAGGI = "velarco";

// The window "principale": created hidden and centred, its page still to come (it is made at
// the first show); the error text when this system has no page engine.
std::expected<wxFrame*, std::string> crea_finestra(Contesto& app);
// The window's page view, to send replies and events to; null before the first show.
wxWindow* vista_pagina(wxFrame* finestra);

// The tray icon "kdp" with its menu; the error text when it cannot be built.
std::expected<wxTaskBarIcon*, std::string> crea_tray(Contesto& app);
// New image and tooltip of the tray icon.
void cambia_tray(wxTaskBarIcon* tray, ImmagineTray immagine, const std::string& suggerimento);

// The shell's application handle (lives as long as the process).
Contesto& contesto_shell();

// The page view inside `finestra`: the assets from memory and the bridge to the commands;
// the error text when the page engine is missing or the view cannot be created; null when
// the build runs without a page engine.
std::expected<wxWindow*, std::string> crea_vista_pagina(wxFrame* finestra, Contesto& app);
// A page view that failed after it was created: shown as a start-up failure, and the end.
void pagina_fallita(const std::string& errore);
// An error that ends start-up, where a user sees it: on stderr and in a message box.
void mostra_errore(const std::string& testo);
// Ends the program as "Esci" does: the event loop, the clean-up, the process with `codice`.
void termina_programma(int codice);

// The running shell's window and tray icon (null before they exist and after the end).
wxFrame* finestra_principale();
wxTaskBarIcon* icona_tray();

// The handlers.
void mostra_finestra(Contesto& app);
void evento_menu(Contesto& app, std::string_view id);
void evento_icona(Contesto& app, const wxTaskBarIconEvent& evento);
void evento_finestra(wxFrame* finestra, wxCloseEvent& evento);
void seconda_istanza(Contesto& app, const std::vector<std::string>& argomenti,
                     const std::string& cartella);

// Hands `nome` (payload null) to the page's listeners.
void emetti_alla_pagina(const std::string& nome);

// ---- One file per OS ------------------------------------------------------------------
// The single-instance channel's service name: a socket in a private folder here, a DDE
// service name on Windows.
wxString servizio_istanza();
// The tray event of a finished left click: its release on Windows; on GTK the status icon's
// one "activate", which wx reports as a press.
const wxEventTypeTag<wxTaskBarIconEvent>& evento_clic_sinistro();
// Whatever wx needs of this OS before it starts (the module handle on Windows).
void prepara_piattaforma();
// Whatever notifications need of the tray icon on this OS.
void prepara_notifiche(wxTaskBarIcon* tray);
// Has `gestore` called on the event-loop thread when the system asks the program to end
// (SIGTERM, SIGINT, SIGHUP here; Windows ends a session through its own window messages).
void ascolta_segnali_di_fine(void (*gestore)(int));
// A guard whose hand-over nobody answered: taken over when this OS allows it (a lock file
// left with a pid that is not ours), else null (a live instance holds a Windows mutex).
std::unique_ptr<wxSingleInstanceChecker> riprendi_guardia(const wxString& nome);
// Lets the running instance, which a second launch hands over to, take the foreground.
void cedi_primo_piano();
// A message box with an error that ends the program; `wx_avviato` tells whether wx could
// start (without a display there is none to show).
void casella_errore(const std::string& testo, bool wx_avviato);

}  // namespace velarco::guscio
