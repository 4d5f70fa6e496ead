/*
 * Builds the snapshot of the program that the page shows and turns it into JSON. stato_app gathers
 * the saved state, the running App's values, the clock and the lists on disk, then has
 * anteprima_calendario word the next four activities from the settings and the local time. The
 * in_json functions then map the result to the key names the page receives. Times of day are
 * handled as seconds since midnight, and leggi_orario is where the settings' text becomes such a
 * number.
 */
#include "lib/stato_app.h"

#include <cstdio>
#include <utility>

#include "archivio/chiavi.h"
#include "archivio/stato.h"

namespace velarco {

namespace {

// The two defaults apply when the matching setting does not parse as a time.
constexpr std::int32_t ORARIO_GIORNALIERO = 39600;  // 11:00
constexpr std::int32_t ORARIO_SABATO = 75600;       // 21:00
constexpr std::string_view VERSIONE = VELARCO_VERSIONE;

std::string giorno_mese(Data d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()));
  return buf;
}

// Drops the seconds: 5430 gives 5430 / 3600 = 1 and 90 % 60 = 30, so "01:30".
std::string ore_minuti(std::int32_t secondi) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", secondi / 3600, secondi / 60 % 60);
  return buf;
}

bool e_sabato(Data d) { return std::chrono::weekday(std::chrono::sys_days(d)) == std::chrono::Saturday; }

}  // namespace

