#include "lavori/prompt.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "archivio/stato.h"
#include "archivio/testo.h"
#include "incorporati/testi_prompt.h"
#include "piattaforma/piattaforma.h"
#include "posta/posta.h"

namespace velarco {

namespace fs = std::filesystem;

namespace {

bool lettera_o_cifra(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Windows opens a device, not a file, for these names whatever the extension.
bool nome_di_dispositivo(std::string_view nome) {
  std::string minuscolo(nome);
  std::ranges::transform(minuscolo, minuscolo.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 4> fissi{"con", "prn", "aux", "nul"};
  if (std::ranges::find(fissi, minuscolo) != fissi.end()) return true;
  return minuscolo.size() == 4 && (minuscolo.starts_with("com") || minuscolo.starts_with("lpt")) &&
         minuscolo[3] >= '0' && minuscolo[3] <= '9';
}

// Only a plain word names a file inside `istruzioni`: no separator, no "..", no drive. The
// empty name is the publisher's ".txt", appended to prompts completed without a second text.
bool nome_semplice(std::string_view nome) {
  if (nome.empty()) return true;
  if (nome.size() > 100) return false;
  if (!std::ranges::all_of(nome, [](char c) { return lettera_o_cifra(c) || c == '-' || c == '_'; }))
    return false;
  return !nome_di_dispositivo(nome);
}

std::optional<std::string> sostituto(std::string_view nome) {
  if (!nome_semplice(nome)) return std::nullopt;
  fs::path file =
      cartella_dati() / "istruzioni" / piattaforma::percorso(std::string(nome) + ".txt");
  auto letto = piattaforma::leggi_file(file);
  if (!letto || !utf8_valido(*letto) || rifila(*letto).empty()) return std::nullopt;
  return std::move(*letto);
}

std::string testo_di(const fs::path& p) {
  return piattaforma::testo_percorso(fs::path(p).make_preferred());
}

}  // namespace

std::optional<std::string_view> testo_predefinito(std::string_view nome) {
  if (nome.empty()) return std::nullopt;
  for (const auto& file : incorporati::testi_prompt()) {
    std::string_view base = file.nome;
    if (base.size() == nome.size() + 4 && base.starts_with(nome) && base.ends_with(".txt"))
      return file.dati;
  }
  return std::nullopt;
}

std::string modello_prompt(std::string_view nome) {
  if (auto proprio = sostituto(nome)) return std::move(*proprio);
  return std::string(testo_predefinito(nome).value_or(""));
}

fs::path cartella_stati() { return cartella_dati() / "sessioni" / "stati"; }

std::string completa_prompt(std::string_view testo, std::string_view extra) {
  // A folder that cannot be created shows up as Claude's failed write inside the run.
  (void)piattaforma::crea_cartelle(cartella_stati());
  std::string completo(testo);
  completo += modello_prompt("stati");
  completo += modello_prompt(extra);
  if (auto scaricato = scarica_elenco_libri(); !scaricato)
    registra_attivita("errore", "Elenco libri non scaricato: " + scaricato.error());
  const std::string elenco = testo_di(file_elenco_libri());
  const std::string stati = testo_di(cartella_stati());
  const std::string sessioni = testo_di(cartella_dati() / "sessioni");
  return sostituisci(
      std::move(completo),
      {{"{elenco_libri}", elenco}, {"{uscita_stati}", stati}, {"{sessioni}", sessioni}});
}

std::string sostituisci(std::string testo, std::string_view segnaposto, std::string_view valore) {
  if (segnaposto.empty()) return testo;
  std::string risultato;
  std::size_t da = 0;
  for (std::size_t trovato; (trovato = testo.find(segnaposto, da)) != std::string::npos;
       da = trovato + segnaposto.size()) {
    risultato.append(testo, da, trovato - da);
    risultato += valore;
  }
  if (da == 0) return testo;
  risultato.append(testo, da, std::string::npos);
  return risultato;
}

std::string sostituisci(std::string testo, std::initializer_list<Sostituzione> sostituzioni) {
  for (const auto& [segnaposto, valore] : sostituzioni)
    testo = sostituisci(std::move(testo), segnaposto, valore);
  return testo;
}

std::expected<std::optional<nlohmann::json>, std::string> leggi_json_se_presente(
    const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return std::optional<nlohmann::json>();
  auto testo = piattaforma::leggi_file(file);
  if (!testo) return std::unexpected(std::move(testo.error()));
  auto valore = leggi_json_testo(*testo);
  if (!valore) return std::unexpected(std::move(valore.error()));
  return std::move(*valore);
}

Esito leggi_esito(const fs::path& file) {
  Esito esito;
  auto valore = leggi_json(file);
  if (!valore || !valore->is_object()) return esito;
  auto testo = [&](const char* chiave) {
    auto it = valore->find(chiave);
    return it != valore->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  esito.stato = testo("stato");
  esito.nota = testo("nota");
  return esito;
}

}  // namespace velarco
