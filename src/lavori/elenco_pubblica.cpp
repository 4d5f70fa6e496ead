#include "lavori/elenco_pubblica.h"

#include "archivio/stato.h"
#include "archivio/testo.h"
#include "lavori/prompt.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

namespace {

std::optional<std::string> testo_membro(const nlohmann::json& o, const char* chiave) {
  auto it = o.find(chiave);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::filesystem::path file_elenco_pubblica(std::string_view sabato) {
  return cartella_dati() / "sessioni" /
         piattaforma::percorso("pubblica-" + std::string(sabato) + ".json");
}

ElencoPubblica elenco_pubblica_da_json(const nlohmann::json& valore) {
  ElencoPubblica elenco;
  if (!valore.is_object()) return elenco;
  if (auto a = testo_membro(valore, "approvazione")) elenco.approvazione = std::move(*a);
  auto libri = valore.find("libri");
  if (libri == valore.end() || !libri->is_array()) return elenco;
  for (const auto& l : *libri) {
    LibroApprovato libro;
    if (l.is_object()) {
      libro.codice = testo_membro(l, "codice");
      libro.titolo = testo_membro(l, "titolo");
      libro.azienda = testo_membro(l, "azienda");
    }
    elenco.libri.push_back(std::move(libro));
  }
  return elenco;
}

std::optional<ElencoPubblica> carica_elenco_pubblica(std::string_view sabato) {
  auto valore = leggi_json(file_elenco_pubblica(sabato));
  if (!valore) return std::nullopt;
  return elenco_pubblica_da_json(*valore);
}

std::expected<std::optional<ElencoPubblica>, std::string> leggi_elenco_pubblica(
    std::string_view sabato) {
  const auto file = file_elenco_pubblica(sabato);
  auto valore = leggi_json_se_presente(file);
  if (!valore)
    return std::unexpected("l'elenco " + piattaforma::testo_percorso(file) +
                           " non si legge: " + valore.error());
  if (!*valore) return std::optional<ElencoPubblica>();
  return elenco_pubblica_da_json(**valore);
}

std::optional<std::string> azienda_del_libro(const LibroApprovato& libro) {
  if (!libro.azienda) return std::nullopt;
  std::string a = rifila(*libro.azienda);
  if (a.empty()) return std::nullopt;
  return a;
}

}  // namespace velarco
