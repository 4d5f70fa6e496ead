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

std::optional<fs::path> file_esito(std::string_view etichetta) {
  for (unsigned char c : etichetta) {
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
        c == '<' || c == '>' || c == '|')
      return std::nullopt;
  }
  return cartella_dati() / "sessioni" / pf::percorso("esito-" + std::string(etichetta) + ".json");
}

void elimina_esito(const std::optional<fs::path>& file) {
  std::error_code ec;
  if (file) fs::remove(*file, ec);
}

Esito consuma_esito(const std::optional<fs::path>& file) {
  if (!file) return {};
  Esito e = leggi_esito(*file);
  elimina_esito(file);
  return e;
}

std::string testo_esito(const std::optional<fs::path>& file) {
  return file ? pf::testo_percorso(*file) : std::string();
}

EsitoAccount controlla_account(const Profilo& account, const std::string& modello, Modo modo,
                               const std::string& etichetta) {
  const auto esito = file_esito(etichetta);
  elimina_esito(esito);
  const std::string percorso_esito = testo_esito(esito);
  std::string prompt = sostituisci(modello_prompt(modello), {{"{azienda}", account.azienda},
                                                             {"{file}", account.file},
                                                             {"{console}", account.console},
                                                             {"{browser}", account.browser},
                                                             {"{esito}", percorso_esito}});
  auto corsa = avvia_claude(cartella_progetti(), pf::nuovo_uuid(), etichetta, prompt, modo);
  const Esito letto = consuma_esito(esito);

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

  std::vector<Profilo> accounts;
  std::vector<std::string> problemi;
  // A file of accounts that does not read is no "no accounts": the check cannot be complete.
  if (auto letti = leggi_profili()) {
    accounts = std::move(*letti);
  } else {
    registra_attivita(TipoVoce::Errore, "Controllo giornaliero: " + letti.error());
    problemi.push_back(accorcia(letti.error(), 200));
  }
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
  const auto esito = file_esito(etichetta);
  elimina_esito(esito);
  const std::string prompt = sostituisci(
      completa_prompt(modello_prompt("giornaliero"), ""),
      {{"{esito}", testo_esito(esito)},
       {"{problemi}", problemi.empty() ? std::string("nessuno") : unisci(problemi, "; ")}});
  auto corsa = avvia_claude(cartella_progetti(), sessione, etichetta, prompt, Modo::NessunBrowser);
  app.app.imposta_in_corso(std::nullopt);
  const Esito letto = consuma_esito(esito);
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
