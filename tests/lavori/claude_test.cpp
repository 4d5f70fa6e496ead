// Windowless Claude runs against the fake Claude: arguments, environment, files, outcomes.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archivio/stato.h"
#include "archivio/testo.h"
#include "lavori/claude.h"
#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

#ifndef _WIN32
#include <cerrno>
#endif

namespace velarco {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using prova::VariabileTemporanea;
using testing::HasSubstr;

constexpr const char* SESSIONE = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string STRUMENTI_BASE =
    "Read Glob Grep Edit Write ToolSearch Bash(python -X utf8 orlide/build.py) "
    "Bash(python -X utf8 orlide/deploy.py)";

// A data folder with a blank in its name, the fake Claude, and the user's folders pointed
// into the test where the system allows it (HOME and XDG here; not on Windows).
class AvviaClaude : public prova::ConDatiTemporanei {
 protected:
  AvviaClaude() { fs::create_directories(progetto); }

  fs::path sessioni() const { return dati_ / "sessioni"; }

  std::vector<nlohmann::json> registro() const {
    std::vector<nlohmann::json> r;
    std::string tutto = prova::leggi(file_registro);
    for (std::size_t i = 0, j; (j = tutto.find('\n', i)) != std::string::npos; i = j + 1)
      r.push_back(nlohmann::json::parse(tutto.substr(i, j - i)));
    return r;
  }

  void scenario(const nlohmann::json& s) const { prova::scrivi(file_scenario, s.dump()); }

  // Where the user's Desktop or profile really is, when the test could move it.
  std::optional<fs::path> nota_spostata(pf::CartellaNota quale) const {
    auto p = pf::cartella_nota(quale);
    if (!p) return std::nullopt;
    auto rel = fs::relative(*p, casa);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return p;
  }

  std::expected<bool, std::string> avvia(std::string_view etichetta, std::string_view prompt,
                                         Modo modo, const DopoAvvio& dopo = {}) {
    return avvia_claude(progetto, SESSIONE, etichetta, prompt, modo, dopo);
  }

