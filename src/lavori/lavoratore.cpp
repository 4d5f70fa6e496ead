#include "lavori/lavoratore.h"

#include <variant>

#include "lavori/giornaliero.h"
#include "lavori/mail.h"
#include "lavori/pubblica.h"

namespace velarco {

void esegui_lavoro(Contesto& app, const Lavoro& lavoro) {
  std::visit(
      [&](const auto& l) {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, Lavoro::Mail>) {
          gestisci_mail(app, l.id);
        } else if constexpr (std::is_same_v<T, Lavoro::Giornaliero>) {
          esegui_controllo_giornaliero(app);
        } else {
          pubblica_libri(app, l.sabato);
        }
      },
      lavoro.tipo);
}

void esegui_lavori(Contesto& app, RicevitoreLavori ricevitore) {
  while (auto lavoro = ricevitore.ricevi()) esegui_lavoro(app, *lavoro);
}

}  // namespace velarco
