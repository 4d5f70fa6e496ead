#include "calendario/posta.h"

#include <algorithm>
#include <optional>
#include <string>

#include "archivio/app.h"
#include "archivio/avvisi.h"
#include "archivio/chiavi.h"
#include "archivio/stato.h"

namespace velarco {

namespace {

constexpr std::chrono::seconds PAUSA{30};
constexpr std::chrono::milliseconds PASSO_MINIMO{2000};
constexpr std::int64_t SOGLIA_AVVISO_MS = 1'800'000;
constexpr const char* TITOLO_AVVISO = "Velarco";
constexpr const char* CORPO_AVVISO =
    "Il server della posta Amazon non risponde da 30 minuti. Riprovo da solo.";

bool tipo_in_coda(const std::string& tipo) {
  return tipo == "info" || tipo == "azione" || tipo == "non_verificata" ||
         tipo == "verifica_inoltro";
}

void emetti_aggiornato(Contesto& app) { app.guscio.emetti_evento(EVENTO_AGGIORNATO); }

// A failed poll: the outage's clock starts only when no problem was set, and the user is told
// once, when the server has been silent for more than 30 minutes.
void registra_guasto(Contesto& app, std::string testo) {
  const std::int64_t adesso = app.orologio.adesso_ms();
  auto [dal, avvisato] = app.app.modifica_problema_posta([&](ProblemaPosta& p) {
    return p.testo ? std::pair{p.dal_ms, p.avvisato} : std::pair{adesso, false};
  });
  if (!avvisato && app.orologio.adesso_ms() - dal > SOGLIA_AVVISO_MS) {
    notifica(app, TITOLO_AVVISO, CORPO_AVVISO);
    avvisato = true;
  }
  app.app.imposta_problema_posta(ProblemaPosta{std::move(testo), dal, avvisato});
  emetti_aggiornato(app);
}

// What one reply did to the state file.
struct Accodate {
  bool salvate = true;  // false: a save failed, and the records from there on were lost
  bool nuove = false;   // a record was queued or raised ultimoId
};

// Queues each record under its own load-modify-save and sends a job for each one appended,
// once the lock is released. After a failed save the records from there on get no job, and
// the caller pauses instead of fetching them again at once.
Accodate accoda(Contesto& app, const std::vector<Mail>& mail) {
  Accodate r;
  for (const Mail& m : mail) {
    const bool da_accodare = tipo_in_coda(m.tipo);
    bool aggiunta = false;
    const bool salvato = modifica_stato_salvato([&](Stato& stato) {
      if (m.id > stato.ultimoId) r.nuove = true;
      stato.ultimoId = std::max(stato.ultimoId, m.id);
      aggiunta = da_accodare && std::ranges::none_of(stato.codaMail, [&](const MailInCoda& v) {
                   return v.mail.id == m.id;
                 });
      if (aggiunta) stato.codaMail.push_back(MailInCoda{m, std::nullopt, std::nullopt, 0});
    });
    if (!salvato) return Accodate{false, r.nuove};
    if (aggiunta) {
      r.nuove = true;
      app.app.invia_lavoro(Lavoro::Mail{m.id});
    }
  }
  return r;
}

}  // namespace

std::chrono::milliseconds passo_posta(Contesto& app, const ClientHttp& client) {
  const std::int64_t inizio = app.orologio.monotono_ms();
  const auto chiave = leggi_chiave();
  if (!chiave) {
    app.app.imposta_problema_posta(
        ProblemaPosta{std::string(TESTO_MANCA_CHIAVE), app.orologio.adesso_ms(), true});
    emetti_aggiornato(app);
    return PAUSA;
  }
  // Saves that failed may work again: a change of nothing finds out (and tells the end).
  if (salvataggi_in_guasto()) modifica_stato([](Stato&) {});
  // The key reads and the saves work: the e-mails set aside get their jobs again.
  if (!salvataggi_in_guasto()) app.app.riprendi_mail_sospese();
  const std::int64_t dopo = leggi_stato().ultimoId;
  auto risposta = richiedi_mail_nuove(*chiave, dopo, client);
  if (!risposta) {
    registra_guasto(app, std::move(risposta.error()));
    return PAUSA;
  }
  const bool era_guasto = app.app.modifica_problema_posta([](ProblemaPosta& p) {
    const bool c = p.testo.has_value();
    p.testo.reset();
    return c;
  });
  if (era_guasto) emetti_aggiornato(app);
  const Accodate accodate = accoda(app, *risposta);
  if (!accodate.salvate) return PAUSA;
  // A server or proxy that answers at once without holding the poll would have the loop spin
  // (and read the key) hundreds of times a second: a pass that brought nothing new starts at
  // least PASSO_MINIMO after the one before. A held poll or a reply with news goes on at once.
  const std::int64_t durata = app.orologio.monotono_ms() - inizio;
  if (!accodate.nuove && durata < PASSO_MINIMO.count())
    return std::chrono::milliseconds(PASSO_MINIMO.count() - durata);
  return std::chrono::milliseconds(0);
}

void sorveglia_posta(Contesto& app, const ClientHttp& client) {
  // A zero-length sleep after a success is no pause, but lets a stopped clock end the loop.
  while (app.orologio.dormi(passo_posta(app, client))) {
  }
}

void sorveglia_posta(Contesto& app) { sorveglia_posta(app, client_attesa_mail()); }

}  // namespace velarco
