#include "archivio/testo.h"

#include <string>

#include <gtest/gtest.h>

namespace velarco {
namespace {

TEST(Utf8Valido, SequenzeBuoneECattive) {
  struct Caso {
    std::string testo;
    bool valido;
  };
  const Caso casi[] = {
      {"", true},
      {"abc", true},
      {"\xC3\xA8", true},               // è
      {"\xE2\x80\xA6", true},           // …
      {"\xF0\x9F\x98\x80", true},       // U+1F600
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {std::string("a\0b", 3), true},   // NUL is a character like any other
      {"\xC3", false},                  // cut short
      {"\x80", false},                  // lone continuation byte
      {"\xC0\xAF", false},              // overlong "/"
      {"\xE0\x80\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},          // surrogate U+D800
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"ok\xFF", false},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(utf8_valido(c.testo), c.valido) << testing::PrintToString(c.testo);
  }
}

TEST(SpazioUnicode, TuttaLaProprietaWhiteSpace) {
  const char32_t spazi[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spazi) EXPECT_TRUE(spazio_unicode(c)) << std::hex << unsigned(c);
  // Look like blanks, but are not White_Space.
  const char32_t altri[] = {U'a', 0x00, 0x1F, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x1FFF};
  for (char32_t c : altri) EXPECT_FALSE(spazio_unicode(c)) << std::hex << unsigned(c);
}

TEST(Rifila, ToglieSoloGliSpaziAiDueCapi) {
  EXPECT_EQ(rifila(" \t\n a  b \r\n"), "a  b");
  EXPECT_EQ(rifila("\u3000\u00A0testo\u2029\u205F"), "testo");
  EXPECT_EQ(rifila("\u200Bx\u200B"), "\u200Bx\u200B");  // zero width space stays
  EXPECT_EQ(rifila("   "), "");
  EXPECT_EQ(rifila(""), "");
  // Bytes that are not UTF-8 are kept, never taken for white space or split.
  EXPECT_EQ(rifila(" \xFF \xC2"), "\xFF \xC2");
}

TEST(Accorcia, TagliaDopoNCaratteri) {
  struct Caso {
    std::string testo;
    std::size_t n;
    std::string atteso;
  };
  const Caso casi[] = {
      {"  abc  ", 5, "abc"},
      {"abcdef", 3, "abc\u2026"},
      {"ab cdef", 3, "ab \u2026"},  // the kept part is not trimmed again
      {"abc", 3, "abc"},            // exactly n: no ellipsis
      {"   ", 4, ""},
      {"", 1, ""},
      // Code points, not bytes: five accented vowels, three kept.
      {"\u00E0\u00E8\u00EC\u00F2\u00F9", 3, "\u00E0\u00E8\u00EC\u2026"},
      {"\u00E0\u00E8\u00EC", 3, "\u00E0\u00E8\u00EC"},
      // A letter and its separate combining mark are two characters.
      {"e\u0301x", 1, "e\u2026"},
      {"e\u0301x", 2, "e\u0301\u2026"},
      {"\U0001F600\U0001F600", 1, "\U0001F600\u2026"},
      {"\u00A0 ciao mondo \u2003", 4, "ciao\u2026"},
      {"ciao\u2003mondo", 5, "ciao\u2003\u2026"},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(accorcia(c.testo, c.n), c.atteso) << c.testo << " / " << c.n;
  }
}

}  // namespace
}  // namespace velarco
