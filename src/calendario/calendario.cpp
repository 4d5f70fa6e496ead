#include "calendario/calendario.h"

#include <cstdio>
#include <expected>

#include "archivio/app.h"
#include "archivio/avvisi.h"
#include "lavori/claude.h"
#include "lavori/prompt.h"

namespace velarco {

namespace ch = std::chrono;
namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

constexpr const char* TITOLO_SABATO =
    "Sabato: rispondi a Claude per la pubblicazione di domenica alle 01:30";

// One or two ASCII digits starting at `i`; moves `i` past them.
std::optional<int> cifre(std::string_view s, std::size_t& i) {
  int valore = 0, n = 0;
  while (i < s.size() && n < 2 && s[i] >= '0' && s[i] <= '9') {
    valore = valore * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return valore;
}

bool libero(const std::optional<std::string>& guardia, const std::string& data, Scadenza cosa,
            const Scattati& scattati) {
  return guardia != data && !scattati.contains({cosa, data});
}

std::optional<std::string>& guardia(Stato& s, Scadenza cosa) {
  switch (cosa) {
    case Scadenza::Giornaliero:
      return s.ultimoGiornaliero;
    case Scadenza::Sabato:
      return s.ultimoSabato;
    case Scadenza::Pubblica:
      break;
  }
  return s.ultimaPubblicazione;
}

ch::milliseconds periodo() {
  return pf::variabile("VELARCO_DATI") ? ch::seconds(3) : ch::seconds(30);
}

}  // namespace

std::optional<std::int32_t> secondi_del_giorno(std::string_view testo) {
  std::size_t i = 0;
  auto ore = cifre(testo, i);
  if (!ore || i >= testo.size() || testo[i] != ':') return std::nullopt;
  ++i;
  auto minuti = cifre(testo, i);
  if (!minuti || i != testo.size() || *ore > 23 || *minuti > 59) return std::nullopt;
  return *ore * 3600 + *minuti * 60;
}

std::string testo_data(ch::year_month_day data) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(data.year()),
                static_cast<unsigned>(data.month()), static_cast<unsigned>(data.day()));
  return buf;
}

std::vector<Azione> azioni_calendario(const pf::OraLocale& ora, const Stato& copia,
                                      const Scattati& scattati) {
  std::vector<Azione> azioni;
  const std::string oggi = testo_data(ora.data);
  const std::string ieri = testo_data(ch::year_month_day{ch::sys_days{ora.data} - ch::days{1}});
  const std::int32_t s = ora.secondi;

  const std::int32_t giornaliera =
      secondi_del_giorno(copia.impostazioni.oraGiornaliera).value_or(ORA_GIORNALIERA_PREDEFINITA);
  if (s >= giornaliera && s < FINE_GIORNALIERO &&
      libero(copia.ultimoGiornaliero, oggi, Scadenza::Giornaliero, scattati))
    azioni.push_back({Scadenza::Giornaliero, oggi});

  const std::int32_t sabato =
      secondi_del_giorno(copia.impostazioni.oraSabato).value_or(ORA_SABATO_PREDEFINITA);
  std::optional<std::string> data_sabato;
  if (ora.giorno == ch::Saturday && s >= sabato) data_sabato = oggi;
  if (ora.giorno == ch::Sunday && s < FINE_RECUPERO_SABATO) data_sabato = ieri;
  if (data_sabato && libero(copia.ultimoSabato, *data_sabato, Scadenza::Sabato, scattati))
    azioni.push_back({Scadenza::Sabato, *data_sabato});

  if (ora.giorno == ch::Sunday && s >= INIZIO_PUBBLICAZIONE && s < FINE_PUBBLICAZIONE &&
      libero(copia.ultimaPubblicazione, ieri, Scadenza::Pubblica, scattati))
    azioni.push_back({Scadenza::Pubblica, ieri});
  return azioni;
}

void passo_calendario(Contesto& app, Scattati& scattati) {
  const pf::OraLocale ora = app.orologio.ora_locale();
  const Stato copia = leggi_stato();
  for (const Azione& a : azioni_calendario(ora, copia, scattati)) {
    // Remembered in memory too: a guard that does not reach the file (a state file that
    // cannot be written) must not let the job fire again at the next pass.
    scattati.insert({a.cosa, a.data});
    modifica_stato([&](Stato& s) { guardia(s, a.cosa) = a.data; });
    switch (a.cosa) {
      case Scadenza::Giornaliero:
        app.app.invia_lavoro(Lavoro::Giornaliero{});
        break;
      case Scadenza::Sabato:
        apri_sessione_sabato(app, a.data);
        break;
      case Scadenza::Pubblica:
        app.app.invia_lavoro(Lavoro::Pubblica{a.data});
        break;
    }
  }
}

void segui_calendario(Contesto& app) {
  Scattati scattati;
  while (app.orologio.dormi(periodo())) passo_calendario(app, scattati);
}

std::string comando_sessione_sabato(const fs::path& prompt, const fs::path& claude,
                                    const fs::path& sessioni, std::string_view sessione,
                                    std::string_view etichetta, pf::Interprete interprete) {
  using A = ComandoConsole;
  ComandoConsole comando(interprete);
  // The prompt goes in through a file and a variable: whole, whatever its length and
  // characters. "--" keeps a prompt that begins with "-" from reading as an option; quoted,
  // because Windows PowerShell drops a bare "--" on its way to a program.
  comando.leggi_file("i", prompt)
      .esegui(claude,
              {A::parola("--add-dir"), A::percorso(sessioni), A::parola("--session-id"),
               A::parola(sessione), A::parola("-n"),
               A::testo("Velarco · " + std::string(etichetta)), A::testo("--"), A::variabile("i")});
  return comando.testo();
}

void apri_sessione_sabato(Contesto& app, const std::string& sabato) {
  const std::string sessione = pf::nuovo_uuid();
  const std::string etichetta = "sabato-" + sabato;
  const fs::path progetto = cartella_progetti();
  const std::string prompt =
      sostituisci(completa_prompt(modello_prompt("sabato"), ""), "{sabato}", sabato);

  auto aperta = [&]() -> std::expected<void, std::string> {
    const fs::path sessioni = cartella_dati() / "sessioni";
    if (auto r = pf::crea_cartelle(sessioni); !r) return r;
    const fs::path file = sessioni / pf::percorso(etichetta + ".md");
    // A new file renamed over the old one, so a link planted under the name is replaced.
    const fs::path nuovo = sessioni / pf::percorso(etichetta + ".nuovo");
    if (auto r = pf::sostituisci_file(file, nuovo, prompt); !r) return r;
    return apri_console(
        progetto, comando_sessione_sabato(file, percorso_claude(), sessioni, sessione, etichetta));
  }();

  if (!aperta) {
    registra_attivita(TipoVoce::Errore, "Sessione del sabato non aperta: " + aperta.error());
    return;
  }
  registra_attivita(
      TipoVoce::Attesa,
      "Sabato: aperta la sessione per il sì sulla pubblicazione di domenica alle 01:30");
  aggiungi_attesa(app, etichetta, TITOLO_SABATO, sessione);
  notifica(app, "Libri di domenica",
           "Claude ti chiede il sì sui libri da pubblicare domenica alle 01:30.");
}

}  // namespace velarco
