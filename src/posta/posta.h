// The mail-forwarding server: client, base address, the five requests and the book list.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archivio/record.h"

namespace velarco {

// Held only while a downloaded book list is written and moved into place.
extern std::mutex BLOCCO_LIBRI;

// VELARCO_SERVER when VELARCO_DATI is set too, else the built-in address (a build setting).
std::string indirizzo_server();

// data folder / sessioni / libri.json
std::filesystem::path file_elenco_libri();

// Downloads GET /libri into libri.json (libri.nuovo, then rename). Success at once without a key.
std::expected<void, std::string> scarica_elenco_libri();

}  // namespace velarco
