// The shell's few calls that differ by OS: Edge WebView2 and DDE on Windows.
#include <windows.h>
#include <WebView2.h>
#include <wrl.h>

#include <wx/msw/private.h>
#include <wx/notifmsg.h>
#include <wx/taskbar.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "lib/guscio/shell.h"

namespace velarco::guscio {

wxString indirizzo_pagina(std::string_view file) { return "https://app.wxsite/" + wx(file); }

const char* motore_pagina() { return wxWebViewBackendEdge; }

void esegui_nella_pagina(wxWebView* vista, const std::string& script) {
  auto* nativa = static_cast<ICoreWebView2*>(vista->GetNativeBackend());
  if (nativa == nullptr) return;
  using Microsoft::WRL::Callback;
  nativa->ExecuteScript(wx(script).wc_str(),
                        Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
                            [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; })
                            .Get());
}

wxString servizio_istanza() { return "velarco-istanza-" + wxGetUserId(); }

// The entry is main(), not WinMain: wx must be told the module it registers its windows for.
void prepara_piattaforma() { wxSetInstance(GetModuleHandleW(nullptr)); }

// Without a toast shortcut, Windows shows the notification as the tray icon's balloon.
const wxEventTypeTag<wxTaskBarIconEvent>& evento_clic_sinistro() { return wxEVT_TASKBAR_LEFT_UP; }

void prepara_notifiche(wxTaskBarIcon* tray) { wxNotificationMessage::UseTaskBarIcon(tray); }

}  // namespace velarco::guscio
