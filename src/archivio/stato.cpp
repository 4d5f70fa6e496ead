#include "archivio/stato.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

#include "archivio/avvisi.h"
#include "archivio/decodifica.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

namespace fs = std::filesystem;
using decodifica::Json;
using decodifica::metti;
namespace d = decodifica;

BloccoStato BLOCCO_STATO;

namespace {

constexpr std::string_view FILE_STATO = "velarco.json";
constexpr std::string_view FILE_NUOVO = "velarco.nuovo";
constexpr std::string_view FILE_VECCHIO = "stato.json";
constexpr std::string_view FILE_BLOCCO = "velarco.blocco";

// The bytes of the velarco.json that the last carica_stato could not read; guarded by
// BLOCCO_STATO.
std::optional<std::string> illeggibile;

// Keeps `dati` beside the state file: the first velarco.illeggibile[-N].json that is free or
// holds these very bytes, never one that holds others. Its path, or none when it cannot.
std::optional<fs::path> conserva_illeggibile(const fs::path& cartella, const std::string& dati) {
  for (int n = 1; n < 1000; ++n) {
    std::string nome = "velarco.illeggibile";
    if (n > 1) {
      nome += '-';
      nome += std::to_string(n);
    }
    const fs::path copia = cartella / (nome + ".json");
    std::error_code ec;
    // The name itself, a link included, is what counts as taken.
    const auto tipo = fs::symlink_status(copia, ec).type();
    if (tipo == fs::file_type::not_found) {
      // Whole under a temporary name first, so that a copy is never seen half-written.
      const fs::path temporanea = cartella / (nome + ".nuovo");
      if (!piattaforma::sostituisci_file(copia, temporanea, dati)) return std::nullopt;
      return copia;
    }
    if (ec) return std::nullopt;
    if (auto c = piattaforma::leggi_file_regolare(copia, dati.size()); c && *c == dati)
      return copia;
  }
  return std::nullopt;
}

template <typename R>
std::expected<std::vector<R>, std::string> lista_di(
    const Json& v, std::expected<R, std::string> (*decodifica_elemento)(const Json&)) {
  if (!v.is_array()) return d::tipo_errato(v, "a list");
  std::vector<R> lista;
  lista.reserve(v.size());
  for (const Json& e : v) {
    auto r = decodifica_elemento(e);
    if (!r) return std::unexpected("element " + std::to_string(lista.size()) + ": " + r.error());
    lista.push_back(std::move(*r));
  }
  return lista;
}

template <typename R>
Json json_di(const std::vector<R>& lista) {
  Json a = Json::array();
  for (const R& r : lista) a.push_back(in_json(r));
  return a;
}

// "ultimo_id" of the earlier version's state file, when it is a 64-bit signed integer.
std::int64_t ultimo_id_vecchio(const fs::path& cartella) {
  auto testo = piattaforma::leggi_file(cartella / FILE_VECCHIO);
  if (!testo) return 0;
  auto v = leggi_json_testo(*testo);
  if (!v || !v->is_object()) return 0;
  auto it = v->find("ultimo_id");
  if (it == v->end()) return 0;
  // Integers without a minus sign arrive unsigned; numbers with a fraction or an exponent,
  // and integers too large for 64 bits, arrive as floats.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

}  // namespace

void BloccoStato::lock() {
  mutex_.lock();
  // The data folder is not created by a read: while it is missing there is nothing to guard
  // yet, and salva_stato takes the file lock once it has made the folder.
  std::error_code ec;
  const fs::path cartella = cartella_dati();
  if (cartella.empty() || fs::is_directory(cartella, ec)) {
    if (auto b = piattaforma::BloccoFile::prendi(cartella / FILE_BLOCCO)) file_ = std::move(*b);
  }
}

void BloccoStato::unlock() {
  file_.reset();
  mutex_.unlock();
}

bool BloccoStato::assicura_file() {
  if (file_) return true;
  auto b = piattaforma::BloccoFile::prendi(cartella_dati() / FILE_BLOCCO);
  if (!b) return false;
  file_ = std::move(*b);
  return true;
}

fs::path cartella_dati() {
  if (auto valore = piattaforma::variabile("VELARCO_DATI")) return piattaforma::percorso(*valore);
  auto base = piattaforma::cartella_nota(piattaforma::CartellaNota::DatiLocali);
  if (!base) return fs::path("Ferrodin") / "Velarco";
  return *base / "Ferrodin" / "Velarco";
}

std::expected<Stato, std::string> decodifica_stato(std::string_view testo) {
  auto valore = leggi_json_rigoroso(testo);
  if (!valore) return std::unexpected(std::move(valore.error()));
  if (!valore->is_object()) return d::tipo_errato(*valore, "struct Stato");

  static constexpr std::array<std::string_view, 8> chiavi = {"ultimoId",
                                                             "codaMail",
                                                             "inAttesa",
                                                             "attivita",
                                                             "ultimoGiornaliero",
                                                             "ultimoSabato",
                                                             "ultimaPubblicazione",
                                                             "impostazioni"};
  // Settings given explicitly: the default ones are asked of the system only when absent.
  Stato r{.ultimoId = 0,
          .codaMail = {},
          .inAttesa = {},
          .attivita = {},
          .ultimoGiornaliero = std::nullopt,
          .ultimoSabato = std::nullopt,
          .ultimaPubblicazione = std::nullopt,
          .impostazioni = Impostazioni{}};
  auto visti = d::campi(*valore, "Stato", chiavi, false, [&](std::size_t i, const Json& v) {
    switch (i) {
      case 0:
        return metti(r.ultimoId, d::intero<std::int64_t>(v));
      case 1:
        return metti(r.codaMail, lista_di(v, &decodifica_mail_in_coda));
      case 2:
        return metti(r.inAttesa, lista_di(v, &decodifica_attesa));
      case 3:
        return metti(r.attivita, lista_di(v, &decodifica_voce));
      case 4:
        return metti(r.ultimoGiornaliero, d::testo_o_null(v));
      case 5:
        return metti(r.ultimoSabato, d::testo_o_null(v));
      case 6:
        return metti(r.ultimaPubblicazione, d::testo_o_null(v));
      case 7:
        return metti(r.impostazioni, decodifica_impostazioni(v));
    }
    return std::expected<void, std::string>(std::unexpect, "internal error: no such field");
  });
  if (!visti) return std::unexpected(std::move(visti.error()));
  if (!(*visti & (1u << 7))) r.impostazioni = impostazioni_predefinite();
  return r;
}

Stato carica_stato() {
  const fs::path cartella = cartella_dati();
  illeggibile.reset();
  if (auto testo = piattaforma::leggi_file(cartella / FILE_STATO)) {
    if (auto stato = decodifica_stato(*testo)) return std::move(*stato);
    illeggibile = std::move(*testo);
  }
  // Missing or invalid: the defaults, with the earlier version's last mail id.
  Stato stato;
  stato.ultimoId = ultimo_id_vecchio(cartella);
  return stato;
}

Json in_json(const Stato& stato) {
  Json o = Json::object();
  o["ultimoId"] = stato.ultimoId;
  o["codaMail"] = json_di(stato.codaMail);
  o["inAttesa"] = json_di(stato.inAttesa);
  o["attivita"] = json_di(stato.attivita);
  o["ultimoGiornaliero"] = d::json_testo_o_null(stato.ultimoGiornaliero);
  o["ultimoSabato"] = d::json_testo_o_null(stato.ultimoSabato);
  o["ultimaPubblicazione"] = d::json_testo_o_null(stato.ultimaPubblicazione);
  o["impostazioni"] = in_json(stato.impostazioni);
  return o;
}

std::string serializza_stato(const Stato& stato) {
  // Texts are UTF-8 throughout; should one ever not be, writing it with U+FFFD in place of
  // the bad bytes beats losing the whole save.
  return in_json(stato).dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// The saves' outage: begun and ended only by salva_stato, under BLOCCO_STATO; read by any
// thread.
std::atomic<bool> in_guasto{false};

// The outage's folder and reason, whether the observer has heard of it, whether it has
// heard of its end, and the observer itself.
std::mutex blocco_annunci;
std::pair<fs::path, std::string> guasto_attuale;
bool guasto_detto = true;
bool ripresa_da_dire = false;
OsservatoreSalvataggi osservatore;

// Under BLOCCO_STATO, after each save.
void segna_salvataggio(const std::expected<void, std::string>& esito) {
  if (esito.has_value() == !in_guasto) return;
  std::lock_guard b(blocco_annunci);
  in_guasto = !esito.has_value();
  if (!esito) {
    guasto_attuale = {cartella_dati(), esito.error()};
    guasto_detto = false;
  } else {
    ripresa_da_dire = true;
  }
}

std::expected<void, std::string> scrivi_stato(const Stato& stato);

}  // namespace

void osserva_salvataggi(OsservatoreSalvataggi nuovo) {
  std::lock_guard b(blocco_annunci);
  osservatore = std::move(nuovo);
}

bool salvataggi_in_guasto() { return in_guasto; }

interno::AnnunciaSalvataggi::~AnnunciaSalvataggi() {
  std::optional<std::pair<fs::path, std::string>> guasto;
  bool ripresa = false;
  OsservatoreSalvataggi chi;
  {
    std::lock_guard b(blocco_annunci);
    // Without an observer yet (early in the start-up) the news waits for one.
    if (!osservatore.guasto && !osservatore.ripresa) return;
    if (in_guasto && !guasto_detto) {
      guasto = guasto_attuale;
      guasto_detto = true;
    }
    ripresa = std::exchange(ripresa_da_dire, false);
    if (!guasto && !ripresa) return;
    chi = osservatore;
  }
  if (guasto && chi.guasto) chi.guasto(guasto->first, guasto->second);
  if (ripresa && chi.ripresa) chi.ripresa();
}

bool salva_stato(const Stato& stato) {
  auto esito = scrivi_stato(stato);
  segna_salvataggio(esito);
  return esito.has_value();
}

namespace {

std::expected<void, std::string> scrivi_stato(const Stato& stato) {
  const fs::path cartella = cartella_dati();
  // An empty path is the working folder, which exists already.
  std::error_code ec;
  const bool c_era = cartella.empty() || fs::is_directory(cartella, ec);
  std::expected<void, std::string> creata;
  if (!cartella.empty()) creata = piattaforma::crea_cartelle(cartella);
  const fs::path file = cartella / FILE_STATO;
  if (!BLOCCO_STATO.assicura_file() && !c_era)
    return std::unexpected(creata ? std::string("il blocco del file di stato non si prende")
                                  : creata.error());
  if (!c_era) {
    // The folder was made just now, so no other process was kept out while we loaded: one
    // that wrote a state meanwhile keeps it, and this change is the one that is lost.
    if (fs::exists(file, ec) || ec)
      return std::unexpected(std::string("un altro processo ha scritto lo stato"));
  }

  std::optional<Stato> con_avviso;
  if (illeggibile) {
    // Still the bytes that did not read: keep them before they are replaced.
    auto ora = piattaforma::leggi_file(file);
    if (ora && *ora == *illeggibile) {
      auto copia = conserva_illeggibile(cartella, *illeggibile);
      if (!copia)
        return std::unexpected(std::string("il file di stato illeggibile non si può conservare"));
      con_avviso = stato;
      auto& righe = con_avviso->attivita;
      righe.insert(righe.begin(), Voce{piattaforma::adesso_ms(), "errore",
                                       std::string(TESTO_STATO_ILLEGGIBILE) +
                                           piattaforma::testo_percorso(*copia)});
      if (righe.size() > MASSIMO_ATTIVITA)
        righe.erase(righe.begin() + MASSIMO_ATTIVITA, righe.end());
    }
  }

  const std::string dati = serializza_stato(con_avviso ? *con_avviso : stato);
  const fs::path nuovo = cartella / FILE_NUOVO;
  if (auto r = piattaforma::sostituisci_file(file, nuovo, dati); !r)
    return std::unexpected(r.error());
  illeggibile.reset();
  return {};
}

}  // namespace

Stato leggi_stato() {
  std::lock_guard blocco(BLOCCO_STATO);
  return carica_stato();
}

void registra_attivita(std::string_view tipo, std::string_view testo) {
  // The time of the call, not of the moment the lock is free.
  Voce voce{piattaforma::adesso_ms(), std::string(tipo), std::string(testo)};
  modifica_stato([&](Stato& stato) {
    stato.attivita.insert(stato.attivita.begin(), std::move(voce));
    if (stato.attivita.size() > MASSIMO_ATTIVITA) {
      stato.attivita.erase(stato.attivita.begin() + MASSIMO_ATTIVITA, stato.attivita.end());
    }
  });
}

void aggiungi_attesa(Contesto& app, std::string_view id, std::string_view titolo,
                     std::string_view sessione) {
  Attesa attesa{std::string(id), std::string(titolo), std::string(sessione),
                piattaforma::adesso_ms()};
  modifica_stato([&](Stato& stato) {
    std::erase_if(stato.inAttesa, [&](const Attesa& a) { return a.id == attesa.id; });
    stato.inAttesa.insert(stato.inAttesa.begin(), std::move(attesa));
  });
  // The refresh reads the state itself: only once the lock is free.
  aggiorna_interfaccia(app);
}

fs::path cartella_progetti() { return piattaforma::percorso(leggi_stato().impostazioni.cartella); }

std::expected<std::string, std::string> testo_json_esatto(const nlohmann::json& valore,
                                                          int rientro) {
  try {
    return valore.dump(rientro);
  } catch (const nlohmann::json::type_error&) {
    // The one thing dump refuses: a text that is not valid UTF-8.
    return std::unexpected(std::string(TESTO_NON_UTF8));
  }
}

std::optional<nlohmann::json> leggi_json(const fs::path& file) {
  auto testo = piattaforma::leggi_file(file);
  if (!testo) return std::nullopt;
  auto valore = leggi_json_testo(*testo);
  if (!valore) return std::nullopt;
  return std::move(*valore);
}

}  // namespace velarco