  fs::path dati_ = radice() / pf::percorso("dati con spazi è");
  fs::path casa = radice() / "casa";
  fs::path progetto = radice() / pf::percorso("progetto è l'archivio");
  fs::path file_registro = radice() / "registro.jsonl";
  fs::path file_scenario = radice() / "scenario.json";
  VariabileTemporanea var_dati{"VELARCO_DATI", pf::testo_percorso(dati_)};
  prova::FintoClaude finto{file_registro, file_scenario};
#ifndef _WIN32
  VariabileTemporanea var_home{"HOME", pf::testo_percorso(casa)};
  VariabileTemporanea var_config{"XDG_CONFIG_HOME", pf::testo_percorso(casa / ".config")};
#endif
};

TEST_F(AvviaClaude, ArgomentiCartellaEFileNeiTreModi) {
  const std::string etichetta = "giornaliero-2025-01-02";
  const std::string esito = pf::testo_percorso(sessioni() / ("esito-" + etichetta + ".json"));
  const std::string prompt =
      "Controlla le vendite di «Zeta» e \"Alfa\".\n\n"
      "Alla fine scrivi l'esito in " +
      esito + " come JSON.\n\tC:\\cartella\\ 😀 'apici'\\";
  scenario({{"stdout", "{\"result\": \"fatto\"}\n"},
            {"stderr", "avviso\n"},
            {"esito", {{"stato", "ok"}, {"nota", "tutto bene"}}}});
  struct Caso {
    Modo modo;
    std::string chrome, strumenti;
  } casi[] = {
      {Modo::NessunBrowser, "--no-chrome", STRUMENTI_BASE},
      {Modo::Chrome, "--chrome", STRUMENTI_BASE + " mcp__claude-in-chrome"},
      {Modo::Navisca, "--no-chrome", STRUMENTI_BASE + " mcp__navisca"},
  };
  const fs::path mcp = sessioni() / "mcp-navisca.json";
  for (const auto& c : casi) {
    SCOPED_TRACE(static_cast<int>(c.modo));
    fs::remove(file_registro);
    fs::remove(pf::percorso(esito));
    auto r = avvia(etichetta, prompt, c.modo);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    std::vector<std::string> attesi = {"-p",
                                       c.chrome,
                                       "--permission-mode",
                                       "auto",
                                       "--allowedTools",
                                       c.strumenti,
                                       "--session-id",
                                       SESSIONE,
                                       "--output-format",
                                       "json",
                                       "-n",
                                       "Velarco · " + etichetta,
                                       "--add-dir",
                                       pf::testo_percorso(sessioni())};
    if (c.modo == Modo::Navisca) {
      attesi.insert(attesi.end(), {"--mcp-config", pf::testo_percorso(mcp), "--strict-mcp-config"});
    } else {
      EXPECT_FALSE(fs::exists(mcp));  // written only for a bridge run
    }
    // Every option first, then the prompt alone after "--".
    attesi.insert(attesi.end(), {"--", prompt});
    auto visto = registro();
    ASSERT_EQ(visto.size(), 1u);
    EXPECT_EQ(visto[0]["argomenti"].get<std::vector<std::string>>(), attesi);
    EXPECT_EQ(pf::percorso(visto[0]["cartella"].get<std::string>()), progetto);
    // stdout and stderr, one after the other, in the label's output file.
    std::string uscita = prova::leggi(sessioni() / (etichetta + ".json"));
    EXPECT_THAT(uscita, testing::StartsWith("{\"result\": \"fatto\"}"));
    EXPECT_THAT(uscita, HasSubstr("avviso"));
    // The fake found the outcome path in the prompt, blanks in the folder names and all.
    EXPECT_EQ(nlohmann::json::parse(prova::leggi(pf::percorso(esito)))["nota"], "tutto bene");
  }
}

// A prompt that opens like an option (front matter, a list, a switch) is still the prompt.
TEST_F(AvviaClaude, PromptCheIniziaConUnTrattino) {
  for (std::string prompt :
       {"---\ntitolo: x\n---\nScrivi in esito-t.json", "- uno\n- due", "--help", "-p", "--"}) {
    SCOPED_TRACE(prompt);
    fs::remove(file_registro);
    ASSERT_TRUE(avvia("t", prompt, Modo::Navisca));
    auto visto = registro();
    ASSERT_EQ(visto.size(), 1u);
    auto argomenti = visto[0]["argomenti"].get<std::vector<std::string>>();
    ASSERT_GE(argomenti.size(), 2u);
    EXPECT_EQ(argomenti.back(), prompt);
    EXPECT_EQ(argomenti[argomenti.size() - 2], "--");
    EXPECT_EQ(std::count(argomenti.begin(), argomenti.end() - 2, "--"), 0);
  }
}

TEST_F(AvviaClaude, CodiceDiUscitaEUscitaRiscritta) {
  prova::scrivi(sessioni() / "x.json", std::string(10000, 'v'));
  scenario({{"stdout", "breve"}, {"uscita", 3}});
  auto r = avvia("x", "p", Modo::NessunBrowser);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(prova::leggi(sessioni() / "x.json"), "breve");  // emptied before the start
}

TEST_F(AvviaClaude, IlChiamanteConosceIlProcessoPrimaDellAttesa) {
  scenario({{"attesa_ms", 800}});
  std::uint32_t pid = 0;
  std::optional<Processo> vivo;
  auto r = avvia("mail-42", "p", Modo::Navisca, [&](std::uint32_t p) {
    pid = p;
    vivo = processo_vivo(p);
  });
  ASSERT_TRUE(r) << r.error();
  auto visto = registro();
  ASSERT_EQ(visto.size(), 1u);
  EXPECT_EQ(visto[0]["pid"], pid);
  ASSERT_TRUE(vivo);
  EXPECT_EQ(vivo->pid, pid);
  EXPECT_FALSE(processo_vivo(pid));  // it has ended by now
}

TEST_F(AvviaClaude, FrasiDiAutenticazione) {
  const std::string token = std::string(ERRORE_AUTENTICAZIONE_TOKEN);
  const std::string chrome = std::string(ERRORE_AUTENTICAZIONE_CHROME);
  struct Caso {
    Modo modo;
    std::string stdout_, stderr_;
    int uscita;
    std::expected<bool, std::string> atteso;
  } casi[] = {
      {Modo::NessunBrowser, "Claude in Chrome is not available", "", 1, std::unexpected(token)},
      {Modo::Navisca, "", "x authentication_error y", 0, std::unexpected(token)},
      {Modo::Chrome, "Failed to authenticate", "", 0, std::unexpected(chrome)},
      {Modo::Chrome, "", "{\"type\":\"authentication_error\"}", 5, std::unexpected(chrome)},
      {Modo::NessunBrowser, "Authentication_error failed to authenticate", "", 0, true},
      // Not UTF-8: read as empty, so no phrase.
      {Modo::NessunBrowser, "authentication_error \xff\xfe", "", 0, true},
      {Modo::Chrome, "Failed to authenticate \xc3", "", 2, false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.stdout_ + c.stderr_);
    // The bytes as numbers, so that output that is not UTF-8 can be acted out too.
    scenario({{"stdout", std::vector<unsigned char>(c.stdout_.begin(), c.stdout_.end())},
              {"stderr", c.stderr_},
              {"uscita", c.uscita}});
    auto r = avvia("a", "p", c.modo);
    EXPECT_EQ(r, c.atteso);
  }
  EXPECT_THAT(token, HasSubstr("autenticato"));
  EXPECT_THAT(chrome, HasSubstr("autenticato"));
}

TEST_F(AvviaClaude, TokenSoloFuoriDaChrome) {
  // Without a stored token no run gets the variable, not even one Velarco itself inherited.
  VariabileTemporanea ereditato("CLAUDE_CODE_OAUTH_TOKEN", "sk-ant-ereditato");
  for (Modo m : {Modo::NessunBrowser, Modo::Chrome, Modo::Navisca}) {
    ASSERT_TRUE(avvia("t", "p", m));
  }
  for (const auto& v : registro()) EXPECT_EQ(v["token"], false);

  // A token: from the Desktop file where the test can move the Desktop, else claude.dat.
  if (auto scrivania = nota_spostata(pf::CartellaNota::Scrivania)) {
    prova::scrivi(*scrivania / "App" / "token claude velarco.txt", "token: sk-ant-prova-123\n");
  } else {
    auto protetto = pf::proteggi("sk-ant-prova-123");
    if (!protetto) GTEST_SKIP() << "no per-user protection here: " << protetto.error();
    prova::scrivi(dati_ / "claude.dat", *protetto);
  }
  fs::remove(file_registro);
  for (Modo m : {Modo::NessunBrowser, Modo::Chrome, Modo::Navisca}) {
    ASSERT_TRUE(avvia("t", "p", m));
  }
  auto visto = registro();
  ASSERT_EQ(visto.size(), 3u);
  EXPECT_EQ(visto[0]["token"], true);
  EXPECT_EQ(visto[1]["token"], false);
  EXPECT_EQ(visto[2]["token"], true);
}

TEST_F(AvviaClaude, ErroriPrimaEDuranteLAvvio) {
  // A NUL cannot be passed on a command line: nothing starts and the output stays empty.
  auto nul = avvia("n", std::string("a\0b", 3), Modo::NessunBrowser);
  EXPECT_EQ(nul,
            std::unexpected(std::string("Claude non si avvia: nul byte found in provided data")));
  EXPECT_TRUE(fs::exists(sessioni() / "n.json"));
  EXPECT_EQ(prova::leggi(sessioni() / "n.json"), "");

#ifdef _WIN32
  auto lungo = avvia("l", std::string(40000, 'a'), Modo::NessunBrowser);
  EXPECT_EQ(lungo, std::unexpected("Claude non si avvia: " + pf::testo_errore_os(206)));
#else
  auto lungo = avvia("l", std::string(200000, 'a'), Modo::NessunBrowser);
  EXPECT_EQ(lungo, std::unexpected("Claude non si avvia: " + pf::testo_errore_os(E2BIG)));
#endif
  EXPECT_TRUE(registro().empty());

  {
    VariabileTemporanea manca("VELARCO_CLAUDE", pf::testo_percorso(radice() / "manca.exe"));
    EXPECT_EQ(avvia("m", "p", Modo::NessunBrowser),
              std::unexpected("Claude non si avvia: " + pf::testo_errore_os(2)));
  }

  // The output file cannot be created: a folder is in its way.
  fs::create_directories(sessioni() / "cartella.json");
  auto uscita = avvia("cartella", "p", Modo::NessunBrowser);
  ASSERT_FALSE(uscita);
  EXPECT_THAT(uscita.error(), HasSubstr("(os error "));
  EXPECT_THAT(uscita.error(), testing::Not(HasSubstr("Claude non si avvia")));

  // The MCP file cannot be written: a failed start with its error, and nothing started.
  fs::create_directories(sessioni() / "mcp-navisca.json");
  auto mcp = avvia("b", "p", Modo::Navisca);
  ASSERT_FALSE(mcp);
  EXPECT_THAT(mcp.error(), testing::StartsWith("Claude non si avvia: configurazione del bridge "
                                               "non scritta ("));
  EXPECT_THAT(mcp.error(), HasSubstr("(os error "));
  EXPECT_EQ(prova::leggi(sessioni() / "b.json"), "");
  EXPECT_TRUE(registro().empty());
}

// The system's "No such file or directory" would read as a missing Claude.
TEST_F(AvviaClaude, CartellaDelProgettoCheNonCe) {
  const fs::path manca = radice() / "sparita";
  auto r = avvia_claude(manca, SESSIONE, "m", "p", Modo::NessunBrowser);
  EXPECT_EQ(r, std::unexpected("Claude non si avvia: manca la cartella del progetto " +
                               pf::testo_percorso(manca)));
  prova::scrivi(radice() / "file", "x");
  r = avvia_claude(radice() / "file", SESSIONE, "m", "p", Modo::NessunBrowser);
  EXPECT_EQ(r, std::unexpected("Claude non si avvia: la cartella del progetto " +
                               pf::testo_percorso(radice() / "file") + " non è una cartella"));
  EXPECT_TRUE(registro().empty());
  EXPECT_TRUE(avvia("m", "p", Modo::NessunBrowser).has_value());
}

TEST_F(AvviaClaude, EtichettaCheEsceDaSessioniRifiutata) {
  // An account word from profili.json ends up in the label: it must stay a file name.
  for (std::string etichetta : {"giornaliero-../../fuori", "a/b", "a\\b", "..", "", "c:x"}) {
    auto r = avvia(etichetta, "p", Modo::NessunBrowser);
    ASSERT_FALSE(r) << etichetta;
    EXPECT_THAT(r.error(), HasSubstr("etichetta non valida")) << etichetta;
  }
  EXPECT_FALSE(fs::exists(radice() / "fuori.json"));
  EXPECT_TRUE(registro().empty());
}

TEST_F(AvviaClaude, SessioniNonCreabile) {
  prova::scrivi(dati_ / "sessioni", "un file al posto della cartella");
  auto r = avvia("x", "p", Modo::NessunBrowser);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("(os error "));
  EXPECT_THAT(r.error(), testing::Not(HasSubstr("Claude non si avvia")));
  EXPECT_TRUE(registro().empty());
}

