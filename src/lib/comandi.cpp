#include "lib/comandi.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "archivio/app.h"
#include "archivio/avvisi.h"
#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "archivio/testo.h"
#include "lavori/claude.h"
#include "lavori/mail.h"
#include "lib/stato_app.h"
#include "piattaforma/apertura.h"
#include "pubblicazioni/pubblicazioni.h"

namespace velarco {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using nlohmann::json;
using Risposta = std::expected<json, std::string>;

namespace {

constexpr std::string_view SITO = VELARCO_SITO;
// Far above any path or key the page can mean, far below what would hurt.
constexpr std::size_t MASSIMO_TESTO = 65536;

// Every text inside an argument must be valid UTF-8 of a sane length.
std::optional<std::string> difetto_testi(const json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > MASSIMO_TESTO) return "è troppo lungo";
    if (!utf8_valido(s)) return "non è un testo UTF-8 valido";
  } else if (v.is_structured()) {
    for (const auto& [k, e] : v.items()) {
      if (k.size() > MASSIMO_TESTO || !utf8_valido(k)) return "ha un nome di campo non valido";
      if (auto d = difetto_testi(e)) return d;
    }
  }
  return std::nullopt;
}

// The named arguments of one call, with errors that name the command and the argument.
class Argomenti {
 public:
  Argomenti(std::string_view comando, const json& valori) : comando_(comando), valori_(valori) {}

  std::expected<const json*, std::string> valore(const char* nome, json::value_t tipo,
                                                 std::string_view descrizione) const {
    const json* v = nullptr;
    if (valori_.is_object()) {
      if (auto it = valori_.find(nome); it != valori_.end()) v = &*it;
    }
    if (!v) return std::unexpected(errore(nome, "manca"));
    if (v->type() != tipo)
      return std::unexpected(errore(nome, "deve essere " + std::string(descrizione)));
    if (auto d = difetto_testi(*v)) return std::unexpected(errore(nome, *d));
    return v;
  }

  std::expected<std::string, std::string> testo(const char* nome) const {
    auto v = valore(nome, json::value_t::string, "un testo");
    if (!v) return std::unexpected(v.error());
    return (*v)->get<std::string>();
  }

  std::string errore(const char* nome, std::string_view difetto) const {
    return comando_ + ": l'argomento «" + nome + "» " + std::string(difetto);
  }

 private:
  std::string comando_;
  const json& valori_;
};

std::string oggi_testo(Orologio& orologio) { return scrivi_data(orologio.ora_locale().data); }

Risposta info() { return testo_info(); }

Risposta apri(const Argomenti& a) {
  auto cosa = a.testo("cosa");
  if (!cosa) return std::unexpected(cosa.error());
  apri_pagina(*cosa);
  return nullptr;
}

Risposta imposta(Contesto& ctx, const Argomenti& a) {
  auto valore = a.valore("impostazioni", json::value_t::object, "un oggetto");
  if (!valore) return std::unexpected(valore.error());
  auto nuove = decodifica_impostazioni(nlohmann::ordered_json(**valore));
  if (!nuove) return std::unexpected(a.errore("impostazioni", "non è valido: " + nuove.error()));

  // The calendar starts the daily check only before 20:00: a later time would never run.
  auto giornaliera = leggi_orario(nuove->oraGiornaliera);
  if (!giornaliera || *giornaliera >= FINE_GIORNALIERO)
    return std::unexpected("orario non valido: " + nuove->oraGiornaliera);
  if (!leggi_orario(nuove->oraSabato)) return std::unexpected("orario non valido: " + nuove->oraSabato);
  std::error_code ec;
  // A NUL would cut the path short for the check and still be stored whole. A relative
  // folder would mean another folder whenever the program starts from elsewhere.
  const fs::path cartella = pf::percorso(nuove->cartella);
  if (nuove->cartella.empty() || nuove->cartella.find('\0') != std::string::npos ||
      !cartella.is_absolute() || !fs::is_directory(cartella, ec))
    return std::unexpected("la cartella dei progetti non esiste");

  (void)pf::imposta_avvio_automatico(nuove->avvioAutomatico);
  modifica_stato([&](Stato& s) { s.impostazioni = *nuove; });
  aggiorna_interfaccia(ctx);
  return nullptr;
}

