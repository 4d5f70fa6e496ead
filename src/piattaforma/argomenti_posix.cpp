#include "piattaforma/argomenti.h"

#include <fstream>
#include <iterator>

namespace velarco::piattaforma {

std::vector<std::string> argomenti_programma() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string tutto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argomenti;
  // Each argument ends with a NUL, the last one included.
  std::size_t inizio = 0;
  for (std::size_t i = 0; i < tutto.size(); ++i) {
    if (tutto[i] != '\0') continue;
    argomenti.emplace_back(tutto, inizio, i - inizio);
    inizio = i + 1;
  }
  return argomenti;
}

}  // namespace velarco::piattaforma
