#include <cstdlib>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

std::optional<std::string> variabile(const char* nome) {
  const char* v = std::getenv(nome);
  if (v == nullptr) return std::nullopt;
  std::string valore(v);
  if (!interno::utf8_valido(valore)) return std::nullopt;
  return valore;
}

void imposta_variabile(const char* nome, const std::optional<std::string>& valore) {
  if (valore) {
    ::setenv(nome, valore->c_str(), 1);
  } else {
    ::unsetenv(nome);
  }
}

}  // namespace velarco::piattaforma