TEST_F(AvviaClaude, PercorsoClaude) {
  {
    VariabileTemporanea c("VELARCO_CLAUDE", "relativo/non-esiste");
    EXPECT_EQ(percorso_claude(), fs::path("relativo/non-esiste"));  // unchanged, not tested
    VariabileTemporanea senza_dati("VELARCO_DATI", std::nullopt);
    EXPECT_NE(percorso_claude(), fs::path("relativo/non-esiste"));
  }
  VariabileTemporanea senza_dati("VELARCO_DATI", std::nullopt);
  auto profilo = nota_spostata(pf::CartellaNota::Profilo);
  if (!profilo) {
    auto p = percorso_claude();
    EXPECT_TRUE(p == fs::path("claude") || p.filename() == "claude.exe") << p;
    return;
  }
#ifdef _WIN32
  fs::path installato = *profilo / ".local" / "bin" / "claude.exe";
#else
  fs::path installato = *profilo / ".local" / "bin" / "claude";
#endif
  EXPECT_EQ(percorso_claude(), fs::path("claude"));
  prova::scrivi(installato, "");
  EXPECT_EQ(percorso_claude(), installato);
}

TEST_F(AvviaClaude, ConfigurazioneMcp) {
  fs::create_directories(sessioni());
  auto file = scrivi_config_mcp(sessioni());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, sessioni() / "mcp-navisca.json");
  fs::path scrivania = pf::cartella_nota(pf::CartellaNota::Scrivania).value_or(fs::path());
  std::string adattatore =
      nlohmann::json(pf::testo_percorso(scrivania / "App" / "navisca" / "bridge" / "mcp.mjs"))
          .dump();
  EXPECT_EQ(prova::leggi(*file),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"navisca\": {\n"
            "      \"args\": [\n"
            "        " +
                adattatore +
                "\n"
                "      ],\n"
                "      \"command\": \"node\",\n"
                "      \"env\": {\n"
                "        \"BRIDGE_URL\": \"http://127.0.0.1:8799\"\n"
                "      }\n"
                "    }\n"
                "  }\n"
                "}");
  auto errore = scrivi_config_mcp(radice() / "non-esiste");
  ASSERT_FALSE(errore);
  EXPECT_THAT(errore.error(), HasSubstr("(os error "));
}

