#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

std::optional<std::filesystem::path> cartella_nota(CartellaNota quale) {
  const KNOWNFOLDERID* id = nullptr;
  switch (quale) {
    case CartellaNota::DatiLocali:
      id = &FOLDERID_LocalAppData;
      break;
    case CartellaNota::Documenti:
      id = &FOLDERID_Documents;
      break;
    case CartellaNota::Scrivania:
      id = &FOLDERID_Desktop;
      break;
    case CartellaNota::Profilo:
      id = &FOLDERID_Profile;
      break;
  }
  if (id == nullptr) return std::nullopt;
  PWSTR p = nullptr;
  HRESULT hr = SHGetKnownFolderPath(*id, 0, nullptr, &p);
  if (FAILED(hr) || p == nullptr) {
    CoTaskMemFree(p);
    return std::nullopt;
  }
  // Through text, as every other path of the program: a lone surrogate becomes U+FFFD.
  std::string testo = interno::utf16_a_utf8(interno::vista16(p));
  CoTaskMemFree(p);
  return percorso(testo);
}

}  // namespace velarco::piattaforma
