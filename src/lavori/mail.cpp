#include "lavori/mail.h"

#include <algorithm>
#include <chrono>

#include "archivio/app.h"
#include "archivio/avvisi.h"
#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "archivio/testo.h"
#include "lavori/claude.h"
#include "lavori/mail_testi.h"
#include "lavori/profili.h"
#include "lavori/prompt.h"
#include "piattaforma/piattaforma.h"
#include "posta/posta.h"

namespace velarco {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TITOLO_SENZA_OGGETTO = "email Amazon";
constexpr std::size_t LIMITE_IN_CORSO = 70;
constexpr std::size_t LIMITE_NOTA = 300;
constexpr std::chrono::seconds PERIODO_ATTESA{2};
constexpr std::int64_t LIMITE_ATTESA_MS = 7'200'000;
constexpr std::string_view MOTIVO_RIAVVIO = "lavoro interrotto da un riavvio: riprendi la sessione";
constexpr std::string_view MOTIVO_SENZA_ESITO = "riprendi la sessione";

enum class Decisione { Esegui, Ripeti, PrendiEsito, Rinuncia };

MailInCoda* voce_di(Stato& stato, std::int64_t id) {
  auto it =
      std::ranges::find_if(stato.codaMail, [&](const MailInCoda& v) { return v.mail.id == id; });
  return it == stato.codaMail.end() ? nullptr : &*it;
}

fs::path file_esito_mail(std::int64_t id) {
  return cartella_dati() / "sessioni" / ("esito-mail-" + std::to_string(id) + ".json");
}

void cancella(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// How the wait for a Claude process recorded before a restart ended.
enum class FineAttesa { Finito, Scaduto, Fermato };

// Polls the recorded process until it is gone (or its pid now names another process), the
// limit passes, or the clock is stopped.
FineAttesa attendi_processo(Contesto& app, const Processo& registrato) {
  const std::int64_t inizio = app.orologio.monotono_ms();
  for (;;) {
    auto vivo = processo_vivo(registrato.pid);
    if (!vivo || *vivo != registrato) return FineAttesa::Finito;
    if (app.orologio.monotono_ms() - inizio > LIMITE_ATTESA_MS) return FineAttesa::Scaduto;
    if (!app.orologio.dormi(PERIODO_ATTESA)) return FineAttesa::Fermato;
  }
}

std::string browser_per(const Mail& mail) {
  const auto profili = carica_profili();
  if (profili.empty()) return {};
  if (mail.account) {
    auto it =
        std::ranges::find_if(profili, [&](const Profilo& p) { return p.azienda == *mail.account; });
    if (it != profili.end()) return it->browser;
  }
  return profili.front().browser;
}

// The full record from the server when it answers with this very e-mail; else the queued one.
Mail record_per(const std::string& chiave, const MailInCoda& voce) {
  auto letta = richiedi_mail(chiave, voce.mail.id);
  if (letta && letta->id == voce.mail.id) return std::move(*letta);
  return voce.mail;
}

// How the start went: not recorded (nothing started, nothing reported), or the run with its
// error, if any.
struct Corsa {
  bool registrata = true;
  std::optional<std::string> errore;
};

// The bookkeeping before a start and the run itself. `sessione` becomes the new run's
// session once the start is recorded.
Corsa esegui_claude(const std::string& chiave, const MailInCoda& voce, Decisione decisione,
                    std::string& sessione, const fs::path& esito) {
  const std::int64_t id = voce.mail.id;
  const Mail record = record_per(chiave, voce);
  const std::string nuova = piattaforma::nuovo_uuid();
  cancella(esito);
  registra_attivita(TipoVoce::Info,
                    "Email " + std::to_string(id) + " (" + record.tipo + "): avvio Claude");
  const bool registrato = modifica_stato_salvato([&](Stato& stato) {
    if (MailInCoda* v = voce_di(stato, id)) {
      v->sessione = nuova;
      v->processo.reset();
      v->avvii += 1;
    }
  });
  // A start that the state file does not remember would be repeated at every program start,
  // without the limit of two runs: no run, and no word to the server, until saves work.
  if (!registrato) return Corsa{false, std::nullopt};
  sessione = nuova;
  segnala_stato_mail(chiave, id, "in_corso", std::nullopt);

  // The resume notice goes in before the fill, so that the command line's limit counts it.
  std::string modello = completa_prompt(modello_prompt("email"), "browser");
  if (decisione == Decisione::Ripeti) modello = std::string(AVVISO_RIPRESA) + "\n\n" + modello;
  const std::string prompt =
      riempi_prompt_mail(modello, record, browser_per(record), piattaforma::testo_percorso(esito));

  // Recorded and saved before the wait, so that a restart finds the process it must await.
  auto registra_processo = [id](std::uint32_t pid) {
    auto vivo = processo_vivo(pid);
    modifica_stato([&](Stato& stato) {
      if (MailInCoda* v = voce_di(stato, id)) v->processo = vivo;
    });
  };
  auto corsa = avvia_claude(cartella_progetti(), sessione, "mail-" + std::to_string(id), prompt,
                            Modo::Navisca, registra_processo);
  if (!corsa) return Corsa{true, corsa.error()};
  return {};
}

// Left queued with no job: sent again once the key reads and the saves work.
void metti_da_parte(Contesto& app, std::int64_t id) {
  app.app.imposta_in_corso(std::nullopt);
  app.app.sospendi_mail(id);
  aggiorna_interfaccia(app);
}

}  // namespace

void gestisci_mail(Contesto& app, std::int64_t id) {
  const auto chiave = leggi_chiave();
  if (!chiave) {
    // A keyring still locked at login, say: the poller sends it again once the key reads.
    app.app.sospendi_mail(id);
    return;
  }
  Stato stato = leggi_stato();
  const MailInCoda* trovata = voce_di(stato, id);
  if (!trovata) return;
  const MailInCoda voce = *trovata;
  const std::string titolo = voce.mail.oggetto.value_or(std::string(TITOLO_SENZA_OGGETTO));
  const std::string precedente = voce.sessione.value_or("");
  const fs::path esito = file_esito_mail(id);

  app.app.imposta_in_corso("Email: " + accorcia(titolo, LIMITE_IN_CORSO));
  aggiorna_interfaccia(app);

  std::optional<Decisione> decisione;
  if (voce.avvii > 0) {
    registra_attivita(TipoVoce::Info, "Email " + std::to_string(id) +
                                          ": era in corso prima del riavvio, la riprendo");
    if (voce.processo) {
      switch (attendi_processo(app, *voce.processo)) {
        case FineAttesa::Finito:
          break;
        case FineAttesa::Scaduto:
          decisione = Decisione::Rinuncia;
          break;
        case FineAttesa::Fermato:
          // The program is being torn down: the e-mail stays queued for the next start.
          app.app.imposta_in_corso(std::nullopt);
          return;
      }
    }
  }
  if (!decisione) {
    const bool valido = leggi_esito_mail(esito).has_value();
    if (voce.avvii == 0) {
      decisione = Decisione::Esegui;
    } else if (valido) {
      decisione = Decisione::PrendiEsito;
    } else {
      decisione = voce.avvii == 1 ? Decisione::Ripeti : Decisione::Rinuncia;
    }
  }

  std::string sessione = precedente;
  std::optional<std::string> errore;
  if (*decisione == Decisione::Rinuncia) {
    errore = std::string(MOTIVO_RIAVVIO);
  } else if (*decisione == Decisione::Esegui || *decisione == Decisione::Ripeti) {
    Corsa corsa = esegui_claude(*chiave, voce, *decisione, sessione, esito);
    if (!corsa.registrata) return metti_da_parte(app, id);
    errore = std::move(corsa.errore);
  }

  app.app.imposta_in_corso(std::nullopt);
  const auto letto = leggi_esito_mail(esito);
  const std::string prefisso = "Email " + std::to_string(id) + ": ";
  if (!errore && letto && letto->stato == "gestita") {
    segnala_stato_mail(*chiave, id, "gestita", letto->nota);
    const std::string nota = letto->nota.empty() ? titolo : letto->nota;
    registra_attivita(TipoVoce::Ok, prefisso + nota);
    notifica(app, "Email Amazon gestita", corpo_notifica_gestita(voce.mail, nota));
  } else {
    std::string nota;
    if (letto && !letto->nota.empty()) {
      nota = letto->nota;
    } else {
      nota =
          "Claude non ha completato (" + (errore ? *errore : std::string(MOTIVO_SENZA_ESITO)) + ")";
    }
    segnala_stato_mail(*chiave, id, "da_ruvello", nota);
    registra_attivita(TipoVoce::Attesa, prefisso + nota);
    aggiungi_attesa(app, "mail-" + std::to_string(id), nota, sessione);
    notifica(app, "Serve la tua risposta", corpo_notifica_da_ruvello(nota));
  }

  const bool tolta = modifica_stato_salvato([&](Stato& s) {
    std::erase_if(s.codaMail, [&](const MailInCoda& v) { return v.mail.id == id; });
  });
  // Still queued: its outcome stays, so that the job sent once saves work takes it again
  // instead of running Claude a second time.
  if (!tolta) return metti_da_parte(app, id);
  cancella(esito);
  aggiorna_interfaccia(app);
}

std::optional<EsitoMail> leggi_esito_mail(const fs::path& file) {
  auto valore = leggi_json(file);
  if (!valore || !valore->is_object()) return std::nullopt;
  auto stato = valore->find("stato");
  if (stato == valore->end() || !stato->is_string()) return std::nullopt;
  const auto& testo = stato->get_ref<const std::string&>();
  if (testo != "gestita" && testo != "da_ruvello") return std::nullopt;
  auto nota = valore->find("nota");
  std::string_view testo_nota;
  if (nota != valore->end() && nota->is_string()) testo_nota = nota->get_ref<const std::string&>();
  return EsitoMail{testo, accorcia(testo_nota, LIMITE_NOTA)};
}

void segnala_stato_mail(const std::string& chiave, std::int64_t id, const std::string& stato,
                        const std::optional<std::string>& nota) {
  invia_stato_mail(chiave, id, stato, nota);
}

void segnala_gestita(std::string chiave, std::int64_t id) {
  segnala_stato_mail(chiave, id, "gestita", std::nullopt);
}

}  // namespace velarco
