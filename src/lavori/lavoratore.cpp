#include "lavori/lavoratore.h"

#include <filesystem>
#include <new>
#include <variant>

#include <nlohmann/json.hpp>

#include "archivio/avvisi.h"
#include "archivio/stato.h"
#include "lavori/giornaliero.h"
#include "lavori/mail.h"
#include "lavori/pubblica.h"

namespace velarco {

namespace {

std::string nome_lavoro(const Lavoro& lavoro) {
  return std::visit(
      [](const auto& l) -> std::string {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, Lavoro::Mail>) {
          return "Email " + std::to_string(l.id);
        } else if constexpr (std::is_same_v<T, Lavoro::Giornaliero>) {
          return "Controllo giornaliero";
        } else {
          return "Pubblicazione del " + l.sabato;
        }
      },
      lavoro.tipo);
}

void interrotto(Contesto& app, const Lavoro& lavoro, std::string_view motivo) {
  app.app.imposta_in_corso(std::nullopt);
  registra_attivita(TipoVoce::Errore, nome_lavoro(lavoro) + ": lavoro interrotto da un errore (" +
                                          std::string(motivo) + ")");
  aggiorna_interfaccia(app);
}

}  // namespace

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

void esegui_al_riparo(Contesto& app, const Lavoro& lavoro, const std::function<void()>& corpo) {
  try {
    corpo();
  } catch (const nlohmann::json::exception& e) {
    interrotto(app, lavoro, e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    interrotto(app, lavoro, e.what());
  } catch (const std::bad_alloc&) {
    // Only an outside size (a huge file or reply) gets this far in normal use; the job's
    // memory is released on the way out, so the next job starts afresh.
    interrotto(app, lavoro, "memoria esaurita");
  }
}

void esegui_lavori(Contesto& app, RicevitoreLavori ricevitore, const EsecutoreLavori& esegui) {
  while (auto lavoro = ricevitore.ricevi())
    esegui_al_riparo(app, *lavoro, [&] { esegui(app, *lavoro); });
}

void esegui_lavori(Contesto& app, RicevitoreLavori ricevitore) {
  esegui_lavori(app, std::move(ricevitore), esegui_lavoro);
}

}  // namespace velarco
