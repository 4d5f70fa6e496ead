// The Windows known folders' nearest equivalents: the XDG base and user directories.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace fs = std::filesystem;

namespace {

// Raw bytes: a path here need not be UTF-8.
std::optional<std::string> ambiente(const char* nome) {
  const char* v = std::getenv(nome);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> profilo() {
  if (auto home = ambiente("HOME")) return fs::path(*home);
  long n = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(n > 0 ? static_cast<std::size_t>(n) : 16384);
  struct passwd pw {};
  struct passwd* trovato = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &trovato) != 0 || trovato == nullptr ||
      pw.pw_dir == nullptr || *pw.pw_dir == '\0') {
    return std::nullopt;
  }
  return fs::path(pw.pw_dir);
}

// An XDG base directory: the variable when it holds an absolute path, else home/predefinito.
std::optional<fs::path> base_xdg(const char* variabile, const char* predefinito) {
  if (auto v = ambiente(variabile); v && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = profilo();
  if (!home) return std::nullopt;
  return *home / predefinito;
}

// One XDG user directory from user-dirs.dirs, read as xdg-user-dirs writes it:
//   XDG_DOCUMENTS_DIR="$HOME/Documenti"   or   XDG_DOCUMENTS_DIR="/absolute/path"
// with backslash escapes inside the quotes; the last valid line wins.
std::optional<fs::path> cartella_utente(const char* chiave, const fs::path& home) {
  auto config = base_xdg("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  auto testo = leggi_file(*config / "user-dirs.dirs");
  if (!testo) return std::nullopt;

  std::optional<fs::path> risultato;
  std::string_view resto = *testo;
  const std::string_view nome = chiave;
  while (!resto.empty()) {
    std::size_t fine = resto.find('\n');
    std::string_view riga = resto.substr(0, fine);
    resto = fine == std::string_view::npos ? std::string_view{} : resto.substr(fine + 1);

    auto salta_spazi = [&riga] {
      while (!riga.empty() && (riga.front() == ' ' || riga.front() == '\t')) riga.remove_prefix(1);
    };
    salta_spazi();
    if (!riga.starts_with(nome)) continue;
    riga.remove_prefix(nome.size());
    salta_spazi();
    if (riga.empty() || riga.front() != '=') continue;
    riga.remove_prefix(1);
    salta_spazi();
    if (riga.empty() || riga.front() != '"') continue;
    riga.remove_prefix(1);

    bool da_home = false;
    if (riga.starts_with("$HOME") && (riga.size() == 5 || riga[5] == '/' || riga[5] == '"')) {
      da_home = true;
      riga.remove_prefix(5);
    } else if (riga.empty() || riga.front() != '/') {
      continue;
    }
    std::string valore;
    bool chiuso = false;
    for (std::size_t i = 0; i < riga.size(); ++i) {
      if (riga[i] == '"') {
        chiuso = true;
        break;
      }
      if (riga[i] == '\\' && i + 1 < riga.size()) ++i;
      valore += riga[i];
    }
    if (!chiuso) continue;
    if (da_home) {
      while (!valore.empty() && valore.front() == '/') valore.erase(0, 1);
      risultato = valore.empty() ? home : home / valore;
    } else {
      risultato = fs::path(valore);
    }
  }
  return risultato;
}

}  // namespace

std::optional<fs::path> cartella_nota(CartellaNota quale) {
  switch (quale) {
    case CartellaNota::DatiLocali:
      return base_xdg("XDG_DATA_HOME", ".local/share");
    case CartellaNota::Profilo:
      return profilo();
    case CartellaNota::Documenti:
    case CartellaNota::Scrivania: {
      auto home = profilo();
      if (!home) return std::nullopt;
      bool documenti = quale == CartellaNota::Documenti;
      if (auto c = cartella_utente(documenti ? "XDG_DOCUMENTS_DIR" : "XDG_DESKTOP_DIR", *home)) {
        return c;
      }
      return *home / (documenti ? "Documents" : "Desktop");
    }
  }
  return std::nullopt;
}

}  // namespace velarco::piattaforma
