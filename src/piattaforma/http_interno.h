// Checks shared by the two HTTP backends, so that both refuse the same requests.
#pragma once

#include <optional>
#include <string>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma::http {

// None when the request can be sent; else why not (the address or a header is unusable).
// Accepted: an http:// or https:// address of printable ASCII with a host and, when given,
// a port from 1 to 65535; header names and values without control characters.
std::optional<std::string> difetto_richiesta(const RichiestaHttp& richiesta);

}  // namespace velarco::piattaforma::http