// Accepts one or two digits on each side of the first colon: "9:5" gives 9 * 3600 + 5 * 60 =
// 32700. "24:00", "12:" and "12:30:00" give none, the last because "30:00" is longer than two
// characters.
std::optional<std::int32_t> leggi_orario(std::string_view t) {
  auto due_punti = t.find(':');
  if (due_punti == std::string_view::npos) return std::nullopt;
  std::string_view h = t.substr(0, due_punti), m = t.substr(due_punti + 1);
  // Returns -1 for anything but one or two ASCII digits, which the range checks below reject. The
  // length limit also keeps n from overflowing.
  auto cifre = [](std::string_view s) {
    if (s.empty() || s.size() > 2) return -1;
    int n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  int ore = cifre(h), minuti = cifre(m);
  if (ore < 0 || ore > 23 || minuti < 0 || minuti > 59) return std::nullopt;
  return ore * 3600 + minuti * 60;
}

std::array<Prossimo, 4> anteprima_calendario(const Impostazioni& impostazioni,
                                             const piattaforma::OraLocale& adesso) {
  const Data oggi = adesso.data;
  const std::int32_t ora = adesso.secondi;

  Prossimo giornaliero{"Controllo di vendite e spesa Ads, Orlide aggiornato", "", false};
  const std::int32_t t_giorno = leggi_orario(impostazioni.oraGiornaliera).value_or(ORARIO_GIORNALIERO);
  if (t_giorno >= FINE_GIORNALIERO) {
    // The calendar starts the check only before 20:00: a later setting never runs.
    giornaliero.quando = "mai: il controllo parte solo prima delle 20:00";
  } else {
    // The comparison is strict: with the check at 11:00, at 10:59:59 the preview says today and
    // from 11:00:00 on it says tomorrow.
    Data giorno = ora < t_giorno ? oggi : piu_giorni(oggi, 1);
    giornaliero.quando = giorno_mese(giorno) + " alle " + ore_minuti(t_giorno);
  }

  const std::int32_t t_sabato = leggi_orario(impostazioni.oraSabato).value_or(ORARIO_SABATO);
  // Starts from today and moves a day at a time to a Saturday whose session is still ahead. On a
  // Wednesday that takes three steps; on a Saturday at or after t_sabato it takes seven, because
  // today no longer counts.
  Data sabato = oggi;
  while (!e_sabato(sabato) || (sabato == oggi && ora >= t_sabato)) sabato = piu_giorni(sabato, 1);
  Prossimo sessione{"Claude ti chiede il sì sui libri pronti",
                    "sabato " + giorno_mese(sabato) + " alle " + ore_minuti(t_sabato), true};

  const Data domenica = prossima_domenica(oggi, ora);
  Prossimo pubblicazione{"Pubblicazione dei libri approvati il sabato (elenco in Pubblicazioni)",
                         "domenica " + giorno_mese(domenica) + " alle 01:30", false};

  Prossimo mail{"Ogni email Amazon: Claude la legge e fa ciò che non richiede il tuo sì",
                "appena arriva", false};

  // Keeps the weekend entries in date order. Once this Saturday's session time has passed,
  // `sabato` is a week ahead, so a publication due tomorrow must come first. The dates cannot be
  // equal if `domenica` is a Sunday.
  if (domenica < sabato) return {giornaliero, pubblicazione, sessione, mail};
  return {giornaliero, sessione, pubblicazione, mail};
}

StatoApp stato_app(const App& app, Orologio& orologio) {
  Stato stato = leggi_stato();
  // One lock at a time, each for one copy.
  std::optional<std::string> problema = app.problema_posta().testo;
  std::optional<std::string> in_corso = app.in_corso();
  const piattaforma::OraLocale ora = orologio.ora_locale();

  const std::filesystem::path sessioni = cartella_dati() / "sessioni";
  FontiPiano fonti;
  fonti.elenchi = leggi_elenchi_pubblica(sessioni);
  fonti.libri = leggi_elenco_json(sessioni / "libri.json");
  fonti.piano = leggi_elenco_json(piattaforma::percorso(stato.impostazioni.cartella) /
                                  "low-content" / "piano" / "piano.json");
  // A copy, because in_corso itself is moved into the result further down.
  fonti.in_corso = in_corso;
  fonti.ultima_pubblicazione = stato.ultimaPubblicazione;
  fonti.oggi = ora.data;
  fonti.secondi = ora.secondi;

  StatoApp s;
  s.versione = std::string(VERSIONE);
  // Only whether a key can be read goes into the state, not the key itself.
  s.chiave = leggi_chiave().has_value();
  s.inAttesa = std::move(stato.inAttesa);
  s.attivita = std::move(stato.attivita);
  s.inCorso = std::move(in_corso);
  s.pubblicazioni = piano_pubblicazioni(fonti);
  s.problemaPosta = std::move(problema);
  // Must come before the settings are moved out of `stato` on the next statement; otherwise the
  // preview would read emptied time strings and fall back to the defaults.
  s.prossimi = anteprima_calendario(stato.impostazioni, orologio.ora_locale());
  s.impostazioni = std::move(stato.impostazioni);
  s.ultimoId = stato.ultimoId;
  return s;
}

nlohmann::json in_json(const Prossimo& p) {
  return nlohmann::json{{"cosa", p.cosa}, {"quando", p.quando}, {"si", p.si}};
}

nlohmann::json in_json(const StatoApp& s) {
  // An absent text becomes an explicit null, so the key is present in the reply either way.
  auto testo_o_null = [](const std::optional<std::string>& t) {
    return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
  };
  nlohmann::json attivita = nlohmann::json::array();
  // Each braced list of string-and-value pairs becomes a JSON object. Starting from array() makes
  // an empty list go out as [] rather than null.
  for (const auto& v : s.attivita)
    attivita.push_back({{"quandoMs", v.quandoMs}, {"testo", v.testo}, {"tipo", v.tipo}});
  nlohmann::json attese = nlohmann::json::array();
  for (const auto& a : s.inAttesa)
    attese.push_back(
        {{"id", a.id}, {"quandoMs", a.quandoMs}, {"sessione", a.sessione}, {"titolo", a.titolo}});
  nlohmann::json prossimi = nlohmann::json::array();
  for (const auto& p : s.prossimi) prossimi.push_back(in_json(p));

  nlohmann::json j = nlohmann::json::object();
  j["attivita"] = std::move(attivita);
  j["chiave"] = s.chiave;
  j["impostazioni"] = {{"avvioAutomatico", s.impostazioni.avvioAutomatico},
                       {"cartella", s.impostazioni.cartella},
                       {"oraGiornaliera", s.impostazioni.oraGiornaliera},
                       {"oraSabato", s.impostazioni.oraSabato}};
  j["inAttesa"] = std::move(attese);
  j["inCorso"] = testo_o_null(s.inCorso);
  j["pubblicazioni"] = in_json(s.pubblicazioni);
  j["problemaPosta"] = testo_o_null(s.problemaPosta);
  j["prossimi"] = std::move(prossimi);
  j["ultimoId"] = s.ultimoId;
  j["versione"] = s.versione;
  return j;
}

}  // namespace velarco
