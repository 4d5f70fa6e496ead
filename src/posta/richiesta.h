// Inside the mail-server client: one exchange with the bearer key, failures as error texts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "piattaforma/piattaforma.h"
#include "posta/posta.h"

namespace velarco::posta {

// Sends one request with the client's User-Agent and time-out and "Bearer <key>"; a body goes
// as application/json. With `vuole_2xx` a status outside 200..299 is an error text.
std::expected<piattaforma::RispostaHttp, std::string> scambia(const ClientHttp& client,
                                                              std::string metodo, std::string url,
                                                              std::string_view chiave,
                                                              std::optional<std::string> corpo,
                                                              bool vuole_2xx);

// Any JSON value of a reply body, or none.
std::optional<nlohmann::json> leggi_corpo_json(std::string_view corpo);

std::string errore_decodifica();

}  // namespace velarco::posta
