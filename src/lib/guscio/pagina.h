// The seam between the shell and its page engine, the only code that needs wx's web view. On
// Linux the engine is the module velarco-pagina.so beside the program, loaded at the window's
// first show, so that a program started hidden maps neither wx's web view nor WebKitGTK; on
// Windows it is linked in. Everything here runs on the event-loop thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <wx/string.h>

class wxWindow;
class wxWebView;

namespace velarco::guscio {

// UTF-8 to wx and back.
inline wxString wx(std::string_view s) { return wxString::FromUTF8(s.data(), s.size()); }
inline std::string utf8(const wxString& s) {
  auto b = s.utf8_str();
  return std::string(b.data(), b.length());
}

// One asset of the page: its bytes and MIME type.
struct RisorsaPagina {
  std::string_view dati;
  std::string tipo;
};

// What the view asks of the shell.
struct ShellPagina {
  // The asset named `nome` (the address's last segment); none when it is not one of ours.
  std::function<std::optional<RisorsaPagina>(std::string_view nome)> risorsa;
  // A message that our own page sent through the script message handler `gestore`.
  std::function<void(wxWindow* vista, const std::string& messaggio)> messaggio;
  // The page itself cannot load: the window would stay blank for good.
  std::function<void(const std::string& errore)> fallita;
  std::string gestore;
  // Injected at document start: the page's invoke/listen.
  std::string script_ponte;
};

// The view's window name, by which the shell finds it in its frame.
inline constexpr const char* NOME_VISTA = "pagina";

// Bumped whenever MotorePagina changes, so that a module from another build is refused.
inline constexpr int VERSIONE_MOTORE_PAGINA = 1;

struct MotorePagina {
  int versione;
  // The error text when this system has no such web view.
  std::expected<void, std::string> (*disponibile)();
  // The page view inside `finestra`, loading the page; the error text when it cannot be
  // created; null when the build runs without a page engine.
  std::expected<wxWindow*, std::string> (*crea)(wxWindow* finestra, const ShellPagina& shell);
  // Runs a script in the page.
  void (*esegui)(wxWindow* vista, const std::string& script);
};

// The name the module's entry has (C linkage, so that dlsym finds it).
inline constexpr const char* INGRESSO_MODULO_PAGINA = "velarco_motore_pagina";
using IngressoModuloPagina = const MotorePagina* (*)();

// ---- The shell's side, one file per OS --------------------------------------------------
// At start: the error text when the page engine is missing (on Linux, when the module file
// is not beside the program; it is kept open, so that an upgrade while the program runs
// cannot hand it another build's module).
std::expected<void, std::string> verifica_motore_pagina();
// At the first show: the engine, loaded once.
std::expected<const MotorePagina*, std::string> carica_motore_pagina();

// ---- The engine's side (vista.cpp, and one file per engine) ------------------------------
// The engine linked in, or exported by the module.
const MotorePagina& motore_pagina_interno();
// The page's address under the shell's scheme (app://velarco/ on WebKitGTK,
// https://app.wxsite/ on Edge).
wxString indirizzo_pagina(std::string_view file);
// The web view backend: WebKitGTK here; on Windows Edge WebView2 (pagina_edge.cpp) or, in
// the MinGW test build, IE (pagina_ie.cpp) or none (null).
const char* motore_pagina();
// Whether the backend takes its scheme handlers only after Create() (IE) or before (the rest).
bool gestori_dopo_create();
// Hands `ricevi` each message the page sends to the script message handler `gestore`; false
// when the view cannot have one. WebKitGTK's is its own (pagina_gtk.cpp); the Windows engines
// share wx's (vista.cpp).
bool ascolta_messaggi(wxWebView* vista, const std::string& gestore,
                      std::function<void(const std::string&)> ricevi);
// Runs a script in the page with the web view's own call: the policy refuses eval, which
// wx's RunScript wraps every script in.
void esegui_nella_pagina(wxWindow* vista, const std::string& script);

// The error text of a missing page engine.
inline std::string manca_motore(std::string_view motore) {
  return "manca il motore della pagina (" + std::string(motore) + ")";
}

}  // namespace velarco::guscio
