#include "pubblicazioni/pubblicazioni.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archivio/stato.h"
#include "archivio/testo.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::sys_days;

namespace {

constexpr std::int32_t ORE_01_30 = 5400;
constexpr std::int32_t ORE_08_00 = 28800;
constexpr int GIORNI_IDEE = 28;
constexpr std::string_view DA_DECIDERE = "da decidere";
constexpr std::string_view PREFISSO_ELENCO = "pubblica-";
constexpr std::string_view SUFFISSO_ELENCO = ".json";
constexpr std::string_view TESTO_PUBBLICAZIONE = "Pubblicazione";
constexpr std::string_view PREFISSO_IN_CORSO = "Pubblicazione: ";

bool cifre(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int numero(std::string_view s) {
  int n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

std::string da_decidere(std::string_view testo) {
  if (testo.empty() || testo.starts_with(DA_DECIDERE)) return std::string(DA_DECIDERE);
  return std::string(testo);
}

std::string primo_non_vuoto(std::initializer_list<std::string_view> testi) {
  for (std::string_view t : testi)
    if (!t.empty()) return std::string(t);
  return {};
}

// campo_testo without a copy: the trimmed text is always a piece of the element's own.
std::string_view campo_vista(const nlohmann::json& elemento, std::string_view chiave) {
  if (!elemento.is_object()) return {};
  auto it = elemento.find(chiave);
  if (it == elemento.end() || !it->is_string()) return {};
  std::string_view t = it->get_ref<const std::string&>();
  if (t.empty()) return t;
  // White space is ASCII or starts with a byte of 0x80 or more: most texts have neither.
  auto semplice = [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x80 && u != ' ' && (u < 0x09 || u > 0x0D);
  };
  if (semplice(t.front()) && semplice(t.back())) return t;
  std::string r = rifila(t);
  if (r.empty()) return {};
  // The trimmed text begins at the first character that is not white space.
  return t.substr(t.find(r), r.size());
}

// The fields of one server book, read once; views into the book list.
struct LibroServer {
  std::string_view codice, titolo, marchio, azienda, formato, stato, data_prevista;
};

// The fields of one entry of the low-content plan, read once; views into the plan.
struct VocePiano {
  std::string_view id, title, brand, format, date, status;
};

// Groups ordered by Sunday (entries without one last), then by code in byte order.
using Chiave = std::pair<std::int64_t, std::string>;
constexpr std::int64_t SENZA_GIORNO = std::numeric_limits<std::int64_t>::max();
Chiave chiave_di(const std::optional<Data>& giorno, std::string_view codice) {
  return {giorno ? sys_days(*giorno).time_since_epoch().count() : SENZA_GIORNO, std::string(codice)};
}

template <typename V>
std::vector<LibroPiano> valori(std::map<Chiave, V>& gruppo) {
  std::vector<LibroPiano> r;
  r.reserve(gruppo.size());
  for (auto& [chiave, libro] : gruppo) r.push_back(std::move(libro));
  return r;
}

}  // namespace

std::optional<Data> leggi_data(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  std::string_view a = t.substr(0, 4), m = t.substr(5, 2), g = t.substr(8, 2);
  if (!cifre(a) || !cifre(m) || !cifre(g)) return std::nullopt;
  Data d{std::chrono::year(numero(a)), std::chrono::month(static_cast<unsigned>(numero(m))),
         std::chrono::day(static_cast<unsigned>(numero(g)))};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string scrivi_data(Data data) {
  int anno = static_cast<int>(data.year());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02u", anno < 0 ? "-" : "", anno < 0 ? -anno : anno,
                static_cast<unsigned>(data.month()), static_cast<unsigned>(data.day()));
  return buf;
}

Data piu_giorni(Data data, int giorni) { return Data(sys_days(data) + days(giorni)); }

Data prima_domenica(Data data) {
  unsigned iso = std::chrono::weekday(sys_days(data)).iso_encoding();  // Monday 1 … Sunday 7
  return piu_giorni(data, static_cast<int>(7 - iso));
}

Data prossima_domenica(Data oggi, std::int32_t secondi) {
  if (std::chrono::weekday(sys_days(oggi)) == std::chrono::Sunday && secondi >= ORE_01_30)
    return piu_giorni(oggi, 7);
  return prima_domenica(oggi);
}

std::string campo_testo(const nlohmann::json& elemento, std::string_view chiave) {
  return std::string(campo_vista(elemento, chiave));
}

LibroPiano libro_piano(std::string codice, std::string titolo, std::string_view marchio,
                       std::string_view azienda, std::string formato, std::optional<Data> giorno,
                       std::string stato) {
  LibroPiano l;
  l.codice = std::move(codice);
  l.titolo = std::move(titolo);
  l.marchio = da_decidere(marchio);
  l.azienda = da_decidere(azienda);
  l.formato = std::move(formato);
  if (giorno) {
    l.giorno = scrivi_data(*giorno);
    l.ora = "01:30";
  }
  l.stato = std::move(stato);
  return l;
}

std::optional<std::vector<nlohmann::json>> leggi_elenco_json(const fs::path& file) {
  auto valore = leggi_json(file);
  if (!valore || !valore->is_array()) return std::nullopt;
  return std::move(valore->get_ref<nlohmann::json::array_t&>());
}

std::optional<ElencoSabato> leggi_elenco_pubblica(const fs::directory_entry& voce) {
  std::string nome = piattaforma::testo_percorso(voce.path().filename());
  if (nome.size() != PREFISSO_ELENCO.size() + 10 + SUFFISSO_ELENCO.size() ||
      !nome.starts_with(PREFISSO_ELENCO) || !nome.ends_with(SUFFISSO_ELENCO))
    return std::nullopt;
  auto sabato = leggi_data(std::string_view(nome).substr(PREFISSO_ELENCO.size(), 10));
  if (!sabato) return std::nullopt;
  auto contenuto = leggi_json(voce.path());
  if (!contenuto) return std::nullopt;
  return ElencoSabato{*sabato, std::move(*contenuto)};
}

std::vector<ElencoSabato> leggi_elenchi_pubblica(const fs::path& cartella) {
  std::vector<ElencoSabato> elenchi;
  std::error_code ec;
  fs::directory_iterator it(cartella, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (auto e = leggi_elenco_pubblica(*it)) elenchi.push_back(std::move(*e));
  }
  std::stable_sort(elenchi.begin(), elenchi.end(),
                   [](const ElencoSabato& a, const ElencoSabato& b) { return a.sabato < b.sabato; });
  return elenchi;
}

PianoPubblicazioni piano_pubblicazioni(const FontiPiano& f) {
  PianoPubblicazioni piano;
  static const std::vector<nlohmann::json> nessuno;
  if (!f.libri) piano.mancanti.emplace_back(MANCA_ELENCO_LIBRI);
  if (!f.piano) piano.mancanti.emplace_back(MANCA_PIANO);
  const auto& libri_json = f.libri ? *f.libri : nessuno;
  const auto& piano_json = f.piano ? *f.piano : nessuno;

  // Every field is read once; the maps point into these two vectors.
  std::vector<LibroServer> libri;
  libri.reserve(libri_json.size());
  for (const auto& e : libri_json) {
    libri.push_back({campo_vista(e, "codice"), campo_vista(e, "titolo"), campo_vista(e, "marchio"),
                     campo_vista(e, "azienda"), campo_vista(e, "formato"), campo_vista(e, "stato"),
                     campo_vista(e, "data_prevista")});
  }
  std::vector<VocePiano> voci;
  voci.reserve(piano_json.size());
  for (const auto& e : piano_json) {
    voci.push_back({campo_vista(e, "id"), campo_vista(e, "title"), campo_vista(e, "brand"),
                    campo_vista(e, "format"), campo_vista(e, "date"), campo_vista(e, "status")});
  }

  std::unordered_map<std::string_view, const LibroServer*> libri_per_codice;
  std::unordered_map<std::string_view, std::string_view> aziende_per_marchio;
  libri_per_codice.reserve(libri.size());
  aziende_per_marchio.reserve(libri.size());
  for (const auto& l : libri) {
    libri_per_codice[l.codice] = &l;
    aziende_per_marchio[l.marchio] = l.azienda;
  }
  std::unordered_map<std::string_view, const VocePiano*> piano_per_id;
  piano_per_id.reserve(voci.size());
  for (const auto& v : voci) piano_per_id[v.id] = &v;

  const Data n = prossima_domenica(f.oggi, f.secondi);
  std::unordered_set<std::string_view> visti;
  std::optional<Data> ultima_domenica_confermata;

  // Before Sunday `s` at `limite` seconds of the day.
  auto prima_di = [&f](Data s, std::int32_t limite) {
    return f.oggi < s || (f.oggi == s && f.secondi < limite);
  };
  const bool pubblicazione_in_corso =
      f.in_corso && std::string_view(*f.in_corso).starts_with(TESTO_PUBBLICAZIONE);

  for (const auto& elenco : f.elenchi) {
    const Data s = piu_giorni(elenco.sabato, 1);
    if (!ultima_domenica_confermata || s > *ultima_domenica_confermata)
      ultima_domenica_confermata = s;
    const auto& c = elenco.contenuto;
    if (!c.is_object()) continue;
    auto libri_elenco = c.find("libri");
    if (libri_elenco == c.end() || !libri_elenco->is_array()) continue;
    const bool avviata = f.ultima_pubblicazione == scrivi_data(elenco.sabato);
    static const LibroServer nessun_libro;
    static const VocePiano nessuna_voce;
    for (const auto& e : *libri_elenco) {
      const std::string_view codice = campo_vista(e, "codice");
      const std::string_view azienda = campo_vista(e, "azienda");
      const std::string_view titolo_elenco = campo_vista(e, "titolo");
      auto l = libri_per_codice.find(codice);
      auto v = piano_per_id.find(codice);
      const LibroServer& libro = l != libri_per_codice.end() ? *l->second : nessun_libro;
      const VocePiano& voce = v != piano_per_id.end() ? *v->second : nessuna_voce;

      std::string stato;
      if (avviata) {
        if (f.in_corso && f.in_corso->size() == PREFISSO_IN_CORSO.size() + azienda.size() &&
            f.in_corso->starts_with(PREFISSO_IN_CORSO) && f.in_corso->ends_with(azienda))
          stato = "in_corso";
        else if (prima_di(s, ORE_01_30) || pubblicazione_in_corso)
          stato = "confermata";
        else
          stato = "non_partita";
      } else {
        stato = prima_di(s, ORE_08_00) ? "confermata" : "non_partita";
      }
      visti.insert(codice);
      piano.confermate.push_back(
          libro_piano(std::string(codice), primo_non_vuoto({libro.titolo, voce.title, titolo_elenco}),
                      primo_non_vuoto({libro.marchio, voce.brand}), azienda,
                      primo_non_vuoto({libro.formato, voce.format}), s, std::move(stato)));
    }
  }

  std::map<Chiave, LibroPiano> preparazione;
  for (const auto& l : libri) {
    if (l.stato != "pronta" && l.stato != "in_produzione" && l.stato != "approvata") continue;
    if (visti.contains(l.codice)) continue;
    if (auto v = piano_per_id.find(l.codice); v != piano_per_id.end() && v->second->status == "live")
      continue;
    std::optional<Data> giorno;
    if (auto d = leggi_data(l.data_prevista)) {
      Data domenica = prima_domenica(*d);
      if (domenica >= n && (!ultima_domenica_confermata || domenica > *ultima_domenica_confermata))
        giorno = domenica;
    }
    visti.insert(l.codice);
    preparazione.emplace(chiave_di(giorno, l.codice),
                         libro_piano(std::string(l.codice), std::string(l.titolo), l.marchio,
                                     l.azienda, std::string(l.formato), giorno,
                                     std::string(l.stato)));
  }

  std::map<Chiave, LibroPiano> idee;
  const Data limite_idee = piu_giorni(n, GIORNI_IDEE);
  for (const auto& v : voci) {
    if (auto l = libri_per_codice.find(v.id);
        l != libri_per_codice.end() && l->second->stato != "proposta")
      continue;
    auto d = leggi_data(v.date);
    if (!d) continue;
    Data giorno = prima_domenica(*d);
    if (v.status == "live" || visti.contains(v.id)) continue;
    if (giorno < n || giorno > limite_idee ||
        (ultima_domenica_confermata && giorno <= *ultima_domenica_confermata))
      continue;
    auto azienda = aziende_per_marchio.find(v.brand);
    idee.insert_or_assign(
        chiave_di(giorno, v.id),
        libro_piano(std::string(v.id), std::string(v.title), v.brand,
                    azienda != aziende_per_marchio.end() ? azienda->second : std::string_view(),
                    std::string(v.format), giorno, "idea"));
  }

  piano.preparazione = valori(preparazione);
  piano.idee = valori(idee);
  return piano;
}

nlohmann::json in_json(const LibroPiano& l) {
  nlohmann::json j = nlohmann::json::object();
  j["azienda"] = l.azienda;
  j["codice"] = l.codice;
  j["formato"] = l.formato;
  j["giorno"] = l.giorno ? nlohmann::json(*l.giorno) : nlohmann::json(nullptr);
  j["marchio"] = l.marchio;
  j["ora"] = l.ora ? nlohmann::json(*l.ora) : nlohmann::json(nullptr);
  j["stato"] = l.stato;
  j["titolo"] = l.titolo;
  return j;
}

nlohmann::json in_json(const PianoPubblicazioni& p) {
  auto gruppo = [](const std::vector<LibroPiano>& libri) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& l : libri) a.push_back(in_json(l));
    return a;
  };
  nlohmann::json j = nlohmann::json::object();
  j["confermate"] = gruppo(p.confermate);
  j["idee"] = gruppo(p.idee);
  j["mancanti"] = p.mancanti;
  j["preparazione"] = gruppo(p.preparazione);
  return j;
}

}  // namespace velarco
