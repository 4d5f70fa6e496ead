// The server's book list, kept in sessioni/libri.json for Claude and the publication plan.
#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "piattaforma/piattaforma.h"
#include "posta/posta.h"
#include "posta/richiesta.h"

namespace velarco {

namespace fs = std::filesystem;

std::mutex BLOCCO_LIBRI;

fs::path file_elenco_libri() { return cartella_dati() / "sessioni" / "libri.json"; }

std::expected<void, std::string> scarica_elenco_libri() {
  return scarica_elenco_libri(client_http());
}

std::expected<void, std::string> scarica_elenco_libri(const ClientHttp& client) {
  auto chiave = leggi_chiave();
  if (!chiave) return {};
  auto risposta =
      posta::scambia(client, "GET", indirizzo_server() + "/libri", *chiave, std::nullopt, true);
  if (!risposta) return std::unexpected(risposta.error());
  auto elenco = posta::leggi_corpo_json(risposta->corpo);
  if (!elenco) return std::unexpected(posta::errore_decodifica());
  // Only shown and read: a bad byte (none comes through the reader) may become U+FFFD.
  std::string testo = elenco->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);

  // Downloads may overlap; only the write and the move are one at a time, so the file is
  // always a whole list, the last one written.
  std::lock_guard blocco(BLOCCO_LIBRI);
  const fs::path file = file_elenco_libri();
  fs::path nuovo = file;
  nuovo.replace_extension("nuovo");
  if (auto fatto = piattaforma::crea_cartelle(file.parent_path()); !fatto) {
    return std::unexpected(fatto.error());
  }
  return piattaforma::sostituisci_file(file, nuovo, testo);
}

}  // namespace velarco
