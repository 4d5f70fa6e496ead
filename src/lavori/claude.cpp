#include "lavori/claude.h"

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "archivio/testo.h"

namespace velarco {

namespace fs = std::filesystem;
namespace pf = piattaforma;

namespace {

#ifdef _WIN32
constexpr const char* NOME_CLAUDE = "claude.exe";
#else
constexpr const char* NOME_CLAUDE = "claude";
#endif

constexpr const char* VARIABILE_TOKEN = "CLAUDE_CODE_OAUTH_TOKEN";

constexpr std::array<std::string_view, 3> FRASI_AUTENTICAZIONE = {
    "authentication_error", "Failed to authenticate", "Claude in Chrome is not available"};

std::string strumenti_permessi(Modo modo) {
  std::string s =
      "Read Glob Grep Edit Write ToolSearch Bash(python -X utf8 orlide/build.py) "
      "Bash(python -X utf8 orlide/deploy.py)";
  if (modo == Modo::Chrome) s += " mcp__claude-in-chrome";
  if (modo == Modo::Navisca) s += " mcp__navisca";
  return s;
}

// Labels name files in sessioni and carry words from outside files (an account's `file`
// from profili.json): one that could leave the folder or name a device is refused.
bool etichetta_sicura(std::string_view etichetta) {
  if (etichetta.empty() || etichetta == "." || etichetta == "..") return false;
  for (unsigned char c : etichetta) {
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
        c == '<' || c == '>' || c == '|')
      return false;
  }
  return true;
}

const std::string PREFISSO_AVVIO = "Claude non si avvia: ";

// The working folder named when it is not there (an empty path is the caller's own).
std::optional<std::string> cartella_mancante(const fs::path& cartella) {
  if (cartella.empty()) return std::nullopt;
  std::error_code ec;
  const auto stato = fs::status(cartella, ec);
  if (fs::is_directory(stato)) return std::nullopt;
  const std::string nome = pf::testo_percorso(cartella);
  if (stato.type() == fs::file_type::not_found) return "manca la cartella del progetto " + nome;
  if (fs::exists(stato)) return "la cartella del progetto " + nome + " non è una cartella";
  return "la cartella del progetto " + nome + " non si raggiunge (" + pf::testo_errore(ec) + ")";
}

// The bridge's configuration for this run; whatever stops it from being written (a path the
// JSON text cannot carry included) is this run's failed start.
std::expected<fs::path, std::string> config_mcp(const fs::path& sessioni) {
  auto mcp = scrivi_config_mcp(sessioni);
  if (!mcp) return std::unexpected("configurazione del bridge non scritta (" + mcp.error() + ")");
  return mcp;
}

}  // namespace

