// The page engine of the shipped Windows build: Edge WebView2 (wx's default there is IE).
#include <windows.h>
#include <WebView2.h>
#include <wrl.h>

#include <wx/webview.h>

#include "lib/guscio/pagina.h"

namespace velarco::guscio {

wxString indirizzo_pagina(std::string_view file) { return "https://app.wxsite/" + wx(file); }

const char* motore_pagina() { return wxWebViewBackendEdge; }

bool gestori_dopo_create() { return false; }

void esegui_nella_pagina(wxWindow* vista, const std::string& script) {
  auto* nativa = static_cast<ICoreWebView2*>(static_cast<wxWebView*>(vista)->GetNativeBackend());
  if (nativa == nullptr) return;
  using Microsoft::WRL::Callback;
  nativa->ExecuteScript(wx(script).wc_str(),
                        Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
                            [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; })
                            .Get());
}

}  // namespace velarco::guscio
