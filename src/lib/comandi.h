// The window's commands: the one entry the shell calls for every call from the page.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "archivio/guscio.h"

namespace velarco {

// Runs the command `nome` with the JSON object `argomenti`: the reply (null when the
// command has no value), or the error text the page shows. Runs on the event-loop thread.
std::expected<nlohmann::json, std::string> gestore_comandi(Contesto& app, std::string_view nome,
                                                          const nlohmann::json& argomenti);

// Opens the dashboard page named by `cosa` ("kdp", "posta") in the default browser; any other
// value does nothing. For the command apri and the tray menu.
void apri_pagina(std::string_view cosa);

}  // namespace velarco
