// Claude in Chrome pairing: which browser device Claude Code's .claude.json names.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velarco {

// Pairs the device `id` in the user's .claude.json (through .claude.json.velarco and a
// rename). Gives the id paired before (none when there was no such text), or an error text;
// on any error the file stays as it was. An id already paired leaves the file untouched.
std::expected<std::optional<std::string>, std::string> abbina_chrome(std::string_view id);

}  // namespace velarco
