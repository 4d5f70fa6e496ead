// The mail-forwarding server: client, base address, the five requests and the book list.
// Every request builds a fresh client and reads nothing cached; each returns a value or
// the error text the callers show ("risposta 404 Not Found", "error sending request for
// url (…)", "error decoding response body", "builder error…").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "archivio/record.h"

namespace velarco {

// Held only while a downloaded book list is written and moved into place.
extern std::mutex BLOCCO_LIBRI;

// What every request to the server is sent with.
struct ClientHttp {
  std::string agente;                  // User-Agent
  std::chrono::milliseconds scadenza;  // the whole exchange, connecting to the last body byte
};

// User-Agent "Velarco/<version>", 30 s.
ClientHttp client_http();
// The long poll's own client: the same User-Agent, 75 s (the server holds it up to 50 s).
ClientHttp client_attesa_mail();

// VELARCO_SERVER when VELARCO_DATI is set too, else the built-in address (a build setting).
std::string indirizzo_server();

// data folder / sessioni / libri.json
std::filesystem::path file_elenco_libri();

// Downloads GET /libri into libri.json (libri.nuovo, then rename). Success at once without a key.
std::expected<void, std::string> scarica_elenco_libri();
std::expected<void, std::string> scarica_elenco_libri(const ClientHttp& client);

// GET /mail?stato=nuova&after=<dopo>&wait=50: the new e-mails after the id `dopo`. One record
// that does not decode spoils the whole reply.
std::expected<std::vector<Mail>, std::string> richiedi_mail_nuove(
    std::string_view chiave, std::int64_t dopo, const ClientHttp& client = client_attesa_mail());

// GET /mail/<id>: one e-mail with its text, decoded from the body whatever the status.
std::expected<Mail, std::string> richiedi_mail(std::string_view chiave, std::int64_t id,
                                               const ClientHttp& client = client_http());

// POST /mail/<id> with {"nota":…,"stato":…} ("nota" only when given). The outcome is not
// looked at: the caller neither learns nor retries anything.
void invia_stato_mail(std::string_view chiave, std::int64_t id, std::string_view stato,
                      const std::optional<std::string>& nota,
                      const ClientHttp& client = client_http());

// POST /libri with one book-states object as it was read; the reply's JSON object (whose
// optional "esiti" the caller reads).
std::expected<nlohmann::json, std::string> invia_stati_libri(
    std::string_view chiave, const nlohmann::json& stati, const ClientHttp& client = client_http());

// "risposta " + code + " " + its standard reason phrase, or "<unknown status code>".
std::string testo_stato_http(int stato);

}  // namespace velarco
