// Any bytes as one e-mail record of the mail server: never a crash, and an accepted record
// comes back unchanged after writing it out.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "archivio/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t dimensione) {
  const std::string_view testo(reinterpret_cast<const char*>(dati), dimensione);
  auto mail = velarco::decodifica_mail(testo);
  if (!mail) return 0;
  const std::string scritto = velarco::in_json(*mail).dump();
  auto riletta = velarco::decodifica_mail(std::string_view(scritto));
  if (!riletta || !(*riletta == *mail)) std::abort();
  return 0;
}
