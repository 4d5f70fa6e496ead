#include "lavori/profili.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "archivio/stato.h"
#include "lavori/prompt.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

namespace {

// A member that is a non-empty JSON text.
bool testo_pieno(const nlohmann::json& o, const char* chiave) {
  auto it = o.find(chiave);
  return it != o.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

std::string testo_di(const nlohmann::json& o, const char* chiave) {
  auto it = o.find(chiave);
  if (it == o.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::expected<std::vector<Profilo>, std::string> leggi_profili() {
  const auto file = cartella_progetti() / "orlide" / "profili.json";
  std::vector<Profilo> profili;
  auto errore = [&](const std::string& motivo) {
    return std::unexpected("profili.json non si legge (" + piattaforma::testo_percorso(file) +
                           "): " + motivo);
  };
  auto letto = leggi_json_se_presente(file);
  if (!letto) return errore(letto.error());
  if (!*letto) return profili;
  const nlohmann::json& radice = **letto;
  if (!radice.is_object()) return errore("non è un oggetto JSON");
  // nlohmann::json keeps object members sorted by name, byte by byte.
  for (const auto& [nome, valore] : radice.items()) {
    if (!nome.empty() && nome[0] == '_') continue;
    if (!valore.is_object() || valore.empty()) continue;
    if (!testo_pieno(valore, "deviceId") && !testo_pieno(valore, "browser")) continue;
    profili.push_back(Profilo{nome, testo_di(valore, "file"), testo_di(valore, "deviceId"),
                              testo_di(valore, "console"), testo_di(valore, "browser")});
  }
  return profili;
}

std::vector<Profilo> carica_profili() { return leggi_profili().value_or(std::vector<Profilo>{}); }

std::expected<void, std::string> verifica_bridge() {
  piattaforma::RichiestaHttp richiesta;
  richiesta.metodo = "GET";
  richiesta.url = INDIRIZZO_BRIDGE;
  richiesta.scadenza = std::chrono::seconds(5);
  std::expected<piattaforma::RispostaHttp, piattaforma::ErroreHttp> risposta;
  try {
    risposta = piattaforma::esegui_http(richiesta);
  } catch (const std::runtime_error& e) {
    // The client itself could not be set up.
    return std::unexpected(std::string(e.what()));
  }
  int stato = 0;
  if (risposta) {
    stato = risposta->stato;
  } else {
    switch (risposta.error().tipo) {
      case piattaforma::TipoErroreHttp::Costruzione:
        return std::unexpected(risposta.error().dettaglio);
      case piattaforma::TipoErroreHttp::Invio:
        return std::unexpected(std::string("nessuna risposta"));
      case piattaforma::TipoErroreHttp::Corpo:
        // The status arrived; the body is never looked at anyway.
        stato = risposta.error().stato;
        if (stato == 0) return std::unexpected(std::string("nessuna risposta"));
        break;
    }
  }
  if (stato < 200 || stato > 299) return std::unexpected("risposta HTTP " + std::to_string(stato));
  return {};
}

}  // namespace velarco
