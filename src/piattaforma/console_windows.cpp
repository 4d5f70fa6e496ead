// Visible consoles on Windows: PowerShell in a new console window.
#include <windows.h>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

using interno::largo;

std::expected<std::vector<std::string>, std::string> argomenti_console(
    const std::filesystem::path& cartella, std::string_view comando) {
  return std::vector<std::string>{"powershell.exe", "-NoExit", "-NoProfile", "-Command",
                                  script_console(cartella, comando, Interprete::PowerShell)};
}

std::expected<void, std::string> apri_console(const std::filesystem::path& cartella,
                                              std::string_view comando) {
  auto argomenti = argomenti_console(cartella, comando);
  if (!argomenti) return std::unexpected(argomenti.error());
  // Found like any bare name: never from the current folder.
  auto programma = trova_programma(argomenti->front());
  if (!programma) return std::unexpected(programma.error());
  std::vector<std::string> resto(argomenti->begin() + 1, argomenti->end());
  auto riga = riga_comando_windows(testo_percorso(*programma), resto);
  if (!riga) return std::unexpected(riga.error());
  std::wstring riga_w = largo(*riga);
  if (riga_w.size() > 32766) return std::unexpected(testo_errore_os(ERROR_FILENAME_EXCED_RANGE));

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(programma->c_str(), riga_w.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi))
    return std::unexpected(ultimo_errore_os());
  // The console belongs to the user from now on.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace velarco::piattaforma
