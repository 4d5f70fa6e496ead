// The page engine on Linux, WebKitGTK: built into the module velarco-pagina.so, which the
// program loads at the window's first show.
#include <webkit2/webkit2.h>
#include <wx/webview.h>

#include "lib/guscio/pagina.h"

namespace velarco::guscio {

wxString indirizzo_pagina(std::string_view file) { return "app://velarco/" + wx(file); }

const char* motore_pagina() { return wxWebViewBackendWebKit; }

bool gestori_dopo_create() { return false; }

void esegui_nella_pagina(wxWindow* vista, const std::string& script) {
  auto* nativa = static_cast<WebKitWebView*>(static_cast<wxWebView*>(vista)->GetNativeBackend());
  if (nativa == nullptr) return;
  webkit_web_view_evaluate_javascript(nativa, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velarco::guscio

extern "C" __attribute__((visibility("default"))) const velarco::guscio::MotorePagina*
velarco_motore_pagina() {
  return &velarco::guscio::motore_pagina_interno();
}
