// The page engine on Linux, WebKitGTK: built into the module velarco-pagina.so, which the
// program loads at the window's first show.
#include <functional>
#include <string>

#include <webkit2/webkit2.h>
#include <wx/webview.h>

#include "lib/guscio/pagina.h"

namespace velarco::guscio {

wxString indirizzo_pagina(std::string_view file) { return "app://velarco/" + wx(file); }

const char* motore_pagina() { return wxWebViewBackendWebKit; }

bool gestori_dopo_create() { return false; }

namespace {

using Ricevi = std::function<void(const std::string&)>;

void messaggio_ricevuto(WebKitUserContentManager*, WebKitJavascriptResult* risultato,
                        gpointer dati) {
  gchar* testo = jsc_value_to_string(webkit_javascript_result_get_js_value(risultato));
  (*static_cast<Ricevi*>(dati))(testo != nullptr ? testo : "");
  g_free(testo);
}

}  // namespace

// WebKit's own registration: wx's AddScriptMessageHandler then runs a script synchronously,
// which waits for the web process to start and load a blank page before the real one may.
bool ascolta_messaggi(wxWebView* vista, const std::string& gestore, Ricevi ricevi) {
  auto* nativa = static_cast<WebKitWebView*>(vista->GetNativeBackend());
  if (nativa == nullptr) return false;
  WebKitUserContentManager* contenuti = webkit_web_view_get_user_content_manager(nativa);
  g_signal_connect_data(
      contenuti, ("script-message-received::" + gestore).c_str(), G_CALLBACK(messaggio_ricevuto),
      new Ricevi(std::move(ricevi)),
      [](gpointer dati, GClosure*) { delete static_cast<Ricevi*>(dati); }, GConnectFlags(0));
  return webkit_user_content_manager_register_script_message_handler(contenuti, gestore.c_str());
}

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
