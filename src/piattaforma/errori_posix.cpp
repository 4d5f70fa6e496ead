#include <cerrno>
#include <cstdio>
#include <cstring>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace {

std::string messaggio(int codice) {
  char buf[256];
  // The GNU strerror_r returns its text, which need not be in buf.
  const char* m = ::strerror_r(codice, buf, sizeof buf);
  return interno::senza_spazi_finali(m ? m : "");
}

}  // namespace

std::string testo_errore_os(int codice) {
  return messaggio(codice) + " (os error " + std::to_string(codice) + ")";
}

std::string testo_errore(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return testo_errore_os(ec.value());
  }
  return interno::senza_spazi_finali(ec.message());
}

std::string ultimo_errore_os() { return testo_errore_os(errno); }

// There is no system message table for result codes here: the code alone.
std::string testo_codice_risultato(std::uint32_t hresult) {
  if (hresult != 0 && (hresult & 0xFFFF0000u) == 0) hresult = 0x80070000u | hresult;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hresult));
  return buf;
}

}  // namespace velarco::piattaforma
