// The page bridge, the shell's side: the assets served from memory under the shell's own
// scheme, the global invoke/listen injected at document start, calls in through the script
// message handler to gestore_comandi, replies and events out through the engine's native
// script call. The view itself is the page engine's (pagina.h).
#include <cstdio>
#include <string>

#include <wx/frame.h>

#include "incorporati/pagina.h"
#include "incorporati/pagina_hash.h"
#include "lib/avvio.h"
#include "lib/comandi.h"
#include "lib/guscio/shell.h"

namespace velarco::guscio {

namespace {

std::string_view dati(std::string_view nome) {
  for (const auto& f : incorporati::pagina()) {
    if (f.nome == nome) return f.dati;
  }
  return {};
}

std::optional<RisorsaPagina> risorsa(std::string_view nome) {
  static const std::string indice = pagina_con_politica(dati("index.html"), HASH_APP_JS);
  std::string_view corpo = nome == "index.html" ? std::string_view(indice) : dati(nome);
  if (corpo.data() == nullptr) return std::nullopt;
  return RisorsaPagina{corpo, tipo_mime(nome)};
}

void ricevi_messaggio(Contesto& app, const MotorePagina& motore, wxWindow* vista,
                      const std::string& messaggio) {
  auto chiamata = leggi_chiamata(messaggio);
  if (!chiamata) {
    std::fprintf(stderr, "velarco: %s\n", chiamata.error().errore.c_str());
    if (chiamata.error().id > 0) {
      motore.esegui(vista,
                    script_risposta(chiamata.error().id, std::unexpected(chiamata.error().errore)));
    }
    return;
  }
  auto risposta = gestore_comandi(app, chiamata->comando, chiamata->argomenti);
  motore.esegui(vista, script_risposta(chiamata->id, risposta));
}

}  // namespace

std::expected<wxWindow*, std::string> crea_vista_pagina(wxFrame* finestra, Contesto& app) {
  auto motore = carica_motore_pagina();
  if (!motore) return std::unexpected(motore.error());
  const MotorePagina& m = **motore;
  ShellPagina shell{
      .risorsa = risorsa,
      .messaggio =
          [&app, &m](wxWindow* vista, const std::string& messaggio) {
            ricevi_messaggio(app, m, vista, messaggio);
          },
      .fallita = pagina_fallita,
      .gestore = std::string(GESTORE_MESSAGGI),
      .script_ponte = script_ponte(GESTORE_MESSAGGI),
  };
  return m.crea(finestra, shell);
}

void emetti_alla_pagina(const std::string& nome) {
  wxWindow* vista = vista_pagina(finestra_principale());
  if (vista == nullptr) return;
  // A view exists only once its engine is loaded.
  if (auto motore = carica_motore_pagina()) (*motore)->esegui(vista, script_evento(nome));
}

}  // namespace velarco::guscio
