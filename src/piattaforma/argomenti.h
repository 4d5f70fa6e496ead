// The process's own command line, for an entry point that takes no arguments.
#pragma once

#include <string>
#include <vector>

namespace velarco::piattaforma {

// The program's arguments in UTF-8, the program name first (/proc/self/cmdline here,
// CommandLineToArgvW on Windows). Empty when the system gives none.
std::vector<std::string> argomenti_programma();

}  // namespace velarco::piattaforma