std::expected<bool, std::string> avvia_claude(const fs::path& cartella, std::string_view sessione,
                                              std::string_view etichetta, std::string_view prompt,
                                              Modo modo, const DopoAvvio& dopo_avvio) {
  if (!etichetta_sicura(etichetta))
    return std::unexpected("etichetta non valida per un file: «" + std::string(etichetta) + "»");
  const fs::path sessioni = cartella_dati() / "sessioni";
  if (auto r = pf::crea_cartelle(sessioni); !r) return std::unexpected(r.error());

  const fs::path file_uscita = sessioni / pf::percorso(std::string(etichetta) + ".json");
  auto creata = pf::FileUscita::crea(file_uscita);
  if (!creata) return std::unexpected(creata.error());
  std::optional<pf::FileUscita> uscita(std::move(*creata));

  // -p is only the print switch; the prompt is a positional argument and goes last, after
  // "--", so that one beginning with "-" (front matter, a list) is never read as an option.
  std::vector<std::string> argomenti = {"-p"};
  argomenti.push_back(modo == Modo::Chrome ? "--chrome" : "--no-chrome");
  argomenti.insert(argomenti.end(), {"--permission-mode", "auto"});
  argomenti.insert(argomenti.end(), {"--allowedTools", strumenti_permessi(modo)});
  argomenti.insert(argomenti.end(), {"--session-id", std::string(sessione)});
  argomenti.insert(argomenti.end(), {"--output-format", "json"});
  argomenti.insert(argomenti.end(), {"-n", "Velarco · " + std::string(etichetta)});
  argomenti.insert(argomenti.end(), {"--add-dir", pf::testo_percorso(sessioni)});
  if (modo == Modo::Navisca) {
    auto mcp = config_mcp(sessioni);
    if (!mcp) return std::unexpected(PREFISSO_AVVIO + mcp.error());
    argomenti.insert(argomenti.end(),
                     {"--mcp-config", pf::testo_percorso(*mcp), "--strict-mcp-config"});
  }
  argomenti.insert(argomenti.end(), {"--", std::string(prompt)});

  pf::ComandoFiglio comando;
  comando.programma = percorso_claude();
  comando.argomenti = std::move(argomenti);
  comando.cartella = cartella;
  // The token travels only in the environment, and never to a Chrome run. One inherited from
  // Velarco's own environment never reaches a run: only the stored token counts.
  comando.senza = {std::string(VARIABILE_TOKEN)};
  if (modo != Modo::Chrome) {
    if (auto token = token_claude()) comando.variabile.emplace(VARIABILE_TOKEN, *token);
  }

  // The system would say only "No such file or directory", as for a missing program.
  if (auto manca = cartella_mancante(cartella)) return std::unexpected(PREFISSO_AVVIO + *manca);

  auto figlio = pf::avvia_processo(comando, *uscita);
  // The child holds its own handles now; ours would only keep the file locked on Windows.
  uscita.reset();
  if (!figlio) return std::unexpected(PREFISSO_AVVIO + figlio.error());
  if (dopo_avvio) dopo_avvio(figlio->pid());

  auto codice = figlio->attendi();
  if (!codice) return std::unexpected(PREFISSO_AVVIO + codice.error());

  std::string testo;
  if (auto letto = pf::leggi_file(file_uscita); letto && utf8_valido(*letto))
    testo = std::move(*letto);
  for (auto frase : FRASI_AUTENTICAZIONE) {
    if (testo.find(frase) != std::string::npos) {
      return std::unexpected(std::string(modo == Modo::Chrome ? ERRORE_AUTENTICAZIONE_CHROME
                                                              : ERRORE_AUTENTICAZIONE_TOKEN));
    }
  }
  return *codice == 0;
}

fs::path percorso_claude() {
  if (pf::variabile("VELARCO_DATI")) {
    if (auto c = pf::variabile("VELARCO_CLAUDE")) return pf::percorso(*c);
  }
  fs::path profilo = pf::cartella_nota(pf::CartellaNota::Profilo).value_or(fs::path());
  fs::path installato = profilo / ".local" / "bin" / NOME_CLAUDE;
  std::error_code ec;
  if (fs::exists(installato, ec)) return installato;
  return "claude";
}

std::expected<fs::path, std::string> scrivi_config_mcp(const fs::path& cartella) {
  fs::path scrivania = pf::cartella_nota(pf::CartellaNota::Scrivania).value_or(fs::path());
  fs::path adattatore = scrivania / "App" / "navisca" / "bridge" / "mcp.mjs";
  nlohmann::json navisca = {
      {"args", nlohmann::json::array({pf::testo_percorso(adattatore)})},
      {"command", "node"},
      {"env", {{"BRIDGE_URL", "http://127.0.0.1:8799"}}},
  };
  nlohmann::json config;
  config["mcpServers"]["navisca"] = std::move(navisca);
  // A changed path would start no adapter: a Desktop whose name is not UTF-8 is an error.
  auto testo = testo_json_esatto(config, 2);
  if (!testo)
    return std::unexpected(
        "mcp-navisca.json: il percorso della Scrivania non è un testo UTF-8 valido");
  fs::path file = cartella / "mcp-navisca.json";
  if (auto r = pf::sostituisci_file(file, cartella / "mcp-navisca.nuovo", *testo); !r)
    return std::unexpected(r.error());
  return file;
}

std::optional<Processo> processo_vivo(std::uint32_t pid) {
  auto p = pf::processo_vivo(pid);
  if (!p) return std::nullopt;
  return Processo{p->pid, p->avvio};
}

}  // namespace velarco
