// Any bytes as a state file: the reader never crashes, and what it accepts survives a save
// and a new load unchanged, byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archivio/record.h"
#include "archivio/stato.h"

namespace {

// Every repeated key folded into its first place with its last value, as nlohmann's parser does.
nlohmann::ordered_json piega(const nlohmann::ordered_json& v) {
  if (v.is_array()) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& e : v) a.push_back(piega(e));
    return a;
  }
  if (!v.is_object()) return v;
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  for (const auto& [chiave, valore] : v.get_ref<const nlohmann::ordered_json::object_t&>())
    o[chiave] = piega(valore);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
  const std::string_view testo(reinterpret_cast<const char*>(dati), dimensione);

  // The strict reader accepts a subset of what nlohmann accepts, and reads it the same way
  // once its repeated keys are folded as nlohmann folds them.
  if (auto rigoroso = velarco::leggi_json_rigoroso(testo)) {
    auto libero = nlohmann::ordered_json::parse(testo, nullptr, /*allow_exceptions=*/false);
    if (libero.is_discarded() || libero != piega(*rigoroso)) std::abort();
  }

  auto stato = velarco::decodifica_stato(testo);
  if (!stato) return 0;
  const std::string salvato = velarco::serializza_stato(*stato);
  auto riletto = velarco::decodifica_stato(salvato);
  if (!riletto || !(*riletto == *stato)) std::abort();
  if (velarco::serializza_stato(*riletto) != salvato) std::abort();
  return 0;
}
