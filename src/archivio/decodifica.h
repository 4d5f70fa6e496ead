// Building blocks of the strict record decoders (record.cpp, stato.cpp): exact JSON kinds,
// integer widths, and the object and array forms of a record.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace velarco::decodifica {

using Json = nlohmann::ordered_json;

inline std::string tipo_di(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "another value";
  }
}

inline std::unexpected<std::string> tipo_errato(const Json& v, std::string_view atteso) {
  return std::unexpected("invalid type: " + tipo_di(v) + ", expected " + std::string(atteso));
}

inline std::expected<std::string, std::string> testo(const Json& v) {
  if (!v.is_string()) return tipo_errato(v, "a string");
  return v.get_ref<const std::string&>();
}

inline std::expected<std::optional<std::string>, std::string> testo_o_null(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return tipo_errato(v, "a string or null");
  return std::optional<std::string>(v.get_ref<const std::string&>());
}

inline std::expected<std::vector<std::string>, std::string> lista_testi(const Json& v) {
  if (!v.is_array()) return tipo_errato(v, "a list of strings");
  std::vector<std::string> lista;
  lista.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string()) return tipo_errato(e, "a string");
    lista.push_back(e.get_ref<const std::string&>());
  }
  return lista;
}

inline std::expected<bool, std::string> booleano(const Json& v) {
  if (!v.is_boolean()) return tipo_errato(v, "a boolean");
  return v.get<bool>();
}

template <typename I>
constexpr std::string_view nome_intero() {
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  return "an integer";
}

// A number without fraction or exponent that fits I. nlohmann keeps such a number as
// unsigned when it has no minus sign and as signed when it has one; anything written
// with "." or an exponent (5.0 too) or too large for 64 bits arrives as a float.
template <typename I>
std::expected<I, std::string> intero(const Json& v) {
  using Lim = std::numeric_limits<I>;
  const auto fuori = [](const std::string& cifre) {
    return std::unexpected("invalid value: integer `" + cifre + "`, expected " +
                           std::string(nome_intero<I>()));
  };
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(Lim::max())) return fuori(std::to_string(u));
    return static_cast<I>(u);
  }
  if (v.is_number_integer()) {
    const std::int64_t s = v.get<std::int64_t>();
    if constexpr (Lim::is_signed) {
      if (s < static_cast<std::int64_t>(Lim::min()) || s > static_cast<std::int64_t>(Lim::max()))
        return fuori(std::to_string(s));
    } else {
      if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(Lim::max()))
        return fuori(std::to_string(s));
    }
    return static_cast<I>(s);
  }
  return tipo_errato(v, nome_intero<I>());
}

// Puts the name of the field in front of an error from inside it.
inline std::unexpected<std::string> nel_campo(std::string_view record, std::string_view campo,
                                              const std::string& errore) {
  return std::unexpected(std::string(record) + "." + std::string(campo) + ": " + errore);
}

// Reads a record in object or array form. `assegna(i, valore)` decodes field i (in table
// order) into the record and returns std::expected<void, std::string>. The result has bit i
// set for every field that was present; fields not present keep the value they had, unless
// `obbligatori`, when a missing field is an error naming the first one missing.
template <std::size_t N, typename Assegna>
std::expected<std::uint32_t, std::string> campi(const Json& v, std::string_view nome,
                                                const std::array<std::string_view, N>& chiavi,
                                                bool obbligatori, Assegna&& assegna) {
  static_assert(N <= 32);
  std::uint32_t visti = 0;
  if (v.is_object()) {
    for (const auto& [chiave, valore] : v.get_ref<const Json::object_t&>()) {
      std::size_t i = 0;
      while (i < N && chiavi[i] != chiave) ++i;
      if (i == N) continue;  // unknown key: dropped
      if (visti & (1u << i)) {
        return std::unexpected("duplicate field `" + std::string(chiavi[i]) + "` in " +
                               std::string(nome));
      }
      visti |= 1u << i;
      if (auto r = assegna(i, valore); !r) return nel_campo(nome, chiavi[i], r.error());
    }
    if (obbligatori) {
      for (std::size_t i = 0; i < N; ++i) {
        if (!(visti & (1u << i))) {
          return std::unexpected("missing field `" + std::string(chiavi[i]) + "` in " +
                                 std::string(nome));
        }
      }
    }
    return visti;
  }
  if (v.is_array()) {
    const std::size_t trovati = v.size();
    if (trovati > N || (obbligatori && trovati < N)) {
      return std::unexpected("invalid length " + std::to_string(trovati) + ", expected struct " +
                             std::string(nome) + " with " + std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < trovati; ++i) {
      visti |= 1u << i;
      if (auto r = assegna(i, v[i]); !r) return nel_campo(nome, chiavi[i], r.error());
    }
    return visti;
  }
  return tipo_errato(v, "struct " + std::string(nome));
}

// Assigns a decoded value to a field, or passes the error on.
template <typename T, typename E>
std::expected<void, std::string> metti(T& campo, std::expected<E, std::string>&& valore) {
  if (!valore) return std::unexpected(std::move(valore.error()));
  campo = std::move(*valore);
  return {};
}

// Writing side of the optional texts: none is written as null.
inline Json json_testo_o_null(const std::optional<std::string>& t) {
  return t ? Json(*t) : Json(nullptr);
}

}  // namespace velarco::decodifica
