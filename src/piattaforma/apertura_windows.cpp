// Opening addresses and folders on Windows: rundll32's URL handler and Explorer.
#include <windows.h>

#include "piattaforma/apertura.h"
#include "piattaforma/base_interno.h"

namespace velarco::piattaforma {

using interno::largo;

ComandoFiglio comando_apri_indirizzo(std::string_view indirizzo) {
  return ComandoFiglio{"rundll32", {"url.dll,FileProtocolHandler", std::string(indirizzo)}, {},
                       std::nullopt};
}

ComandoFiglio comando_apri_cartella(const std::filesystem::path& cartella) {
  return ComandoFiglio{"explorer", {testo_percorso(cartella)}, {}, std::nullopt};
}

std::expected<void, std::string> avvia_staccato(const ComandoFiglio& comando, bool senza_finestra) {
  // Found like any bare name: never from the current folder.
  auto programma = trova_programma(comando.programma);
  if (!programma) return std::unexpected(programma.error());
  auto riga = riga_comando_windows(testo_percorso(*programma), comando.argomenti);
  if (!riga) return std::unexpected(riga.error());
  std::wstring riga_w = largo(*riga);
  if (riga_w.size() > 32766) return std::unexpected(testo_errore_os(ERROR_FILENAME_EXCED_RANGE));

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(programma->c_str(), riga_w.data(), nullptr, nullptr, FALSE,
                      senza_finestra ? CREATE_NO_WINDOW : 0, nullptr, nullptr, &si, &pi))
    return std::unexpected(ultimo_errore_os());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace velarco::piattaforma
