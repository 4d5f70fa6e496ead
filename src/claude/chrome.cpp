#include "claude/chrome.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "archivio/stato.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

// "Velarco " and the id's first 8 bytes, cut back so that no character is split.
std::string etichetta_dispositivo(std::string_view id) {
  std::size_t n = id.size();
  if (n > 8) {
    n = 8;
    while (n > 0 && (static_cast<unsigned char>(id[n]) & 0xC0) == 0x80) --n;
  }
  return "Velarco " + std::string(id.substr(0, n));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> abbina_chrome(std::string_view id) {
  fs::path file =
      pf::cartella_nota(pf::CartellaNota::Profilo).value_or(fs::path()) / ".claude.json";
  auto testo = pf::leggi_file(file);
  if (!testo) return std::unexpected(testo.error());

  // The reader of every other JSON file: a NUL or a byte-order mark is not JSON to us.
  auto letto = leggi_json_testo(*testo);
  if (!letto) return std::unexpected(std::move(letto.error()));
  nlohmann::json documento = std::move(*letto);

  // The value at /chromeExtension/pairedDeviceId, when it is a text.
  std::optional<std::string> precedente;
  if (documento.is_object()) {
    auto estensione = documento.find("chromeExtension");
    if (estensione != documento.end() && estensione->is_object()) {
      auto dispositivo = estensione->find("pairedDeviceId");
      if (dispositivo != estensione->end() && dispositivo->is_string())
        precedente = dispositivo->get<std::string>();
    }
  }
  if (precedente && *precedente == id) return precedente;

  if (documento.is_null()) documento = nlohmann::json::object();
  if (!documento.is_object())
    return std::unexpected(std::string(
        "il file .claude.json non contiene un oggetto JSON: abbinamento non possibile"));
  documento["chromeExtension"] = {{"pairedDeviceId", std::string(id)},
                                  {"pairedDeviceName", etichetta_dispositivo(id)}};

  // An id that is not valid UTF-8 would reach Claude changed: better no pairing.
  auto nuovo = testo_json_esatto(documento, 2);
  if (!nuovo) return std::unexpected(nuovo.error());

  fs::path temporaneo = file;
  temporaneo += ".velarco";
  // Claude Code's file can hold account data: keep it readable by its owner only.
  if (auto r = pf::sostituisci_file(file, temporaneo, *nuovo, true); !r)
    return std::unexpected(r.error());
  return precedente;
}

}  // namespace velarco
