#include "lib/avvio.h"

#include <algorithm>
#include <thread>

#include "archivio/avvisi.h"
#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "archivio/testo.h"
#include "calendario/calendario.h"
#include "calendario/posta.h"
#include "calendario/stati.h"
#include "lavori/lavoratore.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

namespace fs = std::filesystem;

bool avvio_nascosto(const std::vector<std::string>& argomenti) {
  return std::ranges::find(argomenti, ARGOMENTO_NASCOSTO) != argomenti.end();
}

bool modo_prova() { return piattaforma::variabile("VELARCO_DATI").has_value(); }

fs::path file_chiave_scrivania() {
  fs::path relativo = fs::path("App") / piattaforma::percorso("token velarco-mail.txt");
  auto scrivania = piattaforma::cartella_nota(piattaforma::CartellaNota::Scrivania);
  return scrivania ? *scrivania / relativo : relativo;
}

void importa_chiave() {
  if (leggi_chiave()) return;
  auto testo = piattaforma::leggi_file(file_chiave_scrivania());
  if (!testo || !utf8_valido(*testo)) return;
  std::string chiave = rifila(*testo);
  if (chiave.empty()) return;
  // No length rule here: whatever the publisher left on the Desktop is his key.
  (void)salva_chiave(chiave);
}

void registra_avvio_automatico() {
  if (modo_prova()) return;
  if (leggi_stato().impostazioni.avvioAutomatico) (void)piattaforma::imposta_avvio_automatico(true);
}

void riprendi_coda(Contesto& app) {
  Stato stato = leggi_stato();
  if (stato.codaMail.empty()) return;
  std::string elenco;
  std::vector<Lavoro> lavori;
  for (const auto& voce : stato.codaMail) {
    if (!elenco.empty()) elenco += ", ";
    elenco += std::to_string(voce.mail.id);
    lavori.emplace_back(Lavoro::Mail{voce.mail.id});
  }
  registra_attivita("info", "Riprendo le email rimaste in coda: " + elenco);
  // One hold of the lock: the resumed e-mails stand together, first in the channel.
  app.app.invia_lavori(std::move(lavori));
}

void avvia_thread(const Contesto& app, RicevitoreLavori ricevitore) {
  segui_salvataggi(app);
  std::thread([c = app, r = std::move(ricevitore)]() mutable { esegui_lavori(c, std::move(r)); })
      .detach();
  std::thread([c = app]() mutable { sorveglia_posta(c); }).detach();
  std::thread([c = app]() mutable { segui_calendario(c); }).detach();
  std::thread([c = app]() mutable { consegna_stati_libri(c); }).detach();
}

// ---- Page bridge ----------------------------------------------------------------------

namespace {

using nlohmann::json;

// JSON that is also a safe JavaScript literal: ASCII only, so no line separator or other
// character can end the script's string early. Only shown: a text that is not UTF-8 (a
// folder's name, say) goes with U+FFFD in place of its bad bytes rather than throw.
std::string letterale(const json& valore) {
  return valore.dump(-1, ' ', true, json::error_handler_t::replace);
}

}  // namespace

std::expected<ChiamataPagina, ChiamataErrata> leggi_chiamata(std::string_view messaggio) {
  json m = json::parse(messaggio, nullptr, false);
  if (m.is_discarded() || !m.is_object()) {
    return std::unexpected(ChiamataErrata{0, "chiamata non valida: non è un oggetto JSON"});
  }
  ChiamataPagina c;
  auto id = m.find("id");
  if (id == m.end() || !id->is_number_integer() || id->get<std::int64_t>() <= 0) {
    return std::unexpected(ChiamataErrata{0, "chiamata non valida: manca l'id"});
  }
  c.id = id->get<std::int64_t>();
  auto comando = m.find("comando");
  if (comando == m.end() || !comando->is_string()) {
    return std::unexpected(ChiamataErrata{c.id, "chiamata non valida: manca il comando"});
  }
  c.comando = comando->get<std::string>();
  auto argomenti = m.find("argomenti");
  if (argomenti != m.end() && !argomenti->is_null()) {
    if (!argomenti->is_object()) {
      return std::unexpected(
          ChiamataErrata{c.id, "chiamata non valida: gli argomenti non sono un oggetto"});
    }
    c.argomenti = *argomenti;
  }
  return c;
}

