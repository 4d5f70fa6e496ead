// HTTP through libcurl: one easy handle per exchange, the system's CA store.
#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "piattaforma/http_interno.h"
#include "piattaforma/piattaforma.h"

// libcurl links librtmp and libldap, which bring GnuTLS, and GnuTLS initialises itself as it
// loads unless the program says otherwise: about 1.2 MiB that a tray program never uses, since
// its TLS is OpenSSL's and it speaks no RTMP or LDAP (both libraries initialise GnuTLS
// themselves when they do). The link exports this (CMakeLists.txt).
extern "C" int _gnutls_global_init_skip() { return 1; }

namespace velarco::piattaforma {

namespace {

std::once_flag curl_pronto;

void prepara_curl() {
  std::call_once(curl_pronto, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("client http");
  });
}

std::size_t accoda_corpo(char* dati, std::size_t misura, std::size_t quanti, void* utente) {
  static_cast<std::string*>(utente)->append(dati, misura * quanti);
  return misura * quanti;
}

struct ChiudiCurl {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct LiberaLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct ChiudiMulti {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// curl_easy_perform wakes every second while it waits; a long poll held open by the server
// sleeps here until data comes or one of curl's own timers (the time-out) is due.
CURLcode esegui(CURL* c) {
  std::unique_ptr<CURLM, ChiudiMulti> m(curl_multi_init());
  if (!m || curl_multi_add_handle(m.get(), c) != CURLM_OK) return curl_easy_perform(c);
  int attivi = 1;
  CURLMcode r = CURLM_OK;
  while (r == CURLM_OK) {
    r = curl_multi_perform(m.get(), &attivi);
    if (r != CURLM_OK || attivi == 0) break;
    long attesa = -1;
    curl_multi_timeout(m.get(), &attesa);
    if (attesa < 0) attesa = 1000;  // no timer of curl's: look again as curl itself would
    r = curl_multi_poll(m.get(), nullptr, 0, static_cast<int>(std::min<long>(attesa, INT32_MAX)),
                        nullptr);
  }
  CURLcode esito = r == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  int resto = 0;
  while (CURLMsg* msg = curl_multi_info_read(m.get(), &resto)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) esito = msg->data.result;
  }
  curl_multi_remove_handle(m.get(), c);
  return esito;
}

}  // namespace

std::expected<RispostaHttp, ErroreHttp> esegui_http(const RichiestaHttp& richiesta) {
  if (auto difetto = http::difetto_richiesta(richiesta)) {
    return std::unexpected(ErroreHttp{TipoErroreHttp::Costruzione, *difetto});
  }
  prepara_curl();
  std::unique_ptr<CURL, ChiudiCurl> h(curl_easy_init());
  if (!h) throw std::runtime_error("client http");

  std::unique_ptr<curl_slist, LiberaLista> intestazioni;
  auto aggiungi = [&](const std::string& riga) {
    curl_slist* nuova = curl_slist_append(intestazioni.get(), riga.c_str());
    if (!nuova) throw std::bad_alloc();
    intestazioni.release();
    intestazioni.reset(nuova);
  };
  for (const auto& [nome, valore] : richiesta.intestazioni) aggiungi(nome + ": " + valore);
  // No "Expect: 100-continue" pause before larger bodies.
  aggiungi("Expect:");

  std::string corpo;
  char errore[CURL_ERROR_SIZE] = {};
  long millisecondi = static_cast<long>(std::max<std::int64_t>(1, richiesta.scadenza.count()));
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, richiesta.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, millisecondi);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errore);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, accoda_corpo);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &corpo);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, intestazioni.get());
  if (richiesta.agente) curl_easy_setopt(c, CURLOPT_USERAGENT, richiesta.agente->c_str());
  // This machine's own services are never reached through a proxy (http_proxy, all_proxy);
  // every other address keeps the system's proxy settings.
  if (http::host_locale(http::host_di(richiesta.url))) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");

  if (richiesta.metodo == "GET" && !richiesta.corpo) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (richiesta.metodo == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (richiesta.metodo != "POST") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, richiesta.metodo.c_str());
    }
    if (richiesta.corpo || richiesta.metodo == "POST") {
      static const char vuoto[] = "";
      const char* dati = richiesta.corpo ? richiesta.corpo->data() : vuoto;
      std::size_t misura = richiesta.corpo ? richiesta.corpo->size() : 0;
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(misura));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, dati);
    }
  }

  CURLcode esito = esegui(c);
  long stato = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &stato);
  if (esito == CURLE_OK) return RispostaHttp{static_cast<int>(stato), std::move(corpo)};

  std::string dettaglio = errore[0] ? errore : curl_easy_strerror(esito);
  if (esito == CURLE_URL_MALFORMAT || esito == CURLE_UNSUPPORTED_PROTOCOL) {
    return std::unexpected(ErroreHttp{TipoErroreHttp::Costruzione, dettaglio});
  }
  // With the head of the final reply in, whatever went wrong went wrong in its body.
  if (stato >= 200) {
    return std::unexpected(ErroreHttp{TipoErroreHttp::Corpo, dettaglio, static_cast<int>(stato)});
  }
  return std::unexpected(ErroreHttp{TipoErroreHttp::Invio, dettaglio});
}

}  // namespace velarco::piattaforma
