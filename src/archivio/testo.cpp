#include "archivio/testo.h"

#include <cstdint>

namespace velarco {

namespace {

// One step of UTF-8 decoding: the code point at `i` and the length of its sequence.
// A byte that does not start a well-formed sequence counts as one character of length 1,
// so that a text that is not valid UTF-8 is still walked without splitting anything.
struct Passo {
  char32_t punto;
  std::size_t lunghezza;
  bool valido;
};

Passo decodifica(std::string_view t, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  const unsigned char c = b(i);
  const std::size_t resto = t.size() - i;
  if (c < 0x80) return {c, 1, true};
  const auto continua = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (resto >= 2 && continua(i + 1))
      return {char32_t((c & 0x1F) << 6 | (b(i + 1) & 0x3F)), 2, true};
  } else if (c >= 0xE0 && c <= 0xEF) {
    if (resto >= 3 && continua(i + 1) && continua(i + 2)) {
      const unsigned char c1 = b(i + 1);
      // No overlong form (E0 80..9F) and no surrogate (ED A0..BF).
      if (!(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F)) {
        return {char32_t((c & 0x0F) << 12 | (c1 & 0x3F) << 6 | (b(i + 2) & 0x3F)), 3, true};
      }
    }
  } else if (c >= 0xF0 && c <= 0xF4) {
    if (resto >= 4 && continua(i + 1) && continua(i + 2) && continua(i + 3)) {
      const unsigned char c1 = b(i + 1);
      // No overlong form (F0 80..8F) and nothing above U+10FFFF (F4 90..BF).
      if (!(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 > 0x8F)) {
        return {char32_t((c & 0x07) << 18 | (c1 & 0x3F) << 12 | (b(i + 2) & 0x3F) << 6 |
                         (b(i + 3) & 0x3F)),
                4, true};
      }
    }
  }
  return {0xFFFD, 1, false};
}

// Start of the character that ends just before `fine` (fine > 0).
std::size_t inizio_precedente(std::string_view t, std::size_t fine) {
  // A well-formed sequence is at most 4 bytes long: try the longest first.
  for (std::size_t l = 4; l >= 2; --l) {
    if (fine >= l) {
      const Passo p = decodifica(t, fine - l);
      if (p.valido && p.lunghezza == l) return fine - l;
    }
  }
  return fine - 1;
}

}  // namespace

bool utf8_valido(std::string_view testo) {
  for (std::size_t i = 0; i < testo.size();) {
    const Passo p = decodifica(testo, i);
    if (!p.valido) return false;
    i += p.lunghezza;
  }
  return true;
}

bool spazio_unicode(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string rifila(std::string_view testo) {
  std::size_t inizio = 0;
  while (inizio < testo.size()) {
    const Passo p = decodifica(testo, inizio);
    if (!p.valido || !spazio_unicode(p.punto)) break;
    inizio += p.lunghezza;
  }
  std::size_t fine = testo.size();
  while (fine > inizio) {
    const std::size_t prima = inizio_precedente(testo, fine);
    const Passo p = decodifica(testo, prima);
    if (!p.valido || !spazio_unicode(p.punto)) break;
    fine = prima;
  }
  return std::string(testo.substr(inizio, fine - inizio));
}

std::string accorcia(std::string_view testo, std::size_t n) {
  std::string rifilato = rifila(testo);
  std::size_t contati = 0;
  std::size_t i = 0;
  while (i < rifilato.size() && contati < n) {
    i += decodifica(rifilato, i).lunghezza;
    ++contati;
  }
  if (i >= rifilato.size()) return rifilato;
  // More than n characters: keep the first n as they are (not trimmed again).
  rifilato.resize(i);
  rifilato += "\u2026";
  return rifilato;
}

}  // namespace velarco
