// What the calendar's and the sender's loop tests share.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "archivio/orologio.h"
#include "supporto/supporto.h"

namespace velarco::prova {

// The first sleep of a loop run outside test mode. The clock is stopped before any pass, so
// the loop never reaches the user's own data folder.
inline std::chrono::milliseconds primo_sonno_fuori_prova(OrologioManuale& orologio,
                                                         const std::function<void()>& ciclo) {
  {
    VariabileTemporanea dati("VELARCO_DATI", std::nullopt);
    std::thread filo(ciclo);
    EXPECT_TRUE(orologio.attendi_dormienti());
    orologio.ferma();
    filo.join();
  }
  return orologio.ultimo_sonno();
}

}  // namespace velarco::prova
