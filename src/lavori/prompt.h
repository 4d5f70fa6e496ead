// Prompt templates: the built-in texts, the publisher's overrides in `istruzioni`, the
// completion with the book-states appendix, placeholder filling and the outcome file.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace velarco {

// Built-in text of a template ("email", "browser", "stati", "giornaliero-account-chrome",
// "giornaliero-account", "giornaliero", "sabato", "pubblica"); none for any other name.
std::optional<std::string_view> testo_predefinito(std::string_view nome);

// The override file istruzioni/<nome>.txt of the data folder when it is readable, valid
// UTF-8 and not blank; else the built-in text; else "". Read afresh at every call. A name
// that is not a plain word (letters, digits, '-', '_') has no override file.
std::string modello_prompt(std::string_view nome);

// data folder / sessioni / stati; not created here.
std::filesystem::path cartella_stati();

// The text followed by the "stati" template and the template `extra` (none when empty),
// with {elenco_libri}, {uscita_stati} and {sessioni} filled, after refreshing the book list
// (a failed download is logged and the text is built all the same). Creates cartella_stati.
std::string completa_prompt(std::string_view testo, std::string_view extra);

// Every occurrence of the placeholder replaced by the value, left to right; the inserted
// value is not searched again for this placeholder. An empty placeholder changes nothing.
std::string sostituisci(std::string testo, std::string_view segnaposto, std::string_view valore);

using Sostituzione = std::pair<std::string_view, std::string_view>;
// One placeholder after another in the given order: a value inserted early is subject to
// the replacements that follow it.
std::string sostituisci(std::string testo, std::initializer_list<Sostituzione> sostituzioni);

// An outside JSON file that may be missing: none when it is, the file's JSON value when it
// reads, else the system's or the parser's reason (a byte-order mark, a stray comma).
std::expected<std::optional<nlohmann::json>, std::string> leggi_json_se_presente(
    const std::filesystem::path& file);

// The outcome file a windowless run writes last: {"stato": …, "nota": …}.
struct Esito {
  std::string stato;
  std::string nota;
  bool operator==(const Esito&) const = default;
};

// Lenient reading: a member that is missing or not a JSON text, or a file that is missing,
// unreadable, not JSON or not an object, gives the empty text. The texts come unchanged
// (callers trim and shorten the note).
Esito leggi_esito(const std::filesystem::path& file);

}  // namespace velarco
