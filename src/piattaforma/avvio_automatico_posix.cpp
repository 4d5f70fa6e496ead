// Start at login here: an XDG autostart entry, velarco.desktop, in the user's configuration
// folder ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config).
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOME_FILE = "velarco.desktop";

std::expected<fs::path, std::string> cartella_autostart() {
  if (auto xdg = variabile("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return percorso(*xdg) / "autostart";
  auto casa = variabile("HOME");
  if (!casa || casa->empty()) return std::unexpected(testo_errore_os(ENOENT));
  return percorso(*casa) / ".config" / "autostart";
}

// The Exec value: the program as one quoted argument, then the one argument --nascosto.
// Inside the quotes '"', '`', '$' and '\' take a backslash; the key file's own escaping then
// doubles every backslash, and "%" is doubled so that it is no field code.
std::expected<std::string, std::string> riga_exec(const std::string& programma) {
  if (!interno::utf8_valido(programma)) return std::unexpected(testo_errore_os(EILSEQ));
  std::string r = "\"";
  for (char c : programma) {
    unsigned char u = static_cast<unsigned char>(c);
    // A line break or other control character cannot stand in a desktop entry's value.
    if (u < 0x20 || u == 0x7F) return std::unexpected(testo_errore_os(EINVAL));
    if (c == '"' || c == '`' || c == '$') {
      r += "\\\\";
      r += c;
    } else if (c == '\\') {
      r += "\\\\\\\\";
    } else if (c == '%') {
      r += "%%";
    } else {
      r += c;
    }
  }
  return r + "\" --nascosto";
}

// The program's path. A program file replaced while it runs (an upgrade) leaves the link
// reading ".../velarco (deleted)": then the path without that mark is the program, when a
// file stands there; otherwise there is none to start at login.
std::expected<fs::path, std::string> programma_corrente() {
  std::error_code ec;
  fs::path letto = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(testo_errore(ec));
  if (fs::is_regular_file(letto, ec)) return letto;
  constexpr std::string_view SEGNO = " (deleted)";
  std::string testo = letto.native();
  if (testo.ends_with(SEGNO)) {
    fs::path nuovo = testo.substr(0, testo.size() - SEGNO.size());
    if (fs::is_regular_file(nuovo, ec) && ::access(nuovo.c_str(), X_OK) == 0) return nuovo;
  }
  return std::unexpected(testo_errore_os(ENOENT));
}

}  // namespace

std::expected<void, std::string> imposta_avvio_automatico(bool attivo) {
  auto cartella = cartella_autostart();
  if (!cartella) return std::unexpected(cartella.error());
  const fs::path file = *cartella / NOME_FILE;
  if (!attivo) {
    std::error_code ec;
    fs::remove(file, ec);  // already absent is fine: remove reports no error for that
    if (ec) return std::unexpected(testo_errore(ec));
    return {};
  }

  auto programma = programma_corrente();
  if (!programma) return std::unexpected(programma.error());
  auto exec = riga_exec(testo_percorso(*programma));
  if (!exec) return std::unexpected(exec.error());
  const std::string voce =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Velarco\n"
      "Exec=" + *exec + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";

  if (auto c = crea_cartelle(*cartella); !c) return c;
  // Written beside it and renamed over it, so a login never meets half an entry.
  const fs::path nuovo = *cartella / "velarco.desktop.nuovo";
  return sostituisci_file(file, nuovo, voce);
}

}  // namespace velarco::piattaforma
