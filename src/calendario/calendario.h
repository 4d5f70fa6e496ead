// The calendar: the daily check, the Saturday session and the Sunday publication, each at
// most once per date. The decisions are a pure step over one clock reading and one state
// copy; the loop only reads, steps, acts and sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archivio/guscio.h"
#include "archivio/stato.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

enum class Scadenza { Giornaliero, Sabato, Pubblica };

// One firing: what, and the date it fires for ("%Y-%m-%d").
struct Azione {
  Scadenza cosa;
  std::string data;
  bool operator==(const Azione&) const = default;
};

// What has fired while the program runs. A guard that could not be saved, or that was
// edited by hand, must not make a job fire twice for one date.
using Scattati = std::set<std::pair<Scadenza, std::string>>;

inline constexpr std::int32_t ORA_GIORNALIERA_PREDEFINITA = 11 * 3600;
inline constexpr std::int32_t FINE_GIORNALIERO = 20 * 3600;
inline constexpr std::int32_t ORA_SABATO_PREDEFINITA = 21 * 3600;
inline constexpr std::int32_t FINE_RECUPERO_SABATO = 1 * 3600;
inline constexpr std::int32_t INIZIO_PUBBLICAZIONE = 1 * 3600 + 30 * 60;
inline constexpr std::int32_t FINE_PUBBLICAZIONE = 8 * 3600;

// A time of day "%H:%M" (hours 0-23, minutes 0-59, one or two digits each) as seconds since
// midnight; none for anything else, the empty text included.
std::optional<std::int32_t> secondi_del_giorno(std::string_view testo);

// "%Y-%m-%d".
std::string testo_data(std::chrono::year_month_day data);

// What fires at this local reading, given the state copy of the pass, in firing order
// (daily check, Saturday session, publication).
std::vector<Azione> azioni_calendario(const piattaforma::OraLocale& ora, const Stato& copia,
                                      const Scattati& scattati = {});

// One pass: one clock reading, one state copy, then each firing: its guard saved, then its
// job sent or its session opened. Exposed for tests.
void passo_calendario(Contesto& app, Scattati& scattati);

// The thread's body; returns only when the context's clock is stopped (tests).
void segui_calendario(Contesto& app);

// The console command of the Saturday session: reads the prompt file into a variable and
// starts Claude with it as the prompt of the session `sessione` named "Velarco · <etichetta>".
std::string comando_sessione_sabato(
    const std::filesystem::path& prompt, const std::filesystem::path& claude,
    const std::filesystem::path& sessioni, std::string_view sessione, std::string_view etichetta,
    piattaforma::Interprete interprete = piattaforma::INTERPRETE_CONSOLE);

// Opens the interactive Claude session of the Saturday `sabato` in a visible console.
void apri_sessione_sabato(Contesto& app, const std::string& sabato);

}  // namespace velarco
