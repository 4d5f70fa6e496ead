// The whole status the window shows, gathered afresh on every call: the saved state, the
// running job, the mail server's problem, whether a key is stored, the publication plan and
// a preview of the calendar. Never fails: a source that cannot be read gives an empty part.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archivio/app.h"
#include "archivio/orologio.h"
#include "archivio/record.h"
#include "piattaforma/piattaforma.h"
#include "pubblicazioni/pubblicazioni.h"

namespace velarco {

// One line of the calendar preview.
struct Prossimo {
  std::string cosa;
  std::string quando;  // already formatted for display
  bool si = false;     // the publisher's yes will be needed
  bool operator==(const Prossimo&) const = default;
};

struct StatoApp {
  std::vector<Voce> attivita;
  bool chiave = false;
  Impostazioni impostazioni;
  std::vector<Attesa> inAttesa;
  std::optional<std::string> inCorso;
  std::optional<std::string> problemaPosta;
  std::array<Prossimo, 4> prossimi;
  PianoPubblicazioni pubblicazioni;
  std::int64_t ultimoId = 0;
  std::string versione;
};

// The daily check never starts at or after this time of day (seconds since midnight).
inline constexpr std::int32_t FINE_GIORNALIERO = 72000;

// "H:MM" or "HH:MM", hours 0-23 and minutes 0-59, as seconds since midnight; else none.
std::optional<std::int32_t> leggi_orario(std::string_view testo);

// The four lines: the daily check, then the Saturday session and the Sunday publication
// (earlier date first), then the e-mail line.
std::array<Prossimo, 4> anteprima_calendario(const Impostazioni& impostazioni,
                                             const piattaforma::OraLocale& adesso);

StatoApp stato_app(const App& app, Orologio& orologio = orologio_reale());

// The generic JSON objects of the reply (keys in byte order at every level).
nlohmann::json in_json(const Prossimo& p);
nlohmann::json in_json(const StatoApp& s);

}  // namespace velarco
