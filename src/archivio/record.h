// The records of the state file, their strict decoders and the default settings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velarco {

struct Impostazioni {
  std::string cartella;
  std::string oraGiornaliera = "11:00";
  std::string oraSabato = "21:00";
  bool avvioAutomatico = true;
  bool operator==(const Impostazioni&) const = default;
};

struct Mail {
  std::int64_t id = 0;
  std::string tipo;
  std::string stato;
  std::optional<std::string> account;
  std::optional<std::string> mittente;
  std::optional<std::string> oggetto;
  std::vector<std::string> libri;
  std::vector<std::string> asin;
  std::vector<std::string> pri;
  std::optional<std::string> nota;
  std::optional<std::string> testo;
  bool operator==(const Mail&) const = default;
};

struct Processo {
  std::uint32_t pid = 0;
  std::uint64_t avvio = 0;
  bool operator==(const Processo&) const = default;
};

struct MailInCoda {
  Mail mail;
  std::optional<std::string> sessione;
  std::optional<Processo> processo;
  std::uint32_t avvii = 0;
  bool operator==(const MailInCoda&) const = default;
};

struct Attesa {
  std::string id;
  std::string titolo;
  std::string sessione;
  std::int64_t quandoMs = 0;
  bool operator==(const Attesa&) const = default;
};

struct Voce {
  std::int64_t quandoMs = 0;
  std::string tipo;
  std::string testo;
  bool operator==(const Voce&) const = default;
};

// Kinds of activity line the program writes; stored as text, any text is read back.
namespace TipoVoce {
inline constexpr std::string_view Info = "info";
inline constexpr std::string_view Ok = "ok";
inline constexpr std::string_view Errore = "errore";
inline constexpr std::string_view Attesa = "attesa";
}  // namespace TipoVoce

// Documents + "New project" (relative "New project" when the system has no Documents).
Impostazioni impostazioni_predefinite();

// Strict JSON reading shared by every record: one value, white space only blank/tab/LF/CR
// around it, no byte-order mark, no NUL, valid UTF-8, at most 512 levels deep. A repeated key
// is kept as a member of its own, in file order: the decoders refuse a repeat of their own
// keys and skip every other key with its value.
std::expected<nlohmann::ordered_json, std::string> leggi_json_rigoroso(std::string_view testo);

// Typed decoders over a value read by leggi_json_rigoroso (object or array form).
std::expected<Mail, std::string> decodifica_mail(const nlohmann::ordered_json& valore);
std::expected<Mail, std::string> decodifica_mail(std::string_view testo);
std::expected<Impostazioni, std::string> decodifica_impostazioni(const nlohmann::ordered_json& valore);
std::expected<MailInCoda, std::string> decodifica_mail_in_coda(const nlohmann::ordered_json& valore);
std::expected<Processo, std::string> decodifica_processo(const nlohmann::ordered_json& valore);
std::expected<Attesa, std::string> decodifica_attesa(const nlohmann::ordered_json& valore);
std::expected<Voce, std::string> decodifica_voce(const nlohmann::ordered_json& valore);

// Writers: every key, in declaration order; none as null.
nlohmann::ordered_json in_json(const Impostazioni& v);
nlohmann::ordered_json in_json(const Mail& v);
nlohmann::ordered_json in_json(const Processo& v);
nlohmann::ordered_json in_json(const MailInCoda& v);
nlohmann::ordered_json in_json(const Attesa& v);
nlohmann::ordered_json in_json(const Voce& v);

}  // namespace velarco