// Written as a new file and renamed into place: links planted under either name are
// replaced, and the file they point to keeps its bytes.
TEST_F(AvviaClaude, ConfigurazioneMcpNonSegueCollegamenti) {
  fs::create_directories(sessioni());
  const fs::path vittima = radice() / "vittima.txt";
  prova::scrivi(vittima, "da non toccare");
  if (!prova::pianta_collegamento(vittima, sessioni() / "mcp-navisca.json"))
    GTEST_SKIP() << "no symbolic links on this system";
  ASSERT_TRUE(prova::pianta_collegamento(vittima, sessioni() / "mcp-navisca.nuovo"));
  auto file = scrivi_config_mcp(sessioni());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(prova::leggi(vittima), "da non toccare");
  EXPECT_FALSE(fs::is_symlink(*file));
  EXPECT_TRUE(leggi_json(*file).value_or(nullptr).contains("mcpServers"));
}

#ifndef _WIN32
// A home folder whose name is not UTF-8 cannot go into the JSON as it is: the bridge run
// fails to start with a reason, and nothing else happens.
TEST_F(AvviaClaude, ScrivaniaNonUtf8NonAvviaIlBridge) {
  VariabileTemporanea casa_strana("HOME", pf::testo_percorso(radice()) + "/casa-\xFF");
  const std::string atteso =
      "mcp-navisca.json: il percorso della Scrivania non è un testo UTF-8 valido";
  fs::create_directories(sessioni());
  EXPECT_EQ(scrivi_config_mcp(sessioni()), std::unexpected(atteso));
  EXPECT_EQ(avvia("b", "p", Modo::Navisca),
            std::unexpected("Claude non si avvia: configurazione del bridge non scritta (" +
                            atteso + ")"));
  EXPECT_TRUE(registro().empty());
  EXPECT_FALSE(fs::exists(sessioni() / "mcp-navisca.json"));
}
#endif

}  // namespace
}  // namespace velarco
