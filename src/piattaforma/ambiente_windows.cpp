#include <windows.h>

#include <cstdlib>
#include <vector>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

// The process environment block, the one children inherit.
std::optional<std::string> variabile(const char* nome) {
  std::wstring n = interno::largo(nome);
  std::vector<wchar_t> buf(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD r = GetEnvironmentVariableW(n.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (r == 0) {
      // An empty value also gives 0, without an error.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (r < buf.size()) {
      return interno::utf16_a_utf8_rigoroso(
          std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), r));
    }
    buf.resize(r);
  }
}

// Both the environment block and the C runtime's copy, so that _wgetenv agrees.
void imposta_variabile(const char* nome, const std::optional<std::string>& valore) {
  std::wstring n = interno::largo(nome);
  if (valore) {
    std::wstring v = interno::largo(*valore);
    // The C runtime cannot hold an empty value ("" removes its copy, and it passes changes
    // on to the block), so the block is set after it.
    _wputenv_s(n.c_str(), v.c_str());
    SetEnvironmentVariableW(n.c_str(), v.c_str());
  } else {
    _wputenv_s(n.c_str(), L"");
    SetEnvironmentVariableW(n.c_str(), nullptr);
  }
}

}  // namespace velarco::piattaforma
