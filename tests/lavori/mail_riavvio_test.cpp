// Restarts for real: the headless program is killed (SIGKILL / TerminateProcess) at each
// point of an e-mail's road and started again; the e-mail must end once, with Claude
// started at most twice and "gestita" answered once.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lavori/claude.h"
#include "lavori/mail_prova.h"
#include "lavori/mail_testi.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace velarco {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using testing::ElementsAre;
using testing::HasSubstr;

// The program without a window, started in the test's environment.
class Programma {
 public:
  explicit Programma(const fs::path& uscita) {
    auto file = pf::FileUscita::crea(uscita);
    if (!file) throw std::runtime_error(file.error());
    pf::ComandoFiglio comando;
    comando.programma = prova::strumento("velarco_senza_finestra");
    auto figlio = pf::avvia_processo(comando, *file);
    if (!figlio) throw std::runtime_error(figlio.error());
    figlio_ = std::move(*figlio);
    vivo_ = true;
  }
  ~Programma() { uccidi(); }
  Programma(const Programma&) = delete;
  Programma& operator=(const Programma&) = delete;

  // Ends it at once, as a crash or a power cut would; its Claude child lives on.
  void uccidi() {
    if (!vivo_) return;
    vivo_ = false;
#ifdef _WIN32
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, figlio_.pid())) {
      TerminateProcess(h, 9);
      CloseHandle(h);
    }
#else
    ::kill(static_cast<pid_t>(figlio_.pid()), SIGKILL);
#endif
    (void)figlio_.attendi();
  }

 private:
  pf::ProcessoFiglio figlio_;
  bool vivo_ = false;
};

