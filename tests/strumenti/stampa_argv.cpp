// Prints, as one JSON object on stdout, what this process received:
//   "argv"        the arguments as the C runtime parsed them (wmain / main), without argv[0]
//   "argv_shell"  Windows only: the same as CommandLineToArgvW parses GetCommandLineW()
//   "cartella"    the working folder
//   "variabili"   every environment variable whose name begins with VELARCO_PROVA_ (any
//                 letter case), as "NAME=value" texts in the order of the environment
//   "stdin"       how many bytes standard input gave before its end
// then writes the line "--stderr--" on stderr, so a test can tell that both streams share
// one file position. Exit code 0.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "comune_strumenti.h"

#ifdef _WIN32
#include <shellapi.h>
#else
extern char** environ;
#endif

namespace {

bool prefisso_prova(const std::string& voce) {
  static const std::string p = "VELARCO_PROVA_";
  if (voce.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = voce[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != p[i]) return false;
  }
  return true;
}

}  // namespace

int principale(const std::vector<std::string>& argomenti) {
  nlohmann::json uscita;
  uscita["argv"] = argomenti;
#ifdef _WIN32
  int n = 0;
  wchar_t** v = CommandLineToArgvW(GetCommandLineW(), &n);
  nlohmann::json shell = nlohmann::json::array();
  for (int i = 1; v && i < n; ++i) shell.push_back(strumenti::utf8(v[i]));
  if (v) LocalFree(v);
  uscita["argv_shell"] = shell;
  nlohmann::json variabili = nlohmann::json::array();
  if (wchar_t* amb = GetEnvironmentStringsW()) {
    for (const wchar_t* p = amb; *p; p += wcslen(p) + 1) {
      std::string voce = strumenti::utf8(p);
      if (prefisso_prova(voce)) variabili.push_back(voce);
    }
    FreeEnvironmentStringsW(amb);
  }
#else
  nlohmann::json variabili = nlohmann::json::array();
  for (char** e = environ; e && *e; ++e)
    if (prefisso_prova(*e)) variabili.push_back(std::string(*e));
#endif
  uscita["variabili"] = variabili;
  uscita["cartella"] = strumenti::testo(std::filesystem::current_path());
  std::size_t letti = 0;
  char buf[256];
  for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, stdin)) > 0;) letti += k;
  uscita["stdin"] = letti;

  std::string testo = uscita.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fwrite(testo.data(), 1, testo.size(), stdout);
  std::fflush(stdout);
  std::fputs("\n--stderr--\n", stderr);
  std::fflush(stderr);
  return 0;
}
