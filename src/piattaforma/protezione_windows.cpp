// Per-user data protection through DPAPI: current user, no entropy, never a dialog.
#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <cstdint>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace {

// The last error of the protection call as a result code: Windows error numbers become
// 0x8007xxxx, codes that already are result codes stay as they are.
std::string errore_protezione() {
  std::uint32_t codice = GetLastError();
  if (codice != 0 && (codice & 0x80000000u) == 0) codice = 0x80070000u | (codice & 0xFFFFu);
  return testo_codice_risultato(codice);
}

std::string copia_e_libera(DATA_BLOB& uscita) {
  std::string copia(reinterpret_cast<const char*>(uscita.pbData), uscita.cbData);
  SecureZeroMemory(uscita.pbData, uscita.cbData);
  LocalFree(uscita.pbData);
  return copia;
}

DATA_BLOB blob(std::string_view dati) {
  static BYTE vuoto = 0;
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(dati.size());
  b.pbData = dati.empty() ? &vuoto : reinterpret_cast<BYTE*>(const_cast<char*>(dati.data()));
  return b;
}

}  // namespace

std::expected<std::string, std::string> proteggi(std::string_view dati) {
  DATA_BLOB ingresso = blob(dati);
  DATA_BLOB uscita{};
  if (!CryptProtectData(&ingresso, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &uscita)) {
    return std::unexpected(errore_protezione());
  }
  return copia_e_libera(uscita);
}

std::expected<std::string, std::string> sproteggi(std::string_view protetti) {
  DATA_BLOB ingresso = blob(protetti);
  DATA_BLOB uscita{};
  if (!CryptUnprotectData(&ingresso, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &uscita)) {
    return std::unexpected(errore_protezione());
  }
  return copia_e_libera(uscita);
}

}  // namespace velarco::piattaforma
