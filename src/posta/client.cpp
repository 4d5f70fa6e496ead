// The requests to the mail server and how their failures become error texts.
#include <utility>

#include "archivio/record.h"
#include "piattaforma/piattaforma.h"
#include "posta/posta.h"
#include "posta/richiesta.h"

namespace velarco {

namespace {

std::string_view frase_standard(int stato) {
  switch (stato) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

const char* const TESTO_DECODIFICA = "error decoding response body";

}  // namespace

std::string testo_stato_http(int stato) {
  return "risposta " + std::to_string(stato) + " " + std::string(frase_standard(stato));
}

ClientHttp client_http() {
  return ClientHttp{"Velarco/" VELARCO_VERSIONE, std::chrono::seconds(30)};
}

ClientHttp client_attesa_mail() {
  ClientHttp client = client_http();
  client.scadenza = std::chrono::seconds(75);
  return client;
}

std::string indirizzo_server() {
  if (piattaforma::variabile("VELARCO_DATI")) {
    if (auto server = piattaforma::variabile("VELARCO_SERVER")) return *server;
  }
  return VELARCO_SERVER_PREDEFINITO;
}

namespace posta {

std::expected<piattaforma::RispostaHttp, std::string> scambia(const ClientHttp& client,
                                                               std::string metodo, std::string url,
                                                               std::string_view chiave,
                                                               std::optional<std::string> corpo,
                                                               bool vuole_2xx) {
  piattaforma::RichiestaHttp richiesta;
  richiesta.metodo = std::move(metodo);
  richiesta.url = std::move(url);
  richiesta.agente = client.agente;
  richiesta.scadenza = client.scadenza;
  richiesta.intestazioni.emplace_back("Authorization", "Bearer " + std::string(chiave));
  if (corpo) {
    richiesta.intestazioni.emplace_back("Content-Type", "application/json");
    richiesta.corpo = std::move(corpo);
  }
  auto risposta = piattaforma::esegui_http(richiesta);
  if (risposta) {
    if (vuole_2xx && (risposta->stato < 200 || risposta->stato > 299)) {
      return std::unexpected(testo_stato_http(risposta->stato));
    }
    return std::move(*risposta);
  }
  switch (risposta.error().tipo) {
    case piattaforma::TipoErroreHttp::Costruzione:
      return std::unexpected("builder error for url (" + richiesta.url + ")");
    case piattaforma::TipoErroreHttp::Invio:
      return std::unexpected("error sending request for url (" + richiesta.url + ")");
    case piattaforma::TipoErroreHttp::Corpo: {
      int stato = risposta.error().stato;
      // The status is known before the body is read: a refused request stays a refusal.
      if (vuole_2xx && (stato < 200 || stato > 299)) return std::unexpected(testo_stato_http(stato));
      return std::unexpected(std::string(TESTO_DECODIFICA));
    }
  }
  return std::unexpected(std::string(TESTO_DECODIFICA));
}

std::optional<nlohmann::json> leggi_corpo_json(std::string_view corpo) {
  // A byte-order mark is not JSON, whatever a lenient reader would make of it.
  if (corpo.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  nlohmann::json valore = nlohmann::json::parse(corpo, nullptr, false);
  if (valore.is_discarded()) return std::nullopt;
  return valore;
}

std::string errore_decodifica() { return TESTO_DECODIFICA; }

}  // namespace posta

std::expected<std::vector<Mail>, std::string> richiedi_mail_nuove(std::string_view chiave,
                                                                  std::int64_t dopo,
                                                                  const ClientHttp& client) {
  std::string url = indirizzo_server() + "/mail?stato=nuova&after=" + std::to_string(dopo) +
                    "&wait=50";
  auto risposta = posta::scambia(client, "GET", std::move(url), chiave, std::nullopt, true);
  if (!risposta) return std::unexpected(risposta.error());
  auto valore = leggi_json_rigoroso(risposta->corpo);
  if (!valore || !valore->is_array()) return std::unexpected(posta::errore_decodifica());
  std::vector<Mail> mail;
  mail.reserve(valore->size());
  for (const auto& elemento : *valore) {
    auto uno = decodifica_mail(elemento);
    if (!uno) return std::unexpected(posta::errore_decodifica());
    mail.push_back(std::move(*uno));
  }
  return mail;
}

std::expected<Mail, std::string> richiedi_mail(std::string_view chiave, std::int64_t id,
                                               const ClientHttp& client) {
  std::string url = indirizzo_server() + "/mail/" + std::to_string(id);
  auto risposta = posta::scambia(client, "GET", std::move(url), chiave, std::nullopt, false);
  if (!risposta) return std::unexpected(risposta.error());
  auto mail = decodifica_mail(std::string_view(risposta->corpo));
  if (!mail) return std::unexpected(posta::errore_decodifica());
  return mail;
}

void invia_stato_mail(std::string_view chiave, std::int64_t id, std::string_view stato,
                      const std::optional<std::string>& nota, const ClientHttp& client) {
  nlohmann::json corpo = nlohmann::json::object();
  corpo["stato"] = std::string(stato);
  if (nota) corpo["nota"] = *nota;
  std::string url = indirizzo_server() + "/mail/" + std::to_string(id);
  (void)posta::scambia(client, "POST", std::move(url), chiave,
                       corpo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false);
}

std::expected<nlohmann::json, std::string> invia_stati_libri(std::string_view chiave,
                                                             const nlohmann::json& stati,
                                                             const ClientHttp& client) {
  std::string url = indirizzo_server() + "/libri";
  auto risposta = posta::scambia(client, "POST", std::move(url), chiave,
                                 stati.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                 true);
  if (!risposta) return std::unexpected(risposta.error());
  auto valore = posta::leggi_corpo_json(risposta->corpo);
  if (!valore || !valore->is_object()) return std::unexpected(posta::errore_decodifica());
  return std::move(*valore);
}

}  // namespace velarco
