#include "lavori/pubblica.h"

#include <filesystem>
#include <map>
#include <vector>

#include "archivio/app.h"
#include "archivio/avvisi.h"
#include "archivio/stato.h"
#include "archivio/testo.h"
#include "lavori/claude.h"
#include "lavori/giornaliero.h"
#include "lavori/profili.h"
#include "lavori/prompt.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

std::string riga_libro(const LibroApprovato& l) {
  return "- " + l.titolo.value_or("?") + " (codice " + l.codice.value_or("?") + ")";
}

void pubblica_account(Contesto& app, const std::string& sabato, const ElencoPubblica& elenco,
                      const Profilo& account, const std::vector<const LibroApprovato*>& libri) {
  app.app.imposta_in_corso("Pubblicazione: " + account.azienda);
  aggiorna_interfaccia(app);

  std::string righe;
  for (const auto* l : libri) {
    if (!righe.empty()) righe += '\n';
    righe += riga_libro(*l);
  }
  const std::string etichetta = "pubblica-" + sabato + "-" + account.file;
  const auto esito = file_esito(etichetta);
  elimina_esito(esito);

  const std::string percorso_esito = testo_esito(esito);
  const std::string prompt = sostituisci(completa_prompt(modello_prompt("pubblica"), ""),
                                         {{"{azienda}", account.azienda},
                                          {"{browser}", account.browser},
                                          {"{elenco}", righe},
                                          {"{approvazione}", elenco.approvazione},
                                          {"{sabato}", sabato},
                                          {"{esito}", percorso_esito}});
  const std::string sessione = pf::nuovo_uuid();
  auto corsa = avvia_claude(cartella_progetti(), sessione, etichetta, prompt, Modo::Navisca);
  const Esito letto = consuma_esito(esito);
  const std::string nota = accorcia(letto.nota, 300);

  // Claude's own word on the upload counts, whatever the process's exit said.
  if (letto.stato == "ok") {
    registra_attivita(TipoVoce::Ok, "Pubblicazione " + account.azienda + ": " + nota);
    notifica(app, "Libri inviati a KDP", accorcia(account.azienda + ": " + nota, 200));
    return;
  }
  const std::string nota_finale = !nota.empty() ? nota
                                  : corsa       ? "pubblicazione non completata"
                                                : corsa.error();
  registra_attivita(TipoVoce::Errore, "Pubblicazione " + account.azienda + ": " + nota_finale);
  aggiungi_attesa(
      app, etichetta,
      "Pubblicazione " + account.azienda + " non completa: " + accorcia(nota_finale, 120),
      sessione);
  notifica(app, "Pubblicazione non completa", accorcia(account.azienda + ": " + nota_finale, 200));
}

// Approved books that no account publishes would otherwise vanish with the list's rename:
// each such firm is told, with a waiting item, so the publisher can publish them by hand.
void segnala_senza_account(Contesto& app, const std::string& sabato, const ElencoPubblica& elenco,
                           const std::vector<Profilo>& accounts) {
  std::vector<std::string> ordine;
  std::map<std::string, std::vector<std::string>> codici;
  for (const auto& l : elenco.libri) {
    std::string azienda = azienda_del_libro(l).value_or("");
    bool servita = false;
    for (const auto& a : accounts)
      if (!azienda.empty() && rifila(a.azienda) == azienda) servita = true;
    if (servita) continue;
    if (!codici.contains(azienda)) ordine.push_back(azienda);
    codici[azienda].push_back(l.codice.value_or("?"));
  }
  for (const auto& azienda : ordine) {
    std::string elenco_codici;
    for (const auto& c : codici[azienda]) elenco_codici += (elenco_codici.empty() ? "" : ", ") + c;
    const std::string chi = azienda.empty() ? "senza azienda" : azienda;
    registra_attivita(TipoVoce::Errore, "Pubblicazione " + chi +
                                            ": nessun account in profili.json, libri non "
                                            "pubblicati: " +
                                            elenco_codici);
    aggiungi_attesa(app, "pubblica-" + sabato + "-azienda-" + azienda,
                    "Pubblicazione " + chi + " non fatta: nessun account in profili.json (" +
                        accorcia(elenco_codici, 120) + ")",
                    "");
  }
}

}  // namespace

void pubblica_libri(Contesto& app, const std::string& sabato) {
  const fs::path file = file_elenco_pubblica(sabato);
  const auto leggibile = leggi_elenco_pubblica(sabato);
  if (!leggibile) {
    // Not "nothing approved": the books are in a file that Claude wrote badly. It keeps its
    // name, and the item reopens the Saturday session, where the list can be written again.
    registra_attivita(TipoVoce::Errore,
                      "Domenica 01:30: " + leggibile.error() + ", non pubblico niente");
    std::string sessione;
    for (const auto& a : leggi_stato().inAttesa)
      if (a.id == "sabato-" + sabato) sessione = a.sessione;
    aggiungi_attesa(app, "pubblica-" + sabato,
                    "Pubblicazione non avviata: " + accorcia(leggibile.error(), 200), sessione);
    return;
  }
  const auto& letto = *leggibile;
  if (!letto) {
    registra_attivita(TipoVoce::Info,
                      "Domenica 01:30: nessun libro approvato il sabato, non pubblico niente");
    return;
  }
  const ElencoPubblica& elenco = *letto;
  if (elenco.libri.empty()) {
    registra_attivita(TipoVoce::Info, "Domenica 01:30: elenco vuoto, non pubblico niente");
    return;
  }
  if (auto bridge = verifica_bridge(); !bridge) {
    const std::string testo =
        "Pubblicazione: bridge Navisca non raggiungibile su 127.0.0.1:8799 (" + bridge.error() +
        "): avvialo con «node bridge.js», poi riprendi dalla sessione del sabato";
    registra_attivita(TipoVoce::Errore, testo);
    notifica(app, "Pubblicazione non avviata", accorcia(testo, 200));
    return;
  }

  const std::vector<Profilo> accounts = carica_profili();
  for (const Profilo& account : accounts) {
    const std::string azienda = rifila(account.azienda);
    std::vector<const LibroApprovato*> libri;
    for (const auto& l : elenco.libri)
      if (azienda_del_libro(l) == azienda) libri.push_back(&l);
    if (libri.empty()) continue;
    pubblica_account(app, sabato, elenco, account, libri);
  }
  segnala_senza_account(app, sabato, elenco, accounts);

  fs::path fatto = file;
  fatto.replace_extension(".fatto");
  (void)pf::rinomina(file, fatto);
  app.app.imposta_in_corso(std::nullopt);
  aggiorna_interfaccia(app);
}

}  // namespace velarco
