// The two JSON readers of the program, over one depth-limited builder. Both take one value,
// nothing but blank, tab, line feed and carriage return around it, no byte-order mark, no NUL,
// valid UTF-8 (the lexer refuses anything else, escapes included), at most PROFONDITA_MASSIMA
// levels deep.
// - leggi_json_rigoroso, for records: a key may stand twice in an object; every member is kept
//   in file order, and only the record decoders refuse a repeat of one of their own keys (an
//   unknown key, and whatever its value holds, is skipped).
// - leggi_json_testo, for every other JSON the program reads: sorted keys, a repeated key
//   keeps its last value.
#include <algorithm>
#include <string>
#include <vector>

#include "archivio/record.h"
#include "archivio/stato.h"

namespace velarco {

namespace {

// Deep enough for any record or any file a peer writes. Nesting without end would overflow
// the stack of whoever walks the value afterwards (the serializer and the copy recurse once
// per level), so a deeper document is refused as a whole.
constexpr std::size_t PROFONDITA_MASSIMA = 512;

// Builds the document like nlohmann's own DOM builder, but with a depth limit. With
// `ripetute` a repeated key stays a member of its own: members are appended to the object's
// vector directly, since ordered_map's own insert would scan the whole object and fold a
// repeat into the first.
template <typename Json, bool ripetute>
class Costruttore {
 public:
  Json radice;
  std::string errore;

  bool null() { return metti(Json(nullptr)); }
  bool boolean(bool v) { return metti(Json(v)); }
  bool number_integer(typename Json::number_integer_t v) { return metti(Json(v)); }
  bool number_unsigned(typename Json::number_unsigned_t v) { return metti(Json(v)); }
  bool number_float(typename Json::number_float_t v, const typename Json::string_t&) {
    return metti(Json(v));
  }
  bool string(typename Json::string_t& v) { return metti(Json(std::move(v))); }
  // JSON text has no binary values.
  bool binary(typename Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return apri(Json::value_t::object); }
  bool start_array(std::size_t) { return apri(Json::value_t::array); }
  bool end_object() { return chiudi(); }
  bool end_array() { return chiudi(); }

  bool key(typename Json::string_t& chiave) {
    auto& membri = pila_.back()->template get_ref<typename Json::object_t&>();
    if constexpr (ripetute) {
      membri.emplace_back(std::move(chiave), nullptr);
      membro_ = &membri.back().second;
    } else {
      membro_ = &membri[std::move(chiave)];
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (errore.empty()) errore = e.what();
    return false;
  }

 private:
  Json* posto(Json&& v) {
    if (pila_.empty()) {
      radice = std::move(v);
      return &radice;
    }
    Json* c = pila_.back();
    if (c->is_array()) {
      auto& elementi = c->template get_ref<typename Json::array_t&>();
      elementi.push_back(std::move(v));
      return &elementi.back();
    }
    *membro_ = std::move(v);
    return membro_;
  }

  bool metti(Json&& v) {
    posto(std::move(v));
    return true;
  }

  bool apri(typename Json::value_t tipo) {
    if (pila_.size() >= PROFONDITA_MASSIMA) {
      errore = "JSON nested more than " + std::to_string(PROFONDITA_MASSIMA) + " levels deep";
      return false;
    }
    pila_.push_back(posto(Json(tipo)));
    return true;
  }

  bool chiudi() {
    pila_.pop_back();
    return true;
  }

  std::vector<Json*> pila_;
  Json* membro_ = nullptr;
};

// "at line L, column C" of the byte at `posizione`, as the parser's own texts give it.
std::string posto_nel_testo(std::string_view testo, std::size_t posizione) {
  const std::string_view prima = testo.substr(0, posizione);
  const auto riga = std::count(prima.begin(), prima.end(), '\n') + 1;
  const auto a_capo = prima.rfind('\n');
  const auto colonna = posizione - (a_capo == std::string_view::npos ? 0 : a_capo + 1) + 1;
  return "at line " + std::to_string(riga) + ", column " + std::to_string(colonna);
}

template <typename Json, bool ripetute>
std::expected<Json, std::string> leggi(std::string_view testo) {
  // nlohmann would skip a byte-order mark without a word.
  if (testo.starts_with("\xEF\xBB\xBF"))
    return std::unexpected("byte-order mark before JSON " + posto_nel_testo(testo, 0));
  // Its lexer takes a NUL for the end of the input and would drop whatever follows; valid
  // JSON never holds one (inside a string it must be escaped).
  if (auto nul = testo.find('\0'); nul != std::string_view::npos)
    return std::unexpected("NUL byte in JSON " + posto_nel_testo(testo, nul));
  Costruttore<Json, ripetute> c;
  if (!Json::sax_parse(testo.begin(), testo.end(), &c, nlohmann::json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return std::unexpected(c.errore.empty() ? std::string("invalid JSON") : c.errore);
  }
  return std::move(c.radice);
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> leggi_json_rigoroso(std::string_view testo) {
  return leggi<nlohmann::ordered_json, true>(testo);
}

std::expected<nlohmann::json, std::string> leggi_json_testo(std::string_view testo) {
  return leggi<nlohmann::json, false>(testo);
}

}  // namespace velarco
