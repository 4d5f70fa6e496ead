// The strict JSON reader behind every record of the program: one value, nothing but blank,
// tab, line feed and carriage return around it, no byte-order mark, valid UTF-8 (the lexer
// refuses anything else, escapes included). A key may stand twice in an object: every member
// is kept in file order, and only the record decoders refuse a repeat of one of their own keys
// (an unknown key, and whatever its value holds, is skipped).
#include <string>
#include <vector>

#include "archivio/record.h"

namespace velarco {

namespace {

using Json = nlohmann::ordered_json;

// Deep enough for any record; stops a hostile file from nesting without end.
constexpr std::size_t PROFONDITA_MASSIMA = 512;

// Builds the document like nlohmann's own DOM builder, but with a depth limit, and keeping a
// repeated key as a member of its own. Members are appended to the object's vector directly:
// ordered_map's own insert would scan the whole object and fold a repeat into the first.
class Costruttore {
 public:
  Json radice;
  std::string errore;

  bool null() { return metti(Json(nullptr)); }
  bool boolean(bool v) { return metti(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return metti(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return metti(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return metti(Json(v)); }
  bool string(Json::string_t& v) { return metti(Json(std::move(v))); }
  // JSON text has no binary values.
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return apri(Json::value_t::object); }
  bool start_array(std::size_t) { return apri(Json::value_t::array); }
  bool end_object() { return chiudi(); }
  bool end_array() { return chiudi(); }

  bool key(Json::string_t& chiave) {
    auto& membri = pila_.back()->get_ref<Json::object_t&>();
    membri.emplace_back(std::move(chiave), nullptr);
    membro_ = &membri.back().second;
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
      auto& elementi = c->get_ref<Json::array_t&>();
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

  bool apri(Json::value_t tipo) {
    if (pila_.size() >= PROFONDITA_MASSIMA) {
      errore = "JSON nested too deeply";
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

}  // namespace

std::expected<nlohmann::ordered_json, std::string> leggi_json_rigoroso(std::string_view testo) {
  // nlohmann would skip a byte-order mark without a word.
  if (testo.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before JSON");
  // nlohmann's lexer takes a NUL byte for the end of the input and would ignore what follows;
  // valid JSON never holds one (inside a string it must be escaped).
  if (testo.find('\0') != std::string_view::npos) return std::unexpected("NUL byte in JSON");
  Costruttore c;
  if (!Json::sax_parse(testo.begin(), testo.end(), &c, nlohmann::json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return std::unexpected(c.errore.empty() ? std::string("invalid JSON") : c.errore);
  }
  return std::move(c.radice);
}

}  // namespace velarco
