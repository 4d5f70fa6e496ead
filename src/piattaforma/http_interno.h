// Checks shared by the two HTTP backends, so that both refuse the same requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma::http {

// None when the request can be sent; else why not (the address or a header is unusable).
// Accepted: an http:// or https:// address of printable ASCII with a host and, when given,
// a port from 1 to 65535; header names and values without control characters.
std::optional<std::string> difetto_richiesta(const RichiestaHttp& richiesta);

// The host of an address that difetto_richiesta accepted: no user part, port or IPv6
// brackets.
std::string host_di(std::string_view url);
// A host of this machine's loopback ("localhost", 127.0.0.0/8, ::1), which no proxy reaches.
bool host_locale(std::string_view host);

}  // namespace velarco::piattaforma::http
