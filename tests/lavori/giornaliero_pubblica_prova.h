// What the daily check's and the publication's tests share: a project with its profili.json,
// the fake Claude with a scenario per run label, Claude Code's .claude.json put back after
// each test, a fake bridge on its fixed port, and a shell that notes the running-job text
// at every refresh.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archivio/app.h"
#include "archivio/stato.h"
#include "piattaforma/piattaforma.h"
#include "supporto/server_prova.h"
#include "supporto/supporto.h"

namespace velarco::prova {

namespace fs = std::filesystem;
namespace pf = piattaforma;

inline constexpr int PORTA_BRIDGE = 8799;

class GuscioCheGuarda : public GuscioFinto {
 public:
  explicit GuscioCheGuarda(const App& app) : app_(app) {}
  void emetti_evento(const std::string& nome) override {
    GuscioFinto::emetti_evento(nome);
    std::lock_guard b(blocco_visti_);
    auto testo = app_.in_corso();
    if (visti_.empty() || visti_.back() != testo) visti_.push_back(testo);
  }
  // The running-job texts seen at the refreshes, repeats folded.
  std::vector<std::optional<std::string>> visti() const {
    std::lock_guard b(blocco_visti_);
    return visti_;
  }

 private:
  const App& app_;
  mutable std::mutex blocco_visti_;
  std::vector<std::optional<std::string>> visti_;
};

class CorseClaude : public ConDatiTemporanei {
 protected:
  void SetUp() override {
    modifica_stato([&](Stato& s) { s.impostazioni.cartella = pf::testo_percorso(progetto); });
    fs::create_directories(progetto);
    // On Windows the profile folder cannot be moved: the real file is kept and put back.
    auto profilo = pf::cartella_nota(pf::CartellaNota::Profilo);
    ASSERT_TRUE(profilo);
    claude_json = *profilo / ".claude.json";
    fs::create_directories(*profilo);
    if (fs::exists(claude_json)) {
      copia_claude_json = leggi(claude_json);
      fs::remove(claude_json);
    }
  }
  void TearDown() override {
    bridge.reset();
    std::error_code ec;
    fs::remove(claude_json, ec);
    if (copia_claude_json) scrivi(claude_json, *copia_claude_json);
  }

  void profili(const nlohmann::json& p) { scrivi(progetto / "orlide" / "profili.json", p.dump()); }
  void scenario(const nlohmann::json& s) { scrivi(file_scenario, s.dump()); }
  void abbinato(const std::optional<std::string>& id) {
    nlohmann::json doc = {{"numStartups", 3}};
    if (id) doc["chromeExtension"] = {{"pairedDeviceId", *id}};
    scrivi(claude_json, doc.dump());
  }
  std::optional<std::string> abbinato_ora() const {
    auto doc = nlohmann::json::parse(leggi(claude_json), nullptr, false);
    if (!doc.is_object() || !doc.contains("chromeExtension")) return std::nullopt;
    return doc["chromeExtension"].value("pairedDeviceId", "");
  }
  // A bridge that answers with this status, or none listening.
  void avvia_bridge(std::optional<int> stato) {
    bridge.reset();
    if (!stato) return;
    bridge.emplace(
        [s = *stato](const RichiestaRicevuta&) {
          RispostaFinta r;
          r.stato = s;
          r.motivo = "X";
          return r;
        },
        PORTA_BRIDGE);
  }

  std::vector<nlohmann::json> registro() const {
    std::vector<nlohmann::json> r;
    std::string tutto = leggi(file_registro);
    for (std::size_t i = 0, j; (j = tutto.find('\n', i)) != std::string::npos; i = j + 1)
      r.push_back(nlohmann::json::parse(tutto.substr(i, j - i)));
    return r;
  }
  static std::string valore_dopo(const nlohmann::json& corsa, const std::string& opzione) {
    const auto& a = corsa["argomenti"];
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
      if (a[i] == opzione) return a[i + 1];
    return {};
  }
  static std::string etichetta(const nlohmann::json& corsa) {
    return valore_dopo(corsa, "-n").substr(std::string("Velarco · ").size());
  }
  // The prompt: the last argument after "--", or else the one after "-p".
  static std::string prompt(const nlohmann::json& corsa) {
    const auto& a = corsa["argomenti"];
    for (const auto& x : a)
      if (x == "--") return a.back();
    return valore_dopo(corsa, "-p");
  }
  std::vector<std::string> etichette() const {
    std::vector<std::string> r;
    for (const auto& c : registro()) r.push_back(etichetta(c));
    return r;
  }

  // Activity lines oldest first, as (kind, text).
  std::vector<std::pair<std::string, std::string>> attivita() const {
    std::vector<std::pair<std::string, std::string>> r;
    for (const auto& v : leggi_stato().attivita) r.emplace(r.begin(), v.tipo, v.testo);
    return r;
  }
  std::vector<std::string> esiti_rimasti() const {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dati() / "sessioni", ec)) {
      std::string nome = pf::testo_percorso(e.path().filename());
      if (nome.starts_with("esito-")) r.push_back(nome);
    }
    return r;
  }

  fs::path progetto = radice() / "progetto";
  fs::path casa = radice() / "casa";
  fs::path file_registro = radice() / "registro.jsonl";
  fs::path file_scenario = radice() / "scenario.json";
  FintoClaude finto{file_registro, file_scenario};
#ifndef _WIN32
  VariabileTemporanea var_home{"HOME", pf::testo_percorso(casa)};
  VariabileTemporanea var_config{"XDG_CONFIG_HOME", pf::testo_percorso(casa / ".config")};
#endif
  fs::path claude_json;
  std::optional<std::string> copia_claude_json;
  std::optional<ServerProva> bridge;

  std::pair<MittenteLavori, RicevitoreLavori> canale = nuovo_canale();
  App app{canale.first};
  GuscioCheGuarda guscio{app};
  // 9 June 2025, 12:00 UTC: the same local date in every time zone within 11 hours.
  OrologioManuale orologio{1749470400000};
  Contesto contesto{app, guscio, orologio};
};

}  // namespace velarco::prova
