// The page engine of the MinGW test build, which has no WebView2 SDK: wx's IE backend. It
// tests the shell, not the page (IE runs no modern script).
#include <wx/webview.h>

#include "lib/guscio/pagina.h"
#include "piattaforma/piattaforma.h"

namespace velarco::guscio {

wxString indirizzo_pagina(std::string_view file) { return "app://velarco/" + wx(file); }

// VELARCO_MOTORE_PAGINA=nessuno leaves the window without a page: wine has no page engine
// (its IE needs Gecko), and the shell's tests run there.
const char* motore_pagina() {
  static const bool nessuno = piattaforma::variabile("VELARCO_MOTORE_PAGINA") == "nessuno";
  return nessuno ? nullptr : wxWebViewBackendIE;
}

// IE registers a scheme on its live browser object: before Create() there is none.
bool gestori_dopo_create() { return true; }

// IE enforces no script policy, so wx's own call will do.
void esegui_nella_pagina(wxWindow* vista, const std::string& script) {
  static_cast<wxWebView*>(vista)->RunScript(wx(script));
}

}  // namespace velarco::guscio
