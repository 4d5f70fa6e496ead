// The Saturday lists: the books the publisher approved in the Saturday session, one file per
// Saturday in sessioni, written by Claude. Read leniently: the publication and the
// publication plan both read them through here.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velarco {

inline constexpr std::string_view APPROVAZIONE_PREDEFINITA =
    "sì di Ruvello nella sessione del sabato";

// One item of "libri". A member that is missing or not a JSON text is none; an item that is
// not a JSON object has every member none (and is never published).
struct LibroApprovato {
  std::optional<std::string> codice;
  std::optional<std::string> titolo;
  std::optional<std::string> azienda;
  bool operator==(const LibroApprovato&) const = default;
};

struct ElencoPubblica {
  std::string approvazione{APPROVAZIONE_PREDEFINITA};  // any JSON text, even empty, as it is
  std::vector<LibroApprovato> libri;  // in the publisher's order; empty when not a list
  bool operator==(const ElencoPubblica&) const = default;
};

// data folder / sessioni / "pubblica-<sabato>.json"
std::filesystem::path file_elenco_pubblica(std::string_view sabato);

// Any JSON value as a list: an object's "approvazione" and "libri" as above, anything else
// an empty list.
ElencoPubblica elenco_pubblica_da_json(const nlohmann::json& valore);

// The list of the Saturday `sabato` as it stands now; none when the file is missing,
// unreadable or not JSON.
std::optional<ElencoPubblica> carica_elenco_pubblica(std::string_view sabato);
// The same, telling a missing file (none) from one that is there but does not read or is not
// JSON (a byte-order mark, a stray comma): an error that names the file.
std::expected<std::optional<ElencoPubblica>, std::string> leggi_elenco_pubblica(
    std::string_view sabato);

// The firm a book is published under, compared trimmed by every reader; none when the book
// names no firm.
std::optional<std::string> azienda_del_libro(const LibroApprovato& libro);

}  // namespace velarco
