// The set-up of the e-mail road's tests: a fresh data folder with a stored key, a project
// folder, the fake mail server and the fake Claude, and helpers to read what happened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archivio/app.h"
#include "archivio/chiavi.h"
#include "archivio/orologio.h"
#include "archivio/stato.h"
#include "lavori/server_posta.h"
#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco::prova {

// One recorded start of the fake Claude.
struct Corsa {
  std::vector<std::string> argomenti;

  std::string dopo(const std::string& opzione) const {
    for (std::size_t i = 0; i + 1 < argomenti.size(); ++i)
      if (argomenti[i] == opzione) return argomenti[i + 1];
    return {};
  }
  // The prompt: the last argument after "--" when the list has one, else the one after "-p".
  std::string prompt() const {
    for (std::size_t i = argomenti.size(); i-- > 0;)
      if (argomenti[i] == "--" && i + 1 < argomenti.size()) return argomenti.back();
    return dopo("-p");
  }
  std::string sessione() const { return dopo("--session-id"); }
};

inline nlohmann::json record_mail(std::int64_t id, const std::string& tipo = "azione") {
  return {{"id", id},
          {"tipo", tipo},
          {"stato", "nuova"},
          {"account", "Alfa Edizioni"},
          {"mittente", "kdp@amazon.com"},
          {"oggetto", "Il tuo libro è online"},
          {"libri", {"LC-001"}},
          {"asin", {"B0TEST0001"}},
          {"pri", nlohmann::json::array()},
          {"nota", nullptr},
          {"testo", "Il libro LC-001 è ora disponibile."}};
}

class ProvaMail : public ConDatiTemporanei {
 protected:
  ProvaMail() {
    std::filesystem::create_directories(progetto);
    auto salvata = salva_chiave("chiave-prova");
    if (!salvata) ADD_FAILURE() << salvata.error();
    modifica_stato(
        [&](Stato& s) { s.impostazioni.cartella = piattaforma::testo_percorso(progetto); });
  }

  void scenario(const nlohmann::json& s) const { scrivi(file_scenario, s.dump()); }

  std::vector<Corsa> corse() const {
    std::vector<Corsa> r;
    std::string tutto = leggi(file_registro);
    for (std::size_t i = 0, j; (j = tutto.find('\n', i)) != std::string::npos; i = j + 1)
      r.push_back({nlohmann::json::parse(tutto.substr(i, j - i))["argomenti"]});
    return r;
  }

  // Queues the record as the poller would, or as a restart left it.
  void accoda(const nlohmann::json& record, std::uint32_t avvii = 0,
              std::optional<std::string> sessione = std::nullopt,
              std::optional<Processo> processo = std::nullopt) const {
    auto mail = decodifica_mail(nlohmann::ordered_json(record));
    ASSERT_TRUE(mail) << mail.error();
    modifica_stato([&](Stato& s) {
      s.codaMail.push_back(MailInCoda{*mail, sessione, processo, avvii});
    });
  }

  std::filesystem::path esito(std::int64_t id) const {
    return dati() / "sessioni" / ("esito-mail-" + std::to_string(id) + ".json");
  }

  std::vector<std::string> attivita() const {
    std::vector<std::string> r;
    for (const auto& v : leggi_stato().attivita) r.push_back(v.tipo + " " + v.testo);
    return r;
  }

  std::filesystem::path progetto = radice() / "progetto";
  std::filesystem::path file_registro = radice() / "registro.jsonl";
  std::filesystem::path file_scenario = radice() / "scenario.json";
  ServerPosta server;
  VariabileTemporanea var_server{"VELARCO_SERVER", server.indirizzo()};
  FintoClaude finto{file_registro, file_scenario};
};

}  // namespace velarco::prova