template <typename F>
bool attendi(F condizione, std::chrono::seconds limite = std::chrono::seconds(90)) {
  const auto fine = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fine) {
    if (condizione()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condizione();
}

constexpr std::int64_t ID = 41;

class Riavvio : public prova::ProvaMail {
 protected:
  Riavvio() { server.aggiungi(prova::record_mail(ID)); }

  std::unique_ptr<Programma> avvia() {
    return std::make_unique<Programma>(radice() / ("uscita-" + std::to_string(++avvii_) + ".txt"));
  }

  static std::optional<MailInCoda> voce() {
    Stato s = leggi_stato();
    if (s.codaMail.empty()) return std::nullopt;
    return s.codaMail[0];
  }

  // The waits watch the server, Claude's files and the outcome file, never the state file:
  // a reader holding the state file open could make the program's replace-by-rename of it
  // fail on Windows. The state is read once the program is dead.

  // The program reported the end and deleted the outcome file, which comes after the save
  // that takes the e-mail out of the queue.
  // Only the reports from the `da`-th on count.
  bool finita(std::size_t da = 0) const {
    auto tutti = server.rapporti();
    std::string ultimo;
    for (std::size_t i = da; i < tutti.size(); ++i)
      if (tutti[i].risposto) ultimo = tutti[i].corpo.value("stato", "");
    return !ultimo.empty() && ultimo != "in_corso" && !fs::exists(esito(ID));
  }

  // The fake Claude printed `testo`: it runs and has read its scenario; the process was
  // recorded right after the start, before the child could print anything.
  bool claude_ha_scritto(const std::string& testo) const {
    return prova::leggi(dati() / "sessioni" / "mail-41.json") == testo;
  }
  static void margine() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

  static auto tratta(const std::string& metodo, const std::string& stato = "") {
    return [=](const prova::RichiestaRicevuta& r) {
      return r.metodo == metodo && r.destinazione == "/mail/" + std::to_string(ID) &&
             (stato.empty() || r.corpo.find("\"" + stato + "\"") != std::string::npos);
    };
  }

  bool inizia_con_avviso(const prova::Corsa& c) const {
    return c.prompt().starts_with(std::string(AVVISO_RIPRESA) + "\n\n");
  }

  void gestita_una_volta() const {
    EXPECT_EQ(std::ranges::count(server.stati(ID), "gestita"), 1);
    EXPECT_TRUE(leggi_stato().inAttesa.empty());
    EXPECT_EQ(attivita().front(), "ok Email 41: fatta");
  }

  // What the server was told and the activity log, for a failure's message.
  std::string diagnosi() const {
    std::string r = "\nrapporti:";
    for (const auto& x : server.rapporti()) r += " " + x.corpo.dump();
    r += "\nattivita:";
    for (const auto& a : attivita()) r += "\n  " + a;
    return r;
  }

  int avvii_ = 0;
};

// Killed while the server holds one request: before the bookkeeping (the fetch), between
// the bookkeeping and the start (the "in_corso" report), and after the outcome but before
// the final save (the "gestita" report, cut by the kill and sent again once).
TEST_F(Riavvio, UccisoSuUnaRichiestaRiprendeComeDeve) {
  struct Caso {
    const char* nome;
    prova::ServerPosta::Trattieni trattieni;
    std::uint32_t avvii;  // in the queue entry after the kill
    bool esito;           // the outcome file is there after the kill
    bool avviso;          // the one run starts with the resume notice
  } casi[] = {
      {"prima della contabilita", tratta("GET"), 0, false, false},
      {"tra contabilita e avvio", tratta("POST", "in_corso"), 1, false, true},
      {"dopo l'esito", tratta("POST", "gestita"), 1, true, false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    fs::remove(file_registro);
    modifica_stato([](Stato& s) { s.attivita.clear(); });
    scenario({{"esito", {{"stato", "gestita"}, {"nota", "fatta"}}}});
    const std::size_t rapporti = server.rapporti().size();
    server.trattieni(c.trattieni);
    auto p = avvia();
    ASSERT_TRUE(attendi([&] { return server.trattenuta(); }));
    p->uccidi();
    server.trattieni(nullptr);
    ASSERT_TRUE(voce());
    EXPECT_EQ(voce()->avvii, c.avvii);
    EXPECT_EQ(voce()->processo.has_value(), c.esito);
    EXPECT_EQ(fs::exists(esito(ID)), c.esito);
    EXPECT_EQ(corse().size(), c.esito ? 1u : 0u);

    p = avvia();
    ASSERT_TRUE(attendi([&] { return finita(rapporti); }));
    p->uccidi();
    EXPECT_FALSE(voce());
    auto corse = this->corse();
    ASSERT_EQ(corse.size(), 1u) << diagnosi();
    EXPECT_EQ(inizia_con_avviso(corse[0]), c.avviso);
    EXPECT_EQ(std::ranges::count(attivita(),
                                 "info Email 41: era in corso prima del riavvio, la riprendo"),
              c.avvii > 0 ? 1 : 0);
    std::vector<std::string> stati;
    auto tutti = server.rapporti();
    for (std::size_t i = rapporti; i < tutti.size(); ++i)
      if (tutti[i].risposto) stati.push_back(tutti[i].corpo.value("stato", ""));
    EXPECT_THAT(stati, ElementsAre("in_corso", "gestita"));
    EXPECT_TRUE(leggi_stato().inAttesa.empty());
    EXPECT_EQ(attivita().front(), "ok Email 41: fatta");
    // Queued again for the next row, as the poller would after the program's restart.
    if (&c != &casi[std::size(casi) - 1]) accoda(prova::record_mail(ID));
  }
}

TEST_F(Riavvio, UccisoMentreClaudeCorreAttendeEPrendeLEsito) {
  scenario({{"attesa_ms", 2500},
            {"stdout", "corsa"},
            {"esito", {{"stato", "gestita"}, {"nota", "fatta"}}}});
  auto p = avvia();
  ASSERT_TRUE(attendi([&] { return claude_ha_scritto("corsa"); }));
  margine();
  p->uccidi();
  ASSERT_TRUE(voce() && voce()->processo) << diagnosi();
  const Processo registrato = *voce()->processo;
  EXPECT_TRUE(processo_vivo(registrato.pid));  // Claude outlives the program

  p = avvia();
  ASSERT_TRUE(attendi([&] { return finita(); }));
  p->uccidi();
  EXPECT_EQ(corse().size(), 1u);
  EXPECT_THAT(server.stati(ID), ElementsAre("in_corso", "gestita"));
  gestita_una_volta();
}

TEST_F(Riavvio, UccisoDuranteLaCorsaRipresaNonParteUnaTerzaVolta) {
  // The first run ends without an outcome; the resumed one writes it.
  scenario({{"attesa_ms", 1500}, {"stdout", "prima corsa"}});
  auto p = avvia();
  // Its output shows that the first run has read its scenario: the next may be written.
  ASSERT_TRUE(attendi([&] { return claude_ha_scritto("prima corsa"); }));
  margine();
  p->uccidi();
  ASSERT_TRUE(voce() && voce()->processo) << diagnosi();
  scenario({{"attesa_ms", 2500},
            {"stdout", "seconda corsa"},
            {"esito", {{"stato", "gestita"}, {"nota", "fatta"}}}});

  p = avvia();
  ASSERT_TRUE(attendi([&] { return claude_ha_scritto("seconda corsa"); }));
  margine();
  p->uccidi();
  ASSERT_TRUE(voce() && voce()->avvii == 2 && voce()->processo) << diagnosi();

  p = avvia();
  ASSERT_TRUE(attendi([&] { return finita(); }));
  p->uccidi();
  auto corse = this->corse();
  ASSERT_EQ(corse.size(), 2u);
  EXPECT_FALSE(inizia_con_avviso(corse[0]));
  EXPECT_TRUE(inizia_con_avviso(corse[1]));
  EXPECT_NE(corse[0].sessione(), corse[1].sessione());
  EXPECT_THAT(server.stati(ID), ElementsAre("in_corso", "in_corso", "gestita"));
  gestita_una_volta();
}

}  // namespace
}  // namespace velarco
