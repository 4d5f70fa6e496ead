// The publisher accounts of the dashboard project's profili.json, and the probe of the local
// browser bridge.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace velarco {

struct Profilo {
  std::string azienda;
  std::string file;
  std::string deviceId;
  std::string console;
  std::string browser;
  bool operator==(const Profilo&) const = default;
};

// Project folder/orlide/profili.json, read afresh: accounts in byte order of their names;
// "_" members, non-objects and accounts with neither a device id nor a browser are skipped.
// A missing file is no account; a file that is there but does not read (not JSON, a
// byte-order mark, not a JSON object) is an error that names it.
std::expected<std::vector<Profilo>, std::string> leggi_profili();
// The same where no account and no file are alike: never fails.
std::vector<Profilo> carica_profili();

inline constexpr const char* INDIRIZZO_BRIDGE = "http://127.0.0.1:8799/status";

// GET on the bridge's status with a client of its own (5 s in all, no default headers).
// Errors: "nessuna risposta", or "risposta HTTP " and the code outside 200-299.
std::expected<void, std::string> verifica_bridge();

}  // namespace velarco
