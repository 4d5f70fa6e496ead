#include "piattaforma/argomenti.h"

#include <windows.h>
#include <shellapi.h>

#include "piattaforma/base_interno.h"

namespace velarco::piattaforma {

std::vector<std::string> argomenti_programma() {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> argomenti;
  if (argv == nullptr) return argomenti;
  for (int i = 0; i < n; ++i) argomenti.push_back(interno::utf16_a_utf8(interno::vista16(argv[i])));
  LocalFree(argv);
  return argomenti;
}

}  // namespace velarco::piattaforma
