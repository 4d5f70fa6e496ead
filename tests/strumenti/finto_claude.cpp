// A fake Claude Code for tests, selected with VELARCO_CLAUDE. Never a real Claude in tests.
//
// 1. Record. When VELARCO_FINTO_REGISTRO names a file, one JSON line is appended to it:
//      {"argomenti": [...], "cartella": "<working folder>", "token": true, "pid": 1234}
//    "argomenti" are the arguments without the program name; "token" tells whether
//    CLAUDE_CODE_OAUTH_TOKEN was set (its value is never written anywhere).
//
// 2. Scenario. When VELARCO_FINTO_SCENARIO names a JSON file holding an object, the run acts
//    it out; without one it just exits with code 0. Every key is optional:
//      "stdout":    printed on standard output: a text, or a list of byte values (0-255) for
//                   output that is not UTF-8
//      "stderr":    the same for standard error, printed after stdout
//      "attesa_ms": milliseconds to sleep before writing the outcome
//      "esito":     the outcome, written to the outcome path that the prompt names: a text
//                   is written as it stands (so a test can write a broken file), any other
//                   JSON value is written as JSON
//      "uscita":    exit code
//      "etichette": {"<label>": {...}} a scenario of its own for the run with that label
//                   (the text after "Velarco · " of the -n argument); it replaces the
//                   top-level keys for that run
//    The prompt is the last argument, after "--" (before it stand only options and their
//    values). The outcome path is the first path in the prompt whose file
//    name begins with "esito-" and ends in ".json"; when a path could start at several
//    places of its line (blanks in folder names), the longest one whose folder exists wins.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "comune_strumenti.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The options end at the first "--"; the prompt is the one argument after it.
std::size_t fine_opzioni(const std::vector<std::string>& a) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] == "--") return i;
  return a.size();
}

std::string valore_dopo(const std::vector<std::string>& a, const std::string& opzione) {
  for (std::size_t i = 0; i + 1 < fine_opzioni(a); ++i)
    if (a[i] == opzione) return a[i + 1];
  return {};
}

std::string prompt_di(const std::vector<std::string>& a) {
  std::size_t fine = fine_opzioni(a);
  return fine + 2 == a.size() ? a.back() : std::string();
}

bool separa(char c) {
  return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '`' || c == '(' || c == '<' ||
         c == '\n' || c == '\r';
}

std::optional<fs::path> percorso_esito(const std::string& prompt) {
  for (std::size_t pos = prompt.find("esito-"); pos != std::string::npos;
       pos = prompt.find("esito-", pos + 1)) {
    std::size_t fine = prompt.find(".json", pos);
    if (fine == std::string::npos) return std::nullopt;
    bool intero = true;
    for (std::size_t k = pos; k < fine; ++k)
      if (separa(prompt[k])) intero = false;
    if (!intero) continue;
    fine += 5;
    std::size_t riga = prompt.rfind('\n', pos);
    riga = riga == std::string::npos ? 0 : riga + 1;
    std::optional<fs::path> breve;
    for (std::size_t s = riga; s <= pos; ++s) {
      if (s != riga && !separa(prompt[s - 1])) continue;
      fs::path p = strumenti::percorso(prompt.substr(s, fine - s));
      std::error_code ec;
      if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec)) return p;
      breve = p;
    }
    if (breve) return breve;
  }
  return std::nullopt;
}

void registra(const std::vector<std::string>& argomenti) {
  auto registro = strumenti::variabile("VELARCO_FINTO_REGISTRO");
  if (!registro) return;
  nlohmann::json voce = {
      {"argomenti", argomenti},
      {"cartella", strumenti::testo(fs::current_path())},
      {"token", strumenti::variabile("CLAUDE_CODE_OAUTH_TOKEN").has_value()},
      {"pid", static_cast<long long>(getpid())},
  };
  std::ofstream out(strumenti::percorso(*registro), std::ios::binary | std::ios::app);
  out << voce.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

nlohmann::json scenario_per(const std::string& etichetta) {
  auto file = strumenti::variabile("VELARCO_FINTO_SCENARIO");
  if (!file) return nlohmann::json::object();
  std::ifstream in(strumenti::percorso(*file), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  nlohmann::json scenario = nlohmann::json::parse(s.str(), nullptr, false);
  if (!scenario.is_object()) return nlohmann::json::object();
  if (auto e = scenario.find("etichette"); e != scenario.end() && e->is_object()) {
    if (auto p = e->find(etichetta); p != e->end() && p->is_object()) return *p;
  }
  return scenario;
}

void stampa(const nlohmann::json& scenario, const char* chiave, std::FILE* dove) {
  auto t = scenario.find(chiave);
  if (t == scenario.end()) return;
  std::string byte;
  if (t->is_string()) {
    byte = t->get<std::string>();
  } else if (t->is_array()) {
    for (const auto& b : *t)
      if (b.is_number_unsigned()) byte += static_cast<char>(b.get<unsigned>() & 0xFF);
  }
  std::fwrite(byte.data(), 1, byte.size(), dove);
  std::fflush(dove);
}

}  // namespace

int principale(const std::vector<std::string>& argomenti) {
  registra(argomenti);

  std::string nome = valore_dopo(argomenti, "-n");
  const std::string prefisso = "Velarco · ";
  std::string etichetta = nome.rfind(prefisso, 0) == 0 ? nome.substr(prefisso.size()) : nome;
  nlohmann::json scenario = scenario_per(etichetta);

  stampa(scenario, "stdout", stdout);
  stampa(scenario, "stderr", stderr);
  if (auto t = scenario.find("attesa_ms"); t != scenario.end() && t->is_number_integer())
    std::this_thread::sleep_for(std::chrono::milliseconds(t->get<long long>()));
  if (auto t = scenario.find("esito"); t != scenario.end()) {
    if (auto p = percorso_esito(prompt_di(argomenti))) {
      std::ofstream out(*p, std::ios::binary | std::ios::trunc);
      out << (t->is_string() ? t->get<std::string>() : t->dump(2));
    }
  }
  if (auto t = scenario.find("uscita"); t != scenario.end() && t->is_number_integer())
    return t->get<int>();
  return 0;
}
