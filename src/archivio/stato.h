// The state file velarco.json: the one truth the threads share. No cache: every read
// loads the file, every change is load-change-save under BLOCCO_STATO.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "archivio/record.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

struct Contesto;

struct Stato {
  std::int64_t ultimoId = 0;
  std::vector<MailInCoda> codaMail;
  std::vector<Attesa> inAttesa;
  std::vector<Voce> attivita;
  std::optional<std::string> ultimoGiornaliero;
  std::optional<std::string> ultimoSabato;
  std::optional<std::string> ultimaPubblicazione;
  Impostazioni impostazioni = impostazioni_predefinite();
  bool operator==(const Stato&) const = default;
};

inline constexpr std::size_t MASSIMO_ATTIVITA = 300;

// The activity line of a save that kept an unreadable state file aside, before its path.
inline constexpr std::string_view TESTO_STATO_ILLEGGIBILE =
    "Il file di stato velarco.json non era leggibile: Velarco è ripartito dallo stato "
    "predefinito e ha conservato il file di prima in ";

// VELARCO_DATI when set (any valid text, the empty one included), else
// Local AppData/Ferrodin/Velarco. Computed at every call, never created here.
std::filesystem::path cartella_dati();

// The state lock: one thread at a time in this process, and one process at a time on a data
// folder (an advisory lock on velarco.blocco beside the state file, which the system lets go
// of when a process ends, however it ends). Not re-entrant. Held across the file's reading
// and writing; std::lock_guard takes it like a mutex.
class BloccoStato {
 public:
  void lock();
  void unlock();
  // For salva_stato, under the lock: when the data folder was missing at lock(), the file
  // lock is taken once the save has created the folder. False when it could not be.
  bool assicura_file();

 private:
  std::mutex mutex_;
  std::optional<piattaforma::BloccoFile> file_;
};
extern BloccoStato BLOCCO_STATO;

// The caller holds BLOCCO_STATO. Never fails: falls back to the default state. A velarco.json
// that exists but does not read is kept aside by the next salva_stato before it is replaced.
Stato carica_stato();
// The bytes of a state file as a Stato, under the strict reading rules; touches no file.
std::expected<Stato, std::string> decodifica_stato(std::string_view testo);
nlohmann::ordered_json in_json(const Stato& stato);
std::string serializza_stato(const Stato& stato);
// The caller holds BLOCCO_STATO. Writes velarco.nuovo, then renames it over velarco.json.
// When the last carica_stato found a velarco.json that does not read, its bytes are first
// copied to velarco.illeggibile.json (or -2, -3, … when an earlier copy holds other bytes)
// and an "errore" line saying so goes into the saved log; without that copy nothing is
// replaced. False when the file could not be replaced (the previous one stays in place).
bool salva_stato(const Stato& stato);

// An outage of the saves begins with the first save that fails and ends with the next one
// that goes through. The observer hears of each beginning (with the data folder and the
// system's reason) and each end once, on the thread of the change that saw it, after
// BLOCCO_STATO is released; it must not take that lock itself for long (notices and job
// sends are fine).
struct OsservatoreSalvataggi {
  std::function<void(const std::filesystem::path& cartella, const std::string& motivo)> guasto;
  std::function<void()> ripresa;
};
// Replaces the observer (an empty one hears nothing).
void osserva_salvataggi(OsservatoreSalvataggi osservatore);
// True from the first failed save of an outage until a save goes through again.
bool salvataggi_in_guasto();

namespace interno {
// Tells the observer what the saves did, once the state lock is free: declared before the
// lock in the changes below, so that it is destroyed after it.
struct AnnunciaSalvataggi {
  AnnunciaSalvataggi() = default;
  AnnunciaSalvataggi(const AnnunciaSalvataggi&) = delete;
  AnnunciaSalvataggi& operator=(const AnnunciaSalvataggi&) = delete;
  ~AnnunciaSalvataggi();
};
}  // namespace interno

// Locked read of a fresh copy; never saved by the caller.
Stato leggi_stato();

// The one way to change the state: lock, load, change, save (always), unlock.
template <typename F>
auto modifica_stato(F&& cambia) -> std::invoke_result_t<F, Stato&> {
  const interno::AnnunciaSalvataggi annuncio;
  std::lock_guard blocco(BLOCCO_STATO);
  Stato stato = carica_stato();
  if constexpr (std::is_void_v<std::invoke_result_t<F, Stato&>>) {
    cambia(stato);
    salva_stato(stato);
  } else {
    auto risultato = cambia(stato);
    salva_stato(stato);
    return risultato;
  }
}

// As modifica_stato for a change that returns nothing; true when the save went through.
// For callers that must not act on a change that never reached the file.
template <typename F>
bool modifica_stato_salvato(F&& cambia) {
  const interno::AnnunciaSalvataggi annuncio;
  std::lock_guard blocco(BLOCCO_STATO);
  Stato stato = carica_stato();
  std::forward<F>(cambia)(stato);
  return salva_stato(stato);
}

void registra_attivita(std::string_view tipo, std::string_view testo);
void aggiungi_attesa(Contesto& app, std::string_view id, std::string_view titolo,
                     std::string_view sessione);

std::filesystem::path cartella_progetti();

// Any JSON value (sorted object keys; a repeated key keeps its last value), with only blank,
// tab, line feed and carriage return around it, at most 512 levels deep: a byte-order mark, a
// NUL anywhere or deeper nesting makes it not JSON. The error names what is wrong (the
// parser's text gives line and column). The reader of all JSON from outside but records.
std::expected<nlohmann::json, std::string> leggi_json_testo(std::string_view testo);
// Any JSON value of a file as above, or none when missing, unreadable or not JSON.
std::optional<nlohmann::json> leggi_json(const std::filesystem::path& file);

// `valore` as dump(rientro) writes it, or the error TESTO_NON_UTF8 when one of its texts is not
// valid UTF-8 (where dump would throw): for a value whose reader must get it as it is. Where
// a text is only shown or stored, dump with error_handler_t::replace instead, which writes
// U+FFFD in place of the bad bytes.
std::expected<std::string, std::string> testo_json_esatto(const nlohmann::json& valore,
                                                          int rientro = -1);
inline constexpr std::string_view TESTO_NON_UTF8 = "un testo non è UTF-8 valido";

}  // namespace velarco
