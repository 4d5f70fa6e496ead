// Test child for the state file in the data folder of VELARCO_DATI.
//   salva_in_ciclo            crash test: saves two large states in turn, for ever, through
//                             salva_stato; prints "via" once both have been saved once, and
//                             the test kills it
//   salva_in_ciclo --attesi   writes the two expected files (atteso-a, atteso-b) and ends
//   salva_in_ciclo --accoda K N
//                             N changes through modifica_stato, each queueing the e-mail with
//                             id K * 100000 + i; every load is checked to read whole. Prints
//                             the number of loads that did not read and exits with 3 when
//                             there was any, else 0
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
  if (argomenti.size() == 3 && argomenti[0] == "--accoda") {
    const std::int64_t k = std::stoll(argomenti[1]);
    const int n = std::stoi(argomenti[2]);
    int illeggibili = 0;
    for (int i = 0; i < n; ++i) {
      modifica_stato([&](Stato& s) {
        // Under the lock: the file just loaded must still be a whole state.
        auto testo = piattaforma::leggi_file(cartella_dati() / "velarco.json");
        if (!testo || !decodifica_stato(*testo)) ++illeggibili;
        MailInCoda m;
        m.mail.id = k * 100000 + i;
        s.codaMail.push_back(std::move(m));
      });
    }
    std::printf("%d\n", illeggibili);
    return illeggibili == 0 ? 0 : 3;
  }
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
