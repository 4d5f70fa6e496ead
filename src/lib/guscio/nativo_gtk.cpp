// The shell's few calls that differ by OS: WebKitGTK and a Unix socket here.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>

#include <webkit2/webkit2.h>
#include <wx/filename.h>
#include <wx/taskbar.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "lib/guscio/shell.h"

namespace velarco::guscio {

wxString indirizzo_pagina(std::string_view file) { return "app://velarco/" + wx(file); }

const char* motore_pagina() { return wxWebViewBackendWebKit; }

bool gestori_dopo_create() { return false; }

void esegui_nella_pagina(wxWebView* vista, const std::string& script) {
  auto* nativa = static_cast<WebKitWebView*>(vista->GetNativeBackend());
  if (nativa == nullptr) return;
  webkit_web_view_evaluate_javascript(nativa, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

wxString servizio_istanza() {
  // A folder only this user can enter; the socket inside is made under umask 077 too.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  wxString base = runtime != nullptr && *runtime != '\0' ? wxString::FromUTF8(runtime)
                                                         : wxGetHomeDir();
  wxString cartella = base + "/velarco-" + wxGetUserId();
  if (!wxFileName::DirExists(cartella)) wxFileName::Mkdir(cartella, 0700, wxPATH_MKDIR_FULL);
  ::chmod(cartella.fn_str(), 0700);
  return cartella + "/istanza";
}

const wxEventTypeTag<wxTaskBarIconEvent>& evento_clic_sinistro() { return wxEVT_TASKBAR_LEFT_DOWN; }

void prepara_piattaforma() {}

void prepara_notifiche(wxTaskBarIcon*) {}

// A sign-out or shutdown ends the session's programs with SIGTERM (SIGHUP with the
// terminal, SIGINT from it); wx calls the handler from its loop, not from the signal.
void ascolta_segnali_di_fine(void (*gestore)(int)) {
  for (int segnale : {SIGTERM, SIGINT, SIGHUP}) wxTheApp->SetSignalHandler(segnale, gestore);
}

std::unique_ptr<wxSingleInstanceChecker> riprendi_guardia(const wxString& nome) {
  // wx keeps the lock file in the home folder; the pid in it is alive but not ours.
  wxRemoveFile(wxGetHomeDir() + "/" + nome);
  auto guardia = std::make_unique<wxSingleInstanceChecker>();
  if (!guardia->Create(nome) || guardia->IsAnotherRunning()) return nullptr;
  return guardia;
}

// X has no foreground lock for a launch to lift.
void cedi_primo_piano() {}

void casella_errore(const std::string& testo, bool wx_avviato) {
  if (wx_avviato) wxMessageBox(wx(testo), "Velarco", wxOK | wxICON_ERROR);
}

}  // namespace velarco::guscio
