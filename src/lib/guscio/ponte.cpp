// The page bridge: the assets served from memory under the shell's own scheme, the global
// invoke/listen injected at document start, calls in through the script message handler
// to gestore_comandi, replies and events out through the web view's native script call.
#include <cstdio>
#include <memory>
#include <string>

#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/mstream.h>
#include <wx/webview.h>

#include "incorporati/pagina.h"
#include "incorporati/pagina_hash.h"
#include "lib/avvio.h"
#include "lib/comandi.h"
#include "lib/guscio/shell.h"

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
  GestorePagina()
      : wxWebViewHandler("app"),
        indice_(pagina_con_politica(dati("index.html"), HASH_APP_JS)) {}

  wxFSFile* GetFile(const wxString& uri) override {
    const std::string nome = nome_asset(uri);
    std::string_view corpo = nome == "index.html" ? std::string_view(indice_) : dati(nome);
    if (corpo.data() == nullptr) return nullptr;  // not one of ours: WebKit answers 404
    return new wxFSFile(new wxMemoryInputStream(corpo.data(), corpo.size()), uri,
                        wx(tipo_mime(nome)), wxString(), wxDateTime::Now());
  }

 private:
  static std::string_view dati(std::string_view nome) {
    for (const auto& f : incorporati::pagina()) {
      if (f.nome == nome) return f.dati;
    }
    return {};
  }
  const std::string indice_;
};

bool indirizzo_nostro(const wxString& url) { return url.StartsWith(indirizzo_pagina("")); }

void ricevi_messaggio(Contesto& app, wxWebView* vista, const wxWebViewEvent& evento) {
  // Only our own page may call the commands.
  if (!indirizzo_nostro(vista->GetCurrentURL())) return;
  auto chiamata = leggi_chiamata(utf8(evento.GetString()));
  if (!chiamata) {
    std::fprintf(stderr, "velarco: %s\n", chiamata.error().errore.c_str());
    if (chiamata.error().id > 0) {
      esegui_nella_pagina(
          vista, script_risposta(chiamata.error().id, std::unexpected(chiamata.error().errore)));
    }
    return;
  }
  auto risposta = gestore_comandi(app, chiamata->comando, chiamata->argomenti);
  esegui_nella_pagina(vista, script_risposta(chiamata->id, risposta));
}

}  // namespace

std::expected<wxWebView*, std::string> crea_vista_pagina(wxFrame* finestra, Contesto& app) {
  if (motore_pagina() == nullptr) return nullptr;  // a build for tests without a page engine
  const std::string motore = motore_pagina();
  if (!wxWebView::IsBackendAvailable(motore)) {
    return std::unexpected("manca il motore della pagina (" + motore + ")");
  }
  wxWebView* vista = wxWebView::New(motore);
  if (vista == nullptr) return std::unexpected("manca il motore della pagina (" + motore + ")");
  auto gestore = wxSharedPtr<wxWebViewHandler>(new GestorePagina());
  if (!gestori_dopo_create()) vista->RegisterHandler(gestore);
  if (!vista->Create(finestra, wxID_ANY, wxString::FromAscii("about:blank"))) {
    delete vista;
    return std::unexpected("il motore della pagina (" + motore + ") non parte");
  }
  if (gestori_dopo_create()) vista->RegisterHandler(gestore);
  vista->EnableContextMenu(false);
  if (!vista->AddScriptMessageHandler(wx(GESTORE_MESSAGGI))) {
    std::fprintf(stderr, "velarco: the page cannot reach the program (no script message handler)\n");
  }
  if (!vista->AddUserScript(wx(script_ponte(GESTORE_MESSAGGI)))) {
    std::fprintf(stderr, "velarco: the page bridge could not be injected\n");
  }
  vista->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED,
              [&app, vista](wxWebViewEvent& e) { ricevi_messaggio(app, vista, e); });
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
  vista->Bind(wxEVT_WEBVIEW_ERROR, [motore, caricata](wxWebViewEvent& e) {
    if (*caricata || e.GetURL() != indirizzo_pagina("index.html") ||
        e.GetInt() == wxWEBVIEW_NAV_ERR_USER_CANCELLED)
      return;
    std::string perche = utf8(e.GetString());
    pagina_fallita("la pagina non si carica nel motore " + motore + (perche.empty() ? "" : " (" + perche + ")"));
  });
  vista->LoadURL(indirizzo_pagina("index.html"));
  return vista;
}

void emetti_alla_pagina(const std::string& nome) {
  if (wxWebView* vista = vista_pagina(finestra_principale())) {
    esegui_nella_pagina(vista, script_evento(nome));
  }
}

}  // namespace velarco::guscio
