// UTF-8 texts <-> paths, and the UTF-8 / UTF-16 conversions the platform files share.
// Hand-written so that a bad byte or a lone surrogate never throws and behaves the same
// on every OS.
#include <cstdint>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace interno {

namespace {

constexpr char32_t SOSTITUTO = 0xFFFD;

// Decodes one code point at s[i]; advances i. Ill-formed input gives none and advances
// past the maximal ill-formed prefix (at least one byte).
std::optional<char32_t> decodifica(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int lunghezza;
  char32_t cp;
  unsigned char min2 = 0x80, max2 = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    lunghezza = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    lunghezza = 3;
    cp = c & 0x0F;
    if (c == 0xE0) min2 = 0xA0;
    if (c == 0xED) max2 = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    lunghezza = 4;
    cp = c & 0x07;
    if (c == 0xF0) min2 = 0x90;
    if (c == 0xF4) max2 = 0x8F;
  } else {
    ++i;
    return std::nullopt;
  }
  std::size_t j = i + 1;
  for (int k = 1; k < lunghezza; ++k, ++j) {
    unsigned char lo = k == 1 ? min2 : 0x80, hi = k == 1 ? max2 : 0xBF;
    if (j >= s.size() || b(j) < lo || b(j) > hi) {
      i = j;
      return std::nullopt;
    }
    cp = (cp << 6) | (b(j) & 0x3F);
  }
  i = j;
  return cp;
}

void codifica(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 to UTF-8; `sostituisci` false stops at the first lone surrogate.
bool da_utf16(std::u16string_view s, bool sostituisci, std::string& out) {
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      codifica(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00), out);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (!sostituisci) return false;
      codifica(SOSTITUTO, out);
    } else {
      codifica(u, out);
    }
  }
  return true;
}

}  // namespace

bool utf8_valido(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!decodifica(s, i)) return false;
  }
  return true;
}

std::string utf16_a_utf8(std::u16string_view s) {
  std::string out;
  da_utf16(s, true, out);
  return out;
}

std::optional<std::string> utf16_a_utf8_rigoroso(std::u16string_view s) {
  std::string out;
  if (!da_utf16(s, false, out)) return std::nullopt;
  return out;
}

std::u16string utf8_a_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = decodifica(s, i).value_or(SOSTITUTO);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string senza_spazi_finali(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n' || s.back() == '\v' || s.back() == '\f')) {
    s.pop_back();
  }
  return s;
}

}  // namespace interno

#ifdef _WIN32

std::filesystem::path percorso(std::string_view utf8) {
  return std::filesystem::path(interno::largo(utf8));
}

std::string testo_percorso(const std::filesystem::path& p) {
  return interno::utf16_a_utf8(interno::vista16(p.native()));
}

#else

// Paths here are bytes: UTF-8 passes through unchanged, whatever it holds.
std::filesystem::path percorso(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string testo_percorso(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

#endif

}  // namespace velarco::piattaforma
