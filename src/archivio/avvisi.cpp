#include "archivio/avvisi.h"

#include "archivio/app.h"
#include "archivio/stato.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

void notifica(Contesto& app, const std::string& titolo, const std::string& corpo) {
  // Test mode never shows anything on the desktop.
  if (piattaforma::variabile("VELARCO_DATI")) return;
  app.guscio.mostra_notifica(titolo, corpo);
}

void aggiorna_interfaccia(Contesto& app) {
  std::size_t in_attesa = leggi_stato().inAttesa.size();
  if (in_attesa > 0) {
    app.guscio.imposta_tray(ImmagineTray::Attenzione,
                            "Velarco: serve la tua risposta (" + std::to_string(in_attesa) + ")");
  } else {
    app.guscio.imposta_tray(ImmagineTray::Normale, "Velarco: in ascolto");
  }
  // Whether or not the tray icon exists yet: the window refreshes all the same.
  app.guscio.emetti_evento(EVENTO_AGGIORNATO);
}

std::string corpo_avviso_salvataggio(const std::filesystem::path& cartella,
                                     const std::string& motivo) {
  return "Nella cartella dei dati " + piattaforma::testo_percorso(cartella) +
         " non si può scrivere: " + motivo +
         ". Finché non si risolve, Velarco non ricorda il lavoro fatto e non riporta le email.";
}

void segui_salvataggi(const Contesto& app) {
  osserva_salvataggi(OsservatoreSalvataggi{
      .guasto =
          [c = app](const std::filesystem::path& cartella, const std::string& motivo) mutable {
            notifica(c, TITOLO_SALVATAGGIO, corpo_avviso_salvataggio(cartella, motivo));
          },
      .ripresa = [c = app] { c.app.riprendi_mail_sospese(); },
  });
}

}  // namespace velarco
