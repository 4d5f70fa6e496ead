// HTTP through WinHTTP: a fresh session per exchange, HTTPS through the system store.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "piattaforma/http_interno.h"
#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace {

using Orologio = std::chrono::steady_clock;

using interno::largo;

struct Maniglia {
  HINTERNET h = nullptr;
  explicit Maniglia(HINTERNET valore) : h(valore) {}
  ~Maniglia() {
    if (h) WinHttpCloseHandle(h);
  }
  Maniglia(const Maniglia&) = delete;
  Maniglia& operator=(const Maniglia&) = delete;
};

std::string dettaglio_winhttp(const char* passo) {
  return std::string(passo) + " failed, WinHTTP error " + std::to_string(GetLastError());
}

std::unexpected<ErroreHttp> errore(TipoErroreHttp tipo, const char* passo, int stato = 0) {
  return std::unexpected(ErroreHttp{tipo, dettaglio_winhttp(passo), stato});
}

// Milliseconds left before the deadline, at least 1 so that 0 never means "no limit".
int rimasti(Orologio::time_point scadenza) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now());
  return static_cast<int>(std::clamp<std::int64_t>(ms.count(), 1, INT32_MAX));
}

void limita_ricezione(HINTERNET richiesta, Orologio::time_point scadenza) {
  DWORD ms = static_cast<DWORD>(rimasti(scadenza));
  WinHttpSetOption(richiesta, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
  WinHttpSetOption(richiesta, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
}

}  // namespace

std::expected<RispostaHttp, ErroreHttp> esegui_http(const RichiestaHttp& richiesta) {
  if (auto difetto = http::difetto_richiesta(richiesta)) {
    return std::unexpected(ErroreHttp{TipoErroreHttp::Costruzione, *difetto});
  }
  const auto scadenza =
      Orologio::now() + std::max(richiesta.scadenza, std::chrono::milliseconds(1));

  std::wstring url = largo(richiesta.url);
  URL_COMPONENTS parti{};
  parti.dwStructSize = sizeof parti;
  parti.dwSchemeLength = static_cast<DWORD>(-1);
  parti.dwHostNameLength = static_cast<DWORD>(-1);
  parti.dwUrlPathLength = static_cast<DWORD>(-1);
  parti.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parti)) {
    return errore(TipoErroreHttp::Costruzione, "WinHttpCrackUrl");
  }
  std::wstring host(parti.lpszHostName, parti.dwHostNameLength);
  std::wstring percorso(parti.lpszUrlPath, parti.dwUrlPathLength);
  percorso.append(parti.lpszExtraInfo, parti.dwExtraInfoLength);
  if (percorso.empty()) percorso = L"/";
  const bool sicuro = parti.nScheme == INTERNET_SCHEME_HTTPS;

  std::wstring agente = richiesta.agente ? largo(*richiesta.agente) : std::wstring();
  // This machine's own services are never reached through a proxy; every other address keeps
  // the system's proxy settings.
  const bool locale = http::host_locale(testo_percorso(std::filesystem::path(host)));
  Maniglia sessione(
      WinHttpOpen(richiesta.agente ? agente.c_str() : nullptr,
                  locale ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!sessione.h) throw std::runtime_error("client http");
  int ms = rimasti(scadenza);
  WinHttpSetTimeouts(sessione.h, ms, ms, ms, ms);

  Maniglia connessione(WinHttpConnect(sessione.h, host.c_str(), parti.nPort, 0));
  if (!connessione.h) return errore(TipoErroreHttp::Invio, "WinHttpConnect");

  std::wstring metodo = largo(richiesta.metodo);
  Maniglia domanda(WinHttpOpenRequest(connessione.h, metodo.c_str(), percorso.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      sicuro ? WINHTTP_FLAG_SECURE : 0));
  if (!domanda.h) return errore(TipoErroreHttp::Invio, "WinHttpOpenRequest");
  DWORD mai = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(domanda.h, WINHTTP_OPTION_REDIRECT_POLICY, &mai, sizeof mai);

  std::wstring intestazioni;
  for (const auto& [nome, valore] : richiesta.intestazioni) {
    intestazioni += largo(nome) + L": " + largo(valore) + L"\r\n";
  }
  // Some WinHTTP versions read the reply's head inside WinHttpSendRequest already.
  limita_ricezione(domanda.h, scadenza);
  const std::string* corpo = richiesta.corpo ? &*richiesta.corpo : nullptr;
  DWORD misura = corpo ? static_cast<DWORD>(corpo->size()) : 0;
  LPVOID dati =
      corpo && !corpo->empty() ? const_cast<char*>(corpo->data()) : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(
          domanda.h, intestazioni.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : intestazioni.c_str(),
          intestazioni.empty() ? 0 : static_cast<DWORD>(-1L), dati, misura, misura, 0)) {
    return errore(TipoErroreHttp::Invio, "WinHttpSendRequest");
  }
  limita_ricezione(domanda.h, scadenza);
  if (!WinHttpReceiveResponse(domanda.h, nullptr)) {
    return errore(TipoErroreHttp::Invio, "WinHttpReceiveResponse");
  }

  DWORD stato = 0;
  DWORD lunghezza_stato = sizeof stato;
  if (!WinHttpQueryHeaders(domanda.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &stato, &lunghezza_stato,
                           WINHTTP_NO_HEADER_INDEX)) {
    return errore(TipoErroreHttp::Invio, "WinHttpQueryHeaders");
  }
  const int codice = static_cast<int>(stato);

  // The declared length, to catch a body cut short by a closed connection.
  std::optional<std::uint64_t> dichiarata;
  wchar_t testo_lunghezza[32] = {};
  DWORD byte_lunghezza = sizeof testo_lunghezza;
  if (WinHttpQueryHeaders(domanda.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                          testo_lunghezza, &byte_lunghezza, WINHTTP_NO_HEADER_INDEX)) {
    wchar_t* fine = nullptr;
    unsigned long long valore = wcstoull(testo_lunghezza, &fine, 10);
    if (fine != testo_lunghezza && *fine == L'\0') dichiarata = valore;
  }

  std::string risposta;
  for (;;) {
    if (Orologio::now() >= scadenza) {
      return std::unexpected(
          ErroreHttp{TipoErroreHttp::Corpo, "time-out while reading the body", codice});
    }
    limita_ricezione(domanda.h, scadenza);
    DWORD disponibili = 0;
    if (!WinHttpQueryDataAvailable(domanda.h, &disponibili)) {
      return errore(TipoErroreHttp::Corpo, "WinHttpQueryDataAvailable", codice);
    }
    if (disponibili == 0) break;
    std::size_t prima = risposta.size();
    risposta.resize(prima + disponibili);
    DWORD letti = 0;
    if (!WinHttpReadData(domanda.h, risposta.data() + prima, disponibili, &letti)) {
      return errore(TipoErroreHttp::Corpo, "WinHttpReadData", codice);
    }
    risposta.resize(prima + letti);
    if (letti == 0) break;
  }
  const bool senza_corpo = richiesta.metodo == "HEAD" || codice == 204 || codice == 304 ||
                           (codice >= 100 && codice < 200);
  if (!senza_corpo && dichiarata && *dichiarata != risposta.size()) {
    return std::unexpected(ErroreHttp{
        TipoErroreHttp::Corpo, "the body is shorter or longer than its Content-Length", codice});
  }
  return RispostaHttp{codice, std::move(risposta)};
}

}  // namespace velarco::piattaforma
