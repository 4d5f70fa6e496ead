// Helpers shared by the platform files of this folder only (not part of piattaforma.h).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velarco::piattaforma::interno {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool utf8_valido(std::string_view s);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_a_utf8(std::u16string_view s);
// UTF-16 to UTF-8; none when the text holds an unpaired surrogate.
std::optional<std::string> utf16_a_utf8_rigoroso(std::u16string_view s);
// UTF-8 to UTF-16; each ill-formed sequence becomes U+FFFD.
std::u16string utf8_a_utf16(std::string_view s);

// Removes trailing white space (the system messages end in ".\r\n" on Windows).
std::string senza_spazi_finali(std::string s);

// The local calendar time of `t` (localtime_r / localtime_s); false when the system has none.
bool tempo_locale(std::time_t t, std::tm& uscita);

#ifdef _WIN32
inline std::u16string_view vista16(const wchar_t* s) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(s));
}
inline std::u16string_view vista16(const std::wstring& s) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size());
}
inline std::wstring largo(std::string_view utf8) {
  std::u16string u = utf8_a_utf16(utf8);
  return std::wstring(u.begin(), u.end());
}
#endif

}  // namespace velarco::piattaforma::interno
