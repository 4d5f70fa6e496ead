// Visible consoles here: the user's terminal emulator running the steps in sh.
#include <cerrno>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace {

struct Emulatore {
  const char* nome;
  const char* esegui;  // the option after which the emulator takes a program and its arguments
};

// x-terminal-emulator is the Debian alternative the user chose; the rest are common fallbacks.
constexpr Emulatore EMULATORI[] = {
    {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"},
    {"xfce4-terminal", "-x"},      {"xterm", "-e"},
};

}  // namespace

std::expected<std::vector<std::string>, std::string> argomenti_console(
    const std::filesystem::path& cartella, std::string_view comando) {
  for (const auto& e : EMULATORI) {
    auto trovato = trova_programma(e.nome);
    if (!trovato) continue;
    return std::vector<std::string>{testo_percorso(*trovato), e.esegui, "sh", "-c",
                                    script_console(cartella, comando, Interprete::Sh)};
  }
  return std::unexpected(testo_errore_os(ENOENT));
}

std::expected<void, std::string> apri_console(const std::filesystem::path& cartella,
                                              std::string_view comando) {
  auto argomenti = argomenti_console(cartella, comando);
  if (!argomenti) return std::unexpected(argomenti.error());
  // The emulator's own chatter is not ours to keep.
  auto nulla = FileUscita::crea("/dev/null");
  if (!nulla) return std::unexpected(nulla.error());
  ComandoFiglio c;
  c.programma = percorso(argomenti->front());
  c.argomenti.assign(argomenti->begin() + 1, argomenti->end());
  auto figlio = avvia_processo(c, *nulla);
  if (!figlio) return std::unexpected(figlio.error());
  // Dropped without waiting: it is reaped in the background and lives on by itself.
  return {};
}

}  // namespace velarco::piattaforma
