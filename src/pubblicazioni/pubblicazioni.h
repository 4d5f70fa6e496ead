// The publication plan of the window's tab "Pubblicazioni": which books go out on which
// Sunday, rebuilt on every status reply from the Saturday lists, the server's book list and
// the low-content plan. Reads outside files leniently, never writes anything, never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velarco {

using Data = std::chrono::year_month_day;

// A date written exactly "YYYY-MM-DD" (four-digit year), and a real calendar day; else none.
std::optional<Data> leggi_data(std::string_view testo);
// "%Y-%m-%d"; years past 9999 keep all their digits.
std::string scrivi_data(Data data);
Data piu_giorni(Data data, int giorni);

// The Sunday on or after `data`.
Data prima_domenica(Data data);
// The Sunday of the next publication run: a week on from a Sunday whose 01:30 has passed.
Data prossima_domenica(Data oggi, std::int32_t secondi);

// The member `chiave` of an object when it is a JSON text, trimmed; the empty text otherwise.
std::string campo_testo(const nlohmann::json& elemento, std::string_view chiave);

struct LibroPiano {
  std::string azienda;
  std::string codice;
  std::string formato;
  std::optional<std::string> giorno;  // "%Y-%m-%d"
  std::string marchio;
  std::optional<std::string> ora;     // "01:30" whenever giorno is set
  std::string stato;
  std::string titolo;
  bool operator==(const LibroPiano&) const = default;
};

// One entry, with the "da decidere" rule applied to marchio and azienda.
LibroPiano libro_piano(std::string codice, std::string titolo, std::string_view marchio,
                       std::string_view azienda, std::string formato, std::optional<Data> giorno,
                       std::string stato);

struct PianoPubblicazioni {
  std::vector<LibroPiano> confermate;
  std::vector<LibroPiano> idee;
  std::vector<std::string> mancanti;
  std::vector<LibroPiano> preparazione;
  bool operator==(const PianoPubblicazioni&) const = default;
};

inline constexpr std::string_view MANCA_ELENCO_LIBRI = "elenco dei libri del server";
inline constexpr std::string_view MANCA_PIANO = "piano delle pubblicazioni";

// A Saturday list as the plan sees it: the date in its file name and whatever JSON it holds.
struct ElencoSabato {
  Data sabato;
  nlohmann::json contenuto;
};

// The elements of a file holding one JSON array; none when missing, unreadable, not JSON or
// not an array.
std::optional<std::vector<nlohmann::json>> leggi_elenco_json(const std::filesystem::path& file);
// A folder entry named "pubblica-YYYY-MM-DD.json" holding any JSON value; none otherwise.
std::optional<ElencoSabato> leggi_elenco_pubblica(const std::filesystem::directory_entry& voce);
// Every Saturday list of `cartella`, earliest first (listing order kept for equal dates);
// none at all when the folder cannot be listed.
std::vector<ElencoSabato> leggi_elenchi_pubblica(const std::filesystem::path& cartella);

// Everything the plan is built from; the time is the local date and seconds since midnight.
struct FontiPiano {
  std::vector<ElencoSabato> elenchi;  // ordered by date
  std::optional<std::vector<nlohmann::json>> libri;
  std::optional<std::vector<nlohmann::json>> piano;
  std::optional<std::string> in_corso;
  std::optional<std::string> ultima_pubblicazione;
  Data oggi;
  std::int32_t secondi = 0;
};

// One pass over each source with hash-map look-ups by code.
PianoPubblicazioni piano_pubblicazioni(const FontiPiano& fonti);

// The generic JSON objects of the reply (keys in byte order).
nlohmann::json in_json(const LibroPiano& libro);
nlohmann::json in_json(const PianoPubblicazioni& piano);

}  // namespace velarco
