// The requests to the mail server and how their failures become error texts.
#include <string_view>
#include <utility>

#include "archivio/record.h"
#include "archivio/stato.h"
#include "piattaforma/piattaforma.h"
#include "posta/posta.h"
#include "posta/richiesta.h"

namespace velarco {

namespace {

// The standard reason phrases (the IANA registry's, RFC 9110 wording).
constexpr std::pair<int, std::string_view> FRASI[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view frase_standard(int stato) {
  for (const auto& [codice, frase] : FRASI) {
    if (codice == stato) return frase;
  }
  return "<unknown status code>";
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
      if (vuole_2xx && (stato < 200 || stato > 299))
        return std::unexpected(testo_stato_http(stato));
      return std::unexpected(std::string(TESTO_DECODIFICA));
    }
  }
  return std::unexpected(std::string(TESTO_DECODIFICA));
}

std::optional<nlohmann::json> leggi_corpo_json(std::string_view corpo) {
  auto valore = leggi_json_testo(corpo);
  if (!valore) return std::nullopt;
  return std::move(*valore);
}

std::string errore_decodifica() { return TESTO_DECODIFICA; }

}  // namespace posta

std::expected<std::vector<Mail>, std::string> richiedi_mail_nuove(std::string_view chiave,
                                                                  std::int64_t dopo,
                                                                  const ClientHttp& client) {
  std::string url =
      indirizzo_server() + "/mail?stato=nuova&after=" + std::to_string(dopo) + "&wait=50";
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
  // The note is only shown on the server: a bad byte may reach it as U+FFFD.
  (void)posta::scambia(client, "POST", std::move(url), chiave,
                       corpo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false);
}

std::expected<nlohmann::json, std::string> invia_stati_libri(std::string_view chiave,
                                                             const nlohmann::json& stati,
                                                             const ClientHttp& client) {
  // A book code changed on the way would update another book, or none: sent as it is, or not.
  auto corpo = testo_json_esatto(stati);
  if (!corpo) return std::unexpected(corpo.error());
  std::string url = indirizzo_server() + "/libri";
  auto risposta = posta::scambia(client, "POST", std::move(url), chiave, std::move(*corpo), true);
  if (!risposta) return std::unexpected(risposta.error());
  auto valore = posta::leggi_corpo_json(risposta->corpo);
  if (!valore || !valore->is_object()) return std::unexpected(posta::errore_decodifica());
  return std::move(*valore);
}

}  // namespace velarco
