// Small text operations on UTF-8 used everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velarco {

bool utf8_valido(std::string_view testo);
// Removes Unicode White_Space at both ends (the text must be valid UTF-8).
std::string rifila(std::string_view testo);
// Trims, then keeps the first n code points followed by "…" when longer than n.
std::string accorcia(std::string_view testo, std::size_t n);
// True for a code point with the Unicode White_Space property.
bool spazio_unicode(char32_t c);

}  // namespace velarco
