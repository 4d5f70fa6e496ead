// Start at login on Windows: the value "Velarco" under HKCU\...\CurrentVersion\Run.
#include <windows.h>

#include <vector>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace {

constexpr const wchar_t* CHIAVE_RUN = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* NOME_VALORE = L"Velarco";

// The full path of this program, however long.
std::expected<std::wstring, std::string> programma_corrente() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(ultimo_errore_os());
    if (n < buf.size()) return std::wstring(buf.data(), n);
    if (buf.size() >= 32768) return std::unexpected(testo_errore_os(ERROR_FILENAME_EXCED_RANGE));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::expected<void, std::string> imposta_avvio_automatico(bool attivo) {
  HKEY chiave = nullptr;
  LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, CHIAVE_RUN, 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &chiave, nullptr);
  if (r != ERROR_SUCCESS) return std::unexpected(testo_errore_os(static_cast<int>(r)));

  if (!attivo) {
    r = RegDeleteValueW(chiave, NOME_VALORE);
    RegCloseKey(chiave);
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
      return std::unexpected(testo_errore_os(static_cast<int>(r)));
    return {};
  }

  auto programma = programma_corrente();
  if (!programma) {
    RegCloseKey(chiave);
    return std::unexpected(programma.error());
  }
  // Quoted, so that a folder with blanks stays one path; a path never holds a double quote.
  std::wstring riga = L"\"" + *programma + L"\" --nascosto";
  r = RegSetValueExW(chiave, NOME_VALORE, 0, REG_SZ, reinterpret_cast<const BYTE*>(riga.c_str()),
                     static_cast<DWORD>((riga.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(chiave);
  if (r != ERROR_SUCCESS) return std::unexpected(testo_errore_os(static_cast<int>(r)));
  return {};
}

}  // namespace velarco::piattaforma