bool chiave_valida(std::string_view chiave) {
  return chiave.size() >= 32 && std::all_of(chiave.begin(), chiave.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

Risposta imposta_chiave(Contesto& ctx, const Argomenti& a) {
  auto chiave = a.testo("chiave");
  if (!chiave) return std::unexpected(chiave.error());
  std::string rifilata = rifila(*chiave);
  if (!chiave_valida(rifilata)) return std::unexpected(std::string("chiave non valida"));
  if (auto salvata = salva_chiave(rifilata); !salvata) return std::unexpected(salvata.error());
  ctx.app.modifica_problema_posta([](ProblemaPosta& p) { p.testo.reset(); });
  aggiorna_interfaccia(ctx);
  return nullptr;
}

bool sessione_valida(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

Risposta rispondi(const Argomenti& a) {
  auto id = a.testo("id");
  if (!id) return std::unexpected(id.error());
  Stato stato = leggi_stato();
  auto it = std::find_if(stato.inAttesa.begin(), stato.inAttesa.end(),
                         [&](const Attesa& x) { return x.id == *id; });
  if (it == stato.inAttesa.end()) return std::unexpected(std::string("non trovata"));
  if (!sessione_valida(it->sessione)) return std::unexpected(std::string("sessione non valida"));
  auto aperta = apri_console(pf::percorso(stato.impostazioni.cartella),
                             comando_rispondi(percorso_claude(), it->sessione));
  if (!aperta) return std::unexpected(aperta.error());
  return nullptr;
}

Risposta segna_fatta(Contesto& ctx, const Argomenti& a) {
  auto id = a.testo("id");
  if (!id) return std::unexpected(id.error());
  std::size_t tolte = modifica_stato([&](Stato& s) {
    return std::erase_if(s.inAttesa, [&](const Attesa& x) { return x.id == *id; });
  });
  if (tolte > 0) {
    registra_attivita(TipoVoce::Ok, "Segnata come fatta: " + *id);
    if (auto mail = id_mail_di(*id)) {
      if (auto chiave = leggi_chiave()) {
        // Reported on the side: nobody waits for it, looks at it or tries it again.
        std::thread(segnala_gestita, std::move(*chiave), *mail).detach();
      }
    }
  }
  aggiorna_interfaccia(ctx);
  return nullptr;
}

Risposta controllo_ora(Contesto& ctx) {
  const std::string oggi = oggi_testo(ctx.orologio);
  // The guard goes to the file before the job is sent, so the calendar does not repeat it.
  modifica_stato([&](Stato& s) { s.ultimoGiornaliero = oggi; });
  (void)ctx.app.invia_lavoro(Lavoro::Giornaliero{});
  registra_attivita(TipoVoce::Info, "Controllo giornaliero chiesto a mano");
  aggiorna_interfaccia(ctx);
  return nullptr;
}

Risposta apri_cartella_dati() {
  (void)pf::avvia_staccato(pf::comando_apri_cartella(cartella_dati()));
  return nullptr;
}

std::string nome_mostrabile(std::string_view nome) {
  if (nome.size() > 80 || !utf8_valido(nome)) return "(nome non valido)";
  std::string r;
  for (char c : nome) r += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return r;
}

}  // namespace

std::expected<json, std::string> gestore_comandi(Contesto& app, std::string_view nome,
                                                const json& argomenti) {
  if (!argomenti.is_object() && !argomenti.is_null())
    return std::unexpected(nome_mostrabile(nome) + ": gli argomenti devono essere un oggetto");
  const Argomenti a(nome, argomenti);
  if (nome == "info") return info();
  if (nome == "apri") return apri(a);
  if (nome == "imposta") return imposta(app, a);
  if (nome == "imposta_chiave") return imposta_chiave(app, a);
  if (nome == "rispondi") return rispondi(a);
  if (nome == "segna_fatta") return segna_fatta(app, a);
  if (nome == "controllo_ora") return controllo_ora(app);
  if (nome == "apri_cartella_dati") return apri_cartella_dati();
  if (nome == "stato_app") return in_json(stato_app(app.app, app.orologio));
  return std::unexpected("comando sconosciuto: " + nome_mostrabile(nome));
}

std::optional<std::string> indirizzo_pagina(std::string_view cosa) {
  if (cosa == "kdp") return std::string(SITO) + "/";
  if (cosa == "posta") return std::string(SITO) + "/posta/";
  return std::nullopt;
}

void apri_pagina(std::string_view cosa) {
  if (auto indirizzo = indirizzo_pagina(cosa))
    (void)pf::avvia_staccato(pf::comando_apri_indirizzo(*indirizzo));
}

// The C++ library the program is built with: MSVC's own in the shipped Windows build,
// GCC's in the Linux and MinGW builds.
#ifdef _MSC_VER
#define CHRONO_DI_QUESTA_BUILD \
  "C++ <chrono> della libreria standard di Microsoft Visual C++ (Apache 2.0 con LLVM Exception)"
#else
#define CHRONO_DI_QUESTA_BUILD "C++ <chrono> di libstdc++ (GPL 3 con GCC Runtime Library Exception)"
#endif

std::string testo_info() {
  return "Velarco " VELARCO_VERSIONE "\n"
         "Il velarco della casa editrice KDP di Ferrodin: sveglia Claude quando arriva "
         "un'email Amazon e tiene il calendario.\n"
#ifdef _WIN32
         "Componenti: wxWidgets (wxWindows Library Licence) con il runtime Microsoft Edge "
         "WebView2 (licenza Microsoft), WinHTTP di Windows, nlohmann/json (MIT), " CHRONO_DI_QUESTA_BUILD
         ", UuidCreate di Windows; Claude Code di Anthropic (termini commerciali di Anthropic)";
#else
         "Componenti: wxWidgets (wxWindows Library Licence) con WebKitGTK (LGPL 2.1), libcurl "
         "(licenza curl), nlohmann/json (MIT), " CHRONO_DI_QUESTA_BUILD ", libuuid (BSD "
         "3-Clause), libsecret (LGPL 2.1), libsodium (ISC); Claude Code di Anthropic (termini "
         "commerciali di Anthropic)";
#endif
}

std::string comando_rispondi(const fs::path& claude, std::string_view sessione,
                             pf::Interprete interprete) {
  using CC = pf::ComandoConsole;
  return CC(interprete).esegui(claude, {CC::parola("--resume"), CC::parola(sessione)}).testo();
}

std::optional<std::int64_t> id_mail_di(std::string_view id) {
  constexpr std::string_view PREFISSO = "mail-";
  if (!id.starts_with(PREFISSO)) return std::nullopt;
  std::string_view n = id.substr(PREFISSO.size());
  // from_chars takes a "-" but not a "+"; a "+" must be followed by a digit.
  if (n.starts_with('+')) {
    n.remove_prefix(1);
    if (n.empty() || n.front() < '0' || n.front() > '9') return std::nullopt;
  }
  std::int64_t valore = 0;
  auto [fine, errore] = std::from_chars(n.data(), n.data() + n.size(), valore);
  if (errore != std::errc() || fine != n.data() + n.size()) return std::nullopt;
  return valore;
}

}  // namespace velarco
