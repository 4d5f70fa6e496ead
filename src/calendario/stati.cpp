#include "calendario/stati.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "archivio/avvisi.h"
#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "lavori/prompt.h"
#include "piattaforma/piattaforma.h"
#include "posta/posta.h"

namespace velarco {

namespace ch = std::chrono;
namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

// The text after the last dot; a name whose only dot is its first character has none.
bool estensione_json(std::string_view nome) {
  auto punto = nome.rfind('.');
  return punto != std::string_view::npos && punto > 0 && nome.substr(punto + 1) == "json";
}

// The last-write time; none when it cannot be read.
std::optional<ch::system_clock::time_point> modifica(const fs::path& p) {
  auto t = pf::ora_scrittura(p);
  if (!t) return std::nullopt;
  return *t;
}

// A book-state file holds a few KB; one far larger is no such file, and reading it whole
// into memory to send it would only hurt.
constexpr std::uint64_t MASSIMO_FILE_STATI = 1024 * 1024;

// Claude writes the folder, but anything may stand in it: only a regular file of a sane size
// is read, never through a link, never waiting on a FIFO.
std::expected<std::string, std::string> leggi_stati(const fs::path& file) {
  return pf::leggi_file_regolare(file, MASSIMO_FILE_STATI);
}

// One JSON value with white space around it at most (no byte-order mark, no NUL, no endless
// nesting): an object whose "libri" is a list.
std::optional<nlohmann::json> stati_validi(std::string_view testo) {
  auto v = leggi_json_testo(testo);
  if (!v || !v->is_object()) return std::nullopt;
  auto libri = v->find("libri");
  if (libri == v->end() || !libri->is_array()) return std::nullopt;
  return std::move(*v);
}

std::string testo_o(const nlohmann::json& o, const char* chiave, std::string altrimenti) {
  if (!o.is_object()) return altrimenti;
  auto it = o.find(chiave);
  if (it == o.end() || !it->is_string()) return altrimenti;
  return it->get<std::string>();
}

void registra_esiti(const nlohmann::json& risposta) {
  if (!risposta.is_object()) return;
  auto esiti = risposta.find("esiti");
  if (esiti == risposta.end() || !esiti->is_array()) return;
  std::string aggiornati;
  for (const auto& e : *esiti) {
    const std::string codice = testo_o(e, "codice", "?");
    if (e.is_object()) {
      if (auto err = e.find("errore"); err != e.end() && err->is_string()) {
        registra_attivita(TipoVoce::Errore, "Stato del libro " + codice +
                                                " non aggiornato: " + err->get<std::string>());
        continue;
      }
    }
    if (!aggiornati.empty()) aggiornati += ", ";
    aggiornati += codice;
  }
  if (!aggiornati.empty())
    registra_attivita(TipoVoce::Ok, "Stati dei libri aggiornati: " + aggiornati);
}

ch::milliseconds periodo() {
  return pf::variabile("VELARCO_DATI") ? ch::seconds(3) : ch::seconds(20);
}

}  // namespace

bool consegna_cartella_stati(Contesto& app, std::string_view chiave,
                             const ConsegnaStati& consegna) {
  std::error_code ec;
  fs::directory_iterator it(cartella_stati(), ec);
  if (ec) return false;
  // Listed first: the files are renamed and deleted along the way.
  std::vector<fs::path> voci;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    voci.push_back(it->path());
  }

  bool consegnato = false;
  const std::int64_t adesso = app.orologio.adesso_ms();
  for (const fs::path& file : voci) {
    const std::string nome = pf::testo_percorso(file.filename());
    if (!estensione_json(nome)) continue;
    const auto prima = modifica(file);
    // Too young (or from the future): Claude may still be writing it.
    if (!prima || ch::system_clock::time_point(ch::milliseconds(adesso)) - *prima <
                      ch::milliseconds(ETA_MINIMA_STATI_MS))
      continue;

    auto letto = leggi_stati(file);
    // Gone since the listing (Claude may remove its own file): nothing to set aside. A link,
    // a FIFO, a folder or a file too large reads as invalid and is set aside (the rename
    // moves the entry itself, never what a link points to).
    if (!letto && fs::symlink_status(file, ec).type() == fs::file_type::not_found) continue;
    std::optional<nlohmann::json> stati;
    if (letto) stati = stati_validi(*letto);
    if (!stati) {
      registra_attivita(TipoVoce::Errore,
                        "Stati dei libri: file " + nome + " non valido, messo da parte");
      fs::path scartato = file;
      scartato.replace_extension(".scartato");
      (void)pf::rinomina(file, scartato);
      continue;
    }

    auto risposta = consegna(chiave, *stati);
    if (!risposta) {
      registra_attivita(TipoVoce::Errore,
                        "Stati dei libri non consegnati (" + risposta.error() + "): riprovo");
      return consegnato;
    }
    registra_esiti(*risposta);
    consegnato = true;
    // Claude may have rewritten the file during the request: only the file that was sent
    // (same last-write time, same bytes, hence same size) goes; a newer one waits.
    if (modifica(file) == prima) {
      if (auto ora = leggi_stati(file); ora && *ora == *letto) fs::remove(file, ec);
    }
  }
  return consegnato;
}

void passo_stati_libri(Contesto& app, MemoriaStati& memoria) {
  bool consegnato = false;
  if (auto chiave = leggi_chiave()) {
    consegnato = consegna_cartella_stati(
        app, *chiave,
        [](std::string_view c, const nlohmann::json& s) { return invia_stati_libri(c, s); });
  }
  const std::int64_t adesso = app.orologio.monotono_ms();
  if (!memoria.ultimo_aggiornamento || consegnato ||
      adesso - *memoria.ultimo_aggiornamento > VALIDITA_ELENCO_LIBRI_MS) {
    (void)scarica_elenco_libri();
    memoria.ultimo_aggiornamento = app.orologio.monotono_ms();
  }
  app.guscio.emetti_evento(EVENTO_AGGIORNATO);
}

void consegna_stati_libri(Contesto& app) {
  MemoriaStati memoria;
  while (app.orologio.dormi(periodo())) passo_stati_libri(app, memoria);
}

}  // namespace velarco
