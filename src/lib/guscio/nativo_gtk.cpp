// The shell's few calls that differ by OS: WebKitGTK and a Unix socket here.
#include <sys/stat.h>

#include <cstdlib>

#include <webkit2/webkit2.h>
#include <wx/filename.h>
#include <wx/taskbar.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "lib/guscio/shell.h"

namespace velarco::guscio {

wxString indirizzo_pagina(std::string_view file) { return "app://velarco/" + wx(file); }

const char* motore_pagina() { return wxWebViewBackendWebKit; }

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

}  // namespace velarco::guscio
