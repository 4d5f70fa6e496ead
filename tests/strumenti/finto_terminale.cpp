// A fake terminal emulator for tests, put first on PATH as x-terminal-emulator.
//
// Appends its arguments as one JSON line {"argomenti": [...]} to the file named by
// VELARCO_FINTO_TERMINALE (when set), then runs what follows its "-e" option as a terminal
// would, with standard input from the null device and SHELL=true, so that the shell a
// console keeps open ends at once. POSIX only: on Windows it records and exits with 2.
#include <fstream>

#include <nlohmann/json.hpp>

#include "comune_strumenti.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

int principale(const std::vector<std::string>& argomenti) {
  if (auto registro = strumenti::variabile("VELARCO_FINTO_TERMINALE")) {
    std::ofstream out(strumenti::percorso(*registro), std::ios::binary | std::ios::app);
    out << nlohmann::json{{"argomenti", argomenti}}.dump() << "\n";
  }
#ifdef _WIN32
  return 2;
#else
  std::size_t i = 0;
  while (i < argomenti.size() && argomenti[i] != "-e") ++i;
  if (i + 1 >= argomenti.size()) return 2;
  std::vector<char*> argv;
  for (std::size_t k = i + 1; k < argomenti.size(); ++k)
    argv.push_back(const_cast<char*>(argomenti[k].c_str()));
  argv.push_back(nullptr);
  int nulla = ::open("/dev/null", O_RDONLY);
  if (nulla >= 0) ::dup2(nulla, 0);
  ::setenv("SHELL", "true", 1);
  ::execvp(argv[0], argv.data());
  return 127;
#endif
}
