// The daily check of sales and advertising: one Claude run per account, then the closing run
// that rebuilds the dashboard.
#pragma once

#include <optional>
#include <string>

#include "archivio/guscio.h"
#include "lavori/claude.h"
#include "lavori/profili.h"

namespace velarco {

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
