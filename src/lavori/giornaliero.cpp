#include "lavori/giornaliero.h"

#include <filesystem>
#include <vector>

#include "archivio/app.h"
#include "archivio/avvisi.h"
#include "archivio/stato.h"
#include "archivio/testo.h"
#include "calendario/calendario.h"
#include "claude/chrome.h"
#include "lavori/prompt.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

fs::path file_esito(const std::string& etichetta) {
  return cartella_dati() / "sessioni" / pf::percorso("esito-" + etichetta + ".json");
}

// Outcome files are the run's to write: a leftover one must not speak for this run.
void elimina(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

std::string unisci(const std::vector<std::string>& righe, std::string_view separatore) {
  std::string s;
  for (std::size_t i = 0; i < righe.size(); ++i) {
    if (i > 0) s += separatore;
    s += righe[i];
  }
  return s;
}

void in_corso(Contesto& app, std::optional<std::string> testo) {
  app.app.imposta_in_corso(std::move(testo));
  aggiorna_interfaccia(app);
}

}  // namespace

EsitoAccount controlla_account(const Profilo& account, const std::string& modello, Modo modo,
                               const std::string& etichetta) {
  const fs::path esito = file_esito(etichetta);
  elimina(esito);
  const std::string percorso_esito = pf::testo_percorso(esito);
  std::string prompt = sostituisci(modello_prompt(modello), {{"{azienda}", account.azienda},
                                                             {"{file}", account.file},
                                                             {"{console}", account.console},
                                                             {"{browser}", account.browser},
                                                             {"{esito}", percorso_esito}});
  auto corsa = avvia_claude(cartella_progetti(), pf::nuovo_uuid(), etichetta, prompt, modo);
  Esito letto = leggi_esito(esito);
  elimina(esito);

  EsitoAccount r;
  r.nota = accorcia(letto.nota, 300);
  r.ok = corsa.has_value() && letto.stato == "ok";
  if (!corsa) r.errore = corsa.error();
  if (r.nota.empty()) r.nota = corsa ? "dati non raccolti" : corsa.error();
  return r;
}

void esegui_controllo_giornaliero(Contesto& app) {
  const std::string oggi = testo_data(app.orologio.ora_locale().data);
  in_corso(app, "Controllo giornaliero di vendite e Ads");

  const bool bridge = verifica_bridge().has_value();
  registra_attivita(
      TipoVoce::Info,
      bridge ? "Controllo giornaliero: un account alla volta, prima con Claude in Chrome e, se "
               "non riesce, con Navisca"
             : "Controllo giornaliero: un account alla volta con Claude in Chrome (bridge "
               "Navisca non raggiungibile: nessun ripiego)");

  const std::vector<Profilo> accounts = carica_profili();
  std::vector<std::string> problemi;
  // The device paired before the check first changed it: outer none = not yet recorded.
  std::optional<std::optional<std::string>> da_ripristinare;

  for (const Profilo& account : accounts) {
    in_corso(app, "Controllo giornaliero: " + account.azienda);
    const std::string base = "giornaliero-" + oggi + "-" + account.file;
    const bool ripiego = bridge && !account.browser.empty();
    std::string motivo;

    if (!account.deviceId.empty()) {
      auto abbinato = abbina_chrome(account.deviceId);
      if (!abbinato) {
        motivo = "profilo Chrome non impostato: " + abbinato.error();
      } else {
        if (!da_ripristinare) da_ripristinare = *abbinato;
        EsitoAccount e = controlla_account(account, "giornaliero-account-chrome", Modo::Chrome,
                                           base + "-chrome");
        if (e.ok) {
          registra_attivita(TipoVoce::Ok, account.azienda + " (Chrome): " + e.nota);
          continue;
        }
        registra_attivita(TipoVoce::Info, account.azienda + " (Chrome): non riuscito (" +
                                              accorcia(e.nota, 90) + ")" +
                                              (ripiego ? ", provo con Navisca" : ""));
        motivo = e.nota;
      }
    }

    if (ripiego) {
      EsitoAccount e =
          controlla_account(account, "giornaliero-account", Modo::Navisca, base + "-navisca");
      if (e.ok) {
        registra_attivita(TipoVoce::Ok, account.azienda + " (Navisca): " + e.nota);
        continue;
      }
      if (e.errore && e.errore->find("autenticato") != std::string::npos) {
        registra_attivita(TipoVoce::Errore, *e.errore);
        problemi.push_back(account.azienda + ": " + accorcia(*e.errore, 90));
        notifica(app, "Velarco: Claude non è autenticato", accorcia(*e.errore, 200));
        break;
      }
      motivo = e.nota;
    }

    if (motivo.empty()) motivo = "dati non raccolti";
    registra_attivita(TipoVoce::Errore, account.azienda + ": " + motivo);
    problemi.push_back(account.azienda + ": " + accorcia(motivo, 90));
  }

  if (da_ripristinare && *da_ripristinare) (void)abbina_chrome(**da_ripristinare);

  // The closing run rebuilds the dashboard from whatever was collected.
  in_corso(app, "Controllo giornaliero: aggiornamento di Orlide");
  const std::string sessione = pf::nuovo_uuid();
  const std::string etichetta = "giornaliero-" + oggi;
  const fs::path esito = file_esito(etichetta);
  elimina(esito);
  const std::string prompt = sostituisci(
      completa_prompt(modello_prompt("giornaliero"), ""),
      {{"{esito}", pf::testo_percorso(esito)},
       {"{problemi}", problemi.empty() ? std::string("nessuno") : unisci(problemi, "; ")}});
  auto corsa = avvia_claude(cartella_progetti(), sessione, etichetta, prompt, Modo::NessunBrowser);
  app.app.imposta_in_corso(std::nullopt);
  Esito letto = leggi_esito(esito);
  elimina(esito);
  const std::string nota = accorcia(letto.nota, 300);

  if (corsa && *corsa && letto.stato == "ok" && problemi.empty()) {
    registra_attivita(TipoVoce::Ok, "Controllo giornaliero completato: " + nota);
    notifica(app, "Orlide aggiornato", accorcia(nota, 200));
  } else {
    std::string sintesi = unisci(problemi, "; ");
    if (letto.stato != "ok") {
      std::string causa = !nota.empty() ? nota : corsa ? "Orlide non aggiornato" : corsa.error();
      sintesi = sintesi.empty() ? causa : sintesi + "; " + causa;
    }
    registra_attivita(TipoVoce::Errore, "Controllo giornaliero non completo: " + sintesi);
    aggiungi_attesa(app, etichetta, "Controllo giornaliero non completo: " + accorcia(sintesi, 140),
                    sessione);
    notifica(app, "Controllo giornaliero", accorcia("Non completo: " + sintesi, 200));
  }
  aggiorna_interfaccia(app);
}

}  // namespace velarco
