// Shared test helpers: temporary folders, environment variables, a recording shell.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archivio/guscio.h"
#include "archivio/stato.h"
#include "piattaforma/piattaforma.h"

namespace velarco::prova {

// A fresh folder, removed with everything in it at the end of its life.
class CartellaTemporanea {
 public:
  CartellaTemporanea();
  ~CartellaTemporanea();
  CartellaTemporanea(const CartellaTemporanea&) = delete;
  CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;
  const std::filesystem::path& percorso() const { return percorso_; }

 private:
  std::filesystem::path percorso_;
};

// Sets (or with none removes) an environment variable and restores it at the end.
class VariabileTemporanea {
 public:
  VariabileTemporanea(const char* nome, const std::optional<std::string>& valore);
  ~VariabileTemporanea();
  VariabileTemporanea(const VariabileTemporanea&) = delete;
  VariabileTemporanea& operator=(const VariabileTemporanea&) = delete;

 private:
  std::string nome_;
  std::optional<std::string> prima_;
};

// Test mode with a fresh data folder: VELARCO_DATI points into a temporary folder, and
// VELARCO_SERVER / VELARCO_CLAUDE are unset until a test sets them.
class ConDatiTemporanei : public ::testing::Test {
 protected:
  ConDatiTemporanei();
  const std::filesystem::path& dati() const { return dati_; }
  const std::filesystem::path& radice() const { return radice_.percorso(); }

 private:
  CartellaTemporanea radice_;
  std::filesystem::path dati_;
  VariabileTemporanea var_dati_;
  VariabileTemporanea var_server_{"VELARCO_SERVER", std::nullopt};
  VariabileTemporanea var_claude_{"VELARCO_CLAUDE", std::nullopt};
};

// Whole file as bytes ("" when missing) and whole-file write, for fixtures.
std::string leggi(const std::filesystem::path& p);
void scrivi(const std::filesystem::path& p, const std::string& dati);

// A symbolic link `link` -> `bersaglio`, as someone could plant it; false when this system
// cannot make one (wine 8 has no CreateSymbolicLinkW; Windows needs a privilege).
bool pianta_collegamento(const std::filesystem::path& bersaglio, const std::filesystem::path& link);

// `livelli` arrays nested inside one another around `dentro`: "[[…dentro…]]".
std::string annidato(std::size_t livelli, const std::string& dentro = "");

// Path of a helper program built from tests/strumenti/ (adds ".exe" on Windows).
std::filesystem::path strumento(const std::string& nome);

// The fake Claude as the program's Claude: it records each run into `registro`, acts out
// `scenario`, and no OAuth token reaches it from the test's own environment.
struct FintoClaude {
  FintoClaude(const std::filesystem::path& registro, const std::filesystem::path& scenario)
      : claude("VELARCO_CLAUDE", piattaforma::testo_percorso(strumento("finto_claude"))),
        registro("VELARCO_FINTO_REGISTRO", piattaforma::testo_percorso(registro)),
        scenario("VELARCO_FINTO_SCENARIO", piattaforma::testo_percorso(scenario)) {}
  VariabileTemporanea claude;
  VariabileTemporanea registro;
  VariabileTemporanea scenario;
  VariabileTemporanea token{"CLAUDE_CODE_OAUTH_TOKEN", std::nullopt};
};

// Observes the state file's saves while it lives (with none given, only forgets at its end
// whatever observer the test connected), so that no observer outlives its test.
class OsservaSalvataggi {
 public:
  OsservaSalvataggi() = default;
  // What an earlier test of this process left behind (an outage still open, or the news of
  // its end still to tell) is settled first by a save in this test's own data folder, with
  // an observer that hears nothing.
  explicit OsservaSalvataggi(OsservatoreSalvataggi o) {
    osserva_salvataggi({.guasto = [](const std::filesystem::path&, const std::string&) {},
                        .ripresa = [] {}});
    modifica_stato([](Stato&) {});
    osserva_salvataggi(std::move(o));
  }
  ~OsservaSalvataggi() { osserva_salvataggi({}); }
  OsservaSalvataggi(const OsservaSalvataggi&) = delete;
  OsservaSalvataggi& operator=(const OsservaSalvataggi&) = delete;
};

// A shell that records every call.
class GuscioFinto : public Guscio {
 public:
  struct Tray {
    ImmagineTray immagine;
    std::string suggerimento;
  };
  bool tray_presente = true;

  void mostra_notifica(const std::string& titolo, const std::string& corpo) override;
  bool imposta_tray(ImmagineTray immagine, const std::string& suggerimento) override;
  void emetti_evento(const std::string& nome) override;
  void mostra_finestra() override;

  std::vector<std::pair<std::string, std::string>> notifiche() const;
  std::vector<Tray> tray() const;
  std::vector<std::string> eventi() const;
  int finestre() const;

 private:
  mutable std::mutex blocco_;
  std::vector<std::pair<std::string, std::string>> notifiche_;
  std::vector<Tray> tray_;
  std::vector<std::string> eventi_;
  int finestre_ = 0;
};

}  // namespace velarco::prova
