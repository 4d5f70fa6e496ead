// Crash-test child: saves two large states in turn, for ever, through salva_stato in the data
// folder of VELARCO_DATI. Prints "via" once both have been saved once; the test kills it.
//   salva_in_ciclo            the loop
//   salva_in_ciclo --attesi   writes the two expected files (atteso-a, atteso-b) and ends
#include <cstdio>
#include <mutex>
#include <string>

#include "archivio/stato.h"
#include "comune_strumenti.h"
#include "piattaforma/piattaforma.h"

namespace {

using namespace velarco;

Stato grande(char lettera, std::int64_t id) {
  Stato s;
  s.ultimoId = id;
  s.impostazioni.cartella = std::string(40, lettera);
  for (int i = 0; i < 20; ++i) {
    s.inAttesa.push_back(Attesa{"mail-" + std::to_string(i), std::string(200, lettera), "s", i});
  }
  for (std::size_t i = 0; i < MASSIMO_ATTIVITA; ++i) {
    s.attivita.push_back(Voce{static_cast<std::int64_t>(i), "info", std::string(600, lettera)});
  }
  return s;
}

}  // namespace

int principale(const std::vector<std::string>& argomenti) {
  const Stato a = grande('a', 1);
  const Stato b = grande('b', 2);
  if (!argomenti.empty() && argomenti[0] == "--attesi") {
    const auto cartella = cartella_dati();
    if (!piattaforma::crea_cartelle(cartella) ||
        !piattaforma::scrivi_file(cartella / "atteso-a", serializza_stato(a)) ||
        !piattaforma::scrivi_file(cartella / "atteso-b", serializza_stato(b))) {
      return 1;
    }
    return 0;
  }
  for (bool primo = true;; primo = false) {
    for (const Stato* s : {&a, &b}) {
      std::lock_guard blocco(BLOCCO_STATO);
      salva_stato(*s);
    }
    if (primo) {
      std::fputs("via\n", stdout);
      std::fflush(stdout);
    }
  }
}
