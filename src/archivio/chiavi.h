// The two secrets: the mail-server key (token.dat) and the Claude token (claude.dat, picked
// up from a text file on the Desktop). Stored only protected for the current user, read
// anew at every call, never logged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velarco {

// Claude Code's long-lived login tokens begin with these bytes.
inline constexpr std::string_view PREFISSO_TOKEN_CLAUDE = "sk-ant-";

// The stored mail-server key, trimmed; none when missing, unreadable, not ours, not UTF-8 or
// blank. Never fails.
std::optional<std::string> leggi_chiave();

// Trims the key, protects it and writes token.dat in place. Error: the file-operation or
// protection error text; a failed protection leaves token.dat untouched.
std::expected<void, std::string> salva_chiave(std::string_view chiave);

// The Claude token of the Desktop file (rewriting claude.dat with it), else the one kept in
// claude.dat; none when neither has one. Never fails.
std::optional<std::string> token_claude();

// The first white-space-separated word of `testo` (valid UTF-8) that begins with the token
// prefix, or none.
std::optional<std::string> cerca_token_claude(std::string_view testo);

}  // namespace velarco
