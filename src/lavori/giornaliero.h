// The daily check of sales and advertising: one Claude run per account, then the closing run
// that rebuilds the dashboard.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "archivio/guscio.h"
#include "lavori/claude.h"
#include "lavori/profili.h"
#include "lavori/prompt.h"

namespace velarco {

// The outcome file of the run named `etichetta`: sessioni/esito-<etichetta>.json. None when
// the label could leave that folder or name something else than a plain file (it carries an
// account's `file` from profili.json); avvia_claude refuses such a run as well.
std::optional<std::filesystem::path> file_esito(std::string_view etichetta);
// Deletes it (before a run: a leftover one must not speak for this run); errors are ignored.
void elimina_esito(const std::optional<std::filesystem::path>& file);
// Reads it, then deletes it.
Esito consuma_esito(const std::optional<std::filesystem::path>& file);
// Its path as text for the prompt; empty without a file.
std::string testo_esito(const std::optional<std::filesystem::path>& file);

// Runs on the job worker for Lavoro::Giornaliero.
void esegui_controllo_giornaliero(Contesto& app);

// What one account run gave.
struct EsitoAccount {
  std::string nota;                   // never empty
  bool ok = false;                    // the run took place and its outcome says "ok"
  std::optional<std::string> errore;  // avvia_claude's error text; none when the run took place
  bool operator==(const EsitoAccount&) const = default;
};

// One account's run with the template `modello` in `modo`, named `etichetta`.
EsitoAccount controlla_account(const Profilo& account, const std::string& modello, Modo modo,
                               const std::string& etichetta);

}  // namespace velarco