std::string script_risposta(std::int64_t id, const std::expected<json, std::string>& r) {
  const bool ok = r.has_value();
  return "window.__velarco&&window.__velarco.risposta(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
         letterale(ok ? *r : json(r.error())) + ");";
}

std::string script_evento(std::string_view nome) {
  return "window.__velarco&&window.__velarco.evento(" + letterale(json(std::string(nome))) + ",null);";
}

std::string script_ponte(std::string_view gestore) {
  // Runs before the page's own script and outside its content-security policy. The page
  // sees only invoke and listen; replies come back through the frozen window.__velarco.
  return R"JS((() => {
  'use strict';
  const nome = )JS" + letterale(json(std::string(gestore))) + R"JS(;
  const attese = new Map();
  const ascolti = new Map();
  let prossimo = 1;
  const invia = (testo) => {
    const w = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[nome];
    if (w) return w.postMessage(testo);
    // The Edge backend's own object for the handler, else WebView2's channel itself.
    if (window[nome] && typeof window[nome].postMessage === 'function') return window[nome].postMessage(testo);
    if (window.chrome && window.chrome.webview) return window.chrome.webview.postMessage(testo);
    throw new Error('il programma non risponde');
  };
  Object.defineProperty(window, '__velarco', { value: Object.freeze({
    risposta(id, ok, valore) {
      const a = attese.get(id);
      if (!a) return;
      attese.delete(id);
      if (ok) a.resolve(valore); else a.reject(valore);
    },
    evento(evento, dato) {
      for (const cb of [...(ascolti.get(evento) || [])]) {
        try { cb({ event: evento, payload: dato }); } catch (e) { console.error(e); }
      }
    },
  }) });
  window.invoke = (comando, argomenti) => new Promise((resolve, reject) => {
    const id = prossimo++;
    attese.set(id, { resolve, reject });
    try {
      invia(JSON.stringify({ id, comando, argomenti: argomenti === undefined ? {} : argomenti }));
    } catch (e) {
      attese.delete(id);
      reject(String((e && e.message) || e));
    }
  });
  window.listen = (evento, cb) => {
    if (!ascolti.has(evento)) ascolti.set(evento, new Set());
    ascolti.get(evento).add(cb);
    return Promise.resolve(() => { ascolti.get(evento).delete(cb); });
  };
})();)JS";
}

std::string politica_contenuti(std::string_view hash_script) {
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "script-src 'self' 'sha256-" +
         std::string(hash_script) + "'";
}

namespace {

std::size_t trova_senza_maiuscole(std::string_view testo, std::string_view cosa) {
  auto it = std::ranges::search(testo, cosa, [](char a, char b) {
              auto basso = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
              return basso(a) == basso(b);
            }).begin();
  return it == testo.end() ? std::string_view::npos : std::size_t(it - testo.begin());
}

}  // namespace

std::string pagina_con_politica(std::string_view sorgente, std::string_view hash_script) {
  std::string testo(sorgente);
  constexpr std::string_view MARCATORE = "@CSP_HASH@";
  for (std::size_t i = testo.find(MARCATORE); i != std::string::npos;
       i = testo.find(MARCATORE, i + hash_script.size())) {
    testo.replace(i, MARCATORE.size(), hash_script);
  }
  const std::string_view html = testo;
  std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  for (char c : politica_contenuti(hash_script)) meta += c == '"' ? std::string("&quot;") : std::string(1, c);
  meta += "\">";
  // After the opening <head ...> (or <html ...>), so that it governs everything after it.
  for (std::string_view tag : {"<head", "<html"}) {
    std::size_t inizio = trova_senza_maiuscole(html, tag);
    if (inizio == std::string_view::npos) continue;
    std::size_t dopo = inizio + tag.size();
    if (dopo < html.size() && html[dopo] != '>' && html[dopo] != ' ' && html[dopo] != '\t' &&
        html[dopo] != '\n' && html[dopo] != '\r') {
      continue;  // <header>, not <head>
    }
    std::size_t fine = html.find('>', inizio);
    if (fine == std::string_view::npos) break;
    return std::string(html.substr(0, fine + 1)) + meta + std::string(html.substr(fine + 1));
  }
  return meta + std::string(html);
}

std::string tipo_mime(std::string_view nome) {
  auto finisce = [&](std::string_view s) { return nome.ends_with(s); };
  if (finisce(".html")) return "text/html";
  if (finisce(".js")) return "text/javascript";
  if (finisce(".css")) return "text/css";
  if (finisce(".png")) return "image/png";
  if (finisce(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace velarco
