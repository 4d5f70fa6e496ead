#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace {

// The system's text for a code, trailing white space removed; none when it has none.
std::optional<std::string> messaggio(DWORD codice) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, codice, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) {
    if (buf) LocalFree(buf);
    return std::nullopt;
  }
  std::string m =
      interno::utf16_a_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
  LocalFree(buf);
  return interno::senza_spazi_finali(std::move(m));
}

}  // namespace

std::string testo_errore_os(int codice) {
  DWORD c = static_cast<DWORD>(codice);
  std::string m;
  if (auto t = messaggio(c)) {
    m = std::move(*t);
  } else {
    m = "OS Error " + std::to_string(codice) + " (FormatMessageW() returned error " +
        std::to_string(GetLastError()) + ")";
  }
  return m + " (os error " + std::to_string(codice) + ")";
}

std::string testo_errore(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return testo_errore_os(ec.value());
  if (ec.category() == std::generic_category()) {
    // An errno value from the C runtime: its own text, same form.
    return interno::senza_spazi_finali(std::strerror(ec.value())) + " (os error " +
           std::to_string(ec.value()) + ")";
  }
  return interno::senza_spazi_finali(ec.message());
}

std::string ultimo_errore_os() { return testo_errore_os(static_cast<int>(GetLastError())); }

std::string testo_codice_risultato(std::uint32_t hresult) {
  // A Windows error number n stands for the result code 0x80070000 + n.
  if (hresult != 0 && (hresult & 0xFFFF0000u) == 0) hresult = 0x80070000u | hresult;
  auto m = messaggio(hresult);
  // Some systems know such a code only by its Windows error number.
  if (!m && (hresult & 0xFFFF0000u) == 0x80070000u) m = messaggio(hresult & 0xFFFFu);
  char codice[16];
  std::snprintf(codice, sizeof codice, "0x%08X", static_cast<unsigned>(hresult));
  if (!m || m->empty()) return codice;
  return *m + " (" + codice + ")";
}

}  // namespace velarco::piattaforma
