// The book-states sender: delivers the book-state files Claude writes in cartella_stati to
// the mail server, sets aside the invalid ones and keeps the book list fresh.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "archivio/guscio.h"

namespace velarco {

// A file younger than this may still be being written.
inline constexpr std::int64_t ETA_MINIMA_STATI_MS = 5000;
// The book list is refreshed when older than this (and after every delivery).
inline constexpr std::int64_t VALIDITA_ELENCO_LIBRI_MS = 900000;

// The delivery of one book-states object (POST /libri): the reply, or the error text.
using ConsegnaStati = std::function<std::expected<nlohmann::json, std::string>(
    std::string_view chiave, const nlohmann::json& stati)>;

// What the thread keeps from one pass to the next.
struct MemoriaStati {
  std::optional<std::int64_t> ultimo_aggiornamento;  // monotonic ms of the last refresh
};

// Goes once through the folder of book-state files with this key; true when a file was
// delivered. The listing ends at the first failed delivery.
bool consegna_cartella_stati(Contesto& app, std::string_view chiave, const ConsegnaStati& consegna);

// One pass without its sleep: the files (when a key is stored), the book-list refresh, the
// window event. Exposed for tests.
void passo_stati_libri(Contesto& app, MemoriaStati& memoria);

// The thread's body; returns only when the context's clock is stopped (tests).
void consegna_stati_libri(Contesto& app);

}  // namespace velarco
