// The page view, the engine's side of the seam: wx's web view with the shell's scheme handler,
// the script message handler and the bridge injected at document start. What is served and
// what a message does is the shell's (ponte.cpp).
#include <cstdio>
#include <memory>
#include <string>

#include <wx/filesys.h>
#include <wx/mstream.h>
#include <wx/webview.h>

#include "lib/guscio/pagina.h"

namespace velarco::guscio {

namespace {

// The name of the asset an address asks for: its last segment, without query or fragment.
std::string nome_asset(const wxString& uri) {
  std::string u = utf8(uri);
  if (auto fine = u.find_first_of("?#"); fine != std::string::npos) u.resize(fine);
  auto barra = u.find_last_of("/:");
  std::string nome = barra == std::string::npos ? u : u.substr(barra + 1);
  return nome.empty() ? "index.html" : nome;
}

class GestorePagina : public wxWebViewHandler {
 public:
  explicit GestorePagina(const ShellPagina& shell) : wxWebViewHandler("app"), shell_(shell) {}

  wxFSFile* GetFile(const wxString& uri) override {
    auto r = shell_.risorsa(nome_asset(uri));
    if (!r) return nullptr;  // not one of ours: WebKit answers 404
    return new wxFSFile(new wxMemoryInputStream(r->dati.data(), r->dati.size()), uri, wx(r->tipo),
                        wxString(), wxDateTime::Now());
  }

 private:
  ShellPagina shell_;
};

bool indirizzo_nostro(const wxString& url) { return url.StartsWith(indirizzo_pagina("")); }

std::expected<void, std::string> disponibile() {
  if (motore_pagina() != nullptr && !wxWebView::IsBackendAvailable(motore_pagina())) {
    return std::unexpected(manca_motore(motore_pagina()));
  }
  return {};
}

std::expected<wxWindow*, std::string> crea(wxWindow* finestra, const ShellPagina& shell) {
  if (motore_pagina() == nullptr) return nullptr;  // a build for tests without a page engine
  const std::string motore = motore_pagina();
  if (!wxWebView::IsBackendAvailable(motore)) return std::unexpected(manca_motore(motore));
  wxWebView* vista = wxWebView::New(motore);
  if (vista == nullptr) return std::unexpected(manca_motore(motore));
  auto gestore = wxSharedPtr<wxWebViewHandler>(new GestorePagina(shell));
  if (!gestori_dopo_create()) vista->RegisterHandler(gestore);
  // WebKit loads the page itself from the start: a blank one first would cost a navigation at
  // the first show. The script and the handler below still reach the web process before its
  // document starts: they are queued to it before this loop can answer the page's request.
  const bool subito = motore == wxWebViewBackendWebKit;
  const wxString primo = subito ? indirizzo_pagina("index.html") : wxString("about:blank");
  if (!vista->Create(finestra, wxID_ANY, primo, wxDefaultPosition, wxDefaultSize, 0, NOME_VISTA)) {
    delete vista;
    return std::unexpected("il motore della pagina (" + motore + ") non parte");
  }
  if (gestori_dopo_create()) vista->RegisterHandler(gestore);
  vista->EnableContextMenu(false);
  const bool ascolta = ascolta_messaggi(
      vista, shell.gestore, [messaggio = shell.messaggio, vista](const std::string& testo) {
        // Only our own page may call the commands.
        if (indirizzo_nostro(vista->GetCurrentURL())) messaggio(vista, testo);
      });
  if (!ascolta) {
    std::fprintf(stderr,
                 "velarco: the page cannot reach the program (no script message handler)\n");
  }
  if (!vista->AddUserScript(wx(shell.script_ponte))) {
    std::fprintf(stderr, "velarco: the page bridge could not be injected\n");
  }
  // The view shows our page only: links elsewhere never load in it.
  vista->Bind(wxEVT_WEBVIEW_NAVIGATING, [](wxWebViewEvent& e) {
    if (!indirizzo_nostro(e.GetURL()) && e.GetURL() != "about:blank") e.Veto();
  });
  vista->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent&) {});
  // The page itself cannot load: the window would stay blank for good.
  auto caricata = std::make_shared<bool>(false);
  vista->Bind(wxEVT_WEBVIEW_LOADED, [caricata](wxWebViewEvent& e) {
    if (e.GetURL() == indirizzo_pagina("index.html")) *caricata = true;
    e.Skip();
  });
  vista->Bind(wxEVT_WEBVIEW_ERROR, [motore, caricata, fallita = shell.fallita](wxWebViewEvent& e) {
    if (*caricata || e.GetURL() != indirizzo_pagina("index.html") ||
        e.GetInt() == wxWEBVIEW_NAV_ERR_USER_CANCELLED)
      return;
    std::string perche = utf8(e.GetString());
    fallita("la pagina non si carica nel motore " + motore +
            (perche.empty() ? "" : " (" + perche + ")"));
  });
  if (!subito) vista->LoadURL(indirizzo_pagina("index.html"));
  return vista;
}

}  // namespace

#ifdef _WIN32
bool ascolta_messaggi(wxWebView* vista, const std::string& gestore,
                      std::function<void(const std::string&)> ricevi) {
  if (!vista->AddScriptMessageHandler(wx(gestore))) return false;
  vista->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED,
              [ricevi = std::move(ricevi)](wxWebViewEvent& e) { ricevi(utf8(e.GetString())); });
  return true;
}
#endif

const MotorePagina& motore_pagina_interno() {
  static const MotorePagina motore{VERSIONE_MOTORE_PAGINA, disponibile, crea, esegui_nella_pagina};
  return motore;
}

}  // namespace velarco::guscio
