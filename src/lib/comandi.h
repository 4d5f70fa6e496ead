// The window's commands: the one entry the shell calls for every call from the page.
// Every argument is checked before a command changes anything.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "archivio/guscio.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

// Runs the command `nome` with the JSON object `argomenti` (null counts as no arguments):
// the reply (null when the command has no value), or the error text the page shows. A
// missing or mistyped argument, and an unknown command, fail before anything happens.
// Runs on the event-loop thread.
std::expected<nlohmann::json, std::string> gestore_comandi(Contesto& app, std::string_view nome,
                                                          const nlohmann::json& argomenti);

// Opens the dashboard page named by `cosa` ("kdp", "posta") in the default browser; any other
// value does nothing. For the command apri and the tray menu.
void apri_pagina(std::string_view cosa);

// The address apri_pagina opens for `cosa`, or none.
std::optional<std::string> indirizzo_pagina(std::string_view cosa);

// The About text: three lines, no line feed at the end.
std::string testo_info();

// The console command of "Rispondi": Claude reopening `sessione` (only hexadecimal digits
// and "-", checked by the caller).
std::string comando_rispondi(const std::filesystem::path& claude, std::string_view sessione,
                             piattaforma::Interprete interprete = piattaforma::INTERPRETE_CONSOLE);

// The e-mail id of a waiting item "mail-<signed 64-bit decimal>", or none.
std::optional<std::int64_t> id_mail_di(std::string_view id_attesa);

}  // namespace velarco
