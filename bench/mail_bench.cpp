// The e-mail road's own costs, each next to its floor measured in the same run:
// - one poll-and-queue pass of a reply with 100 new records, against 100 bare
//   load-modify-save cycles of the state file that append the same records;
// - the e-mail job around one fake-Claude run, against that run alone (the child's lifetime).
// Both on a state holding 300 activity lines. Needs a key store (run it inside
// scripts/con-portachiavi) and the test tools built (finto_claude next to the tests).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "../tests/supporto/server_prova.h"
#include "archivio/app.h"
#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "calendario/posta.h"
#include "lavori/claude.h"
#include "lavori/mail.h"
#include "piattaforma/piattaforma.h"

namespace {

using namespace velarco;
namespace fs = std::filesystem;
namespace pf = piattaforma;

constexpr int RECORD = 100;
constexpr std::int64_t ID_MAIL = 5000;

class GuscioMuto final : public Guscio {
 public:
  void mostra_notifica(const std::string&, const std::string&) override {}
  bool imposta_tray(ImmagineTray, const std::string&) override { return true; }
  void emetti_evento(const std::string&) override {}
  void mostra_finestra() override {}
};

nlohmann::json record(std::int64_t id) {
  return {{"id", id},
          {"tipo", "azione"},
          {"stato", "nuova"},
          {"account", "Alfa Edizioni"},
          {"mittente", "kdp@amazon.com"},
          {"oggetto", "Il tuo libro è stato pubblicato: " + std::to_string(id)},
          {"libri", {"LC-001"}},
          {"asin", {"B0TEST0001"}},
          {"pri", nlohmann::json::array()},
          {"testo", std::string(3000, 't')}};
}

std::string claude_finto;

struct Ambiente {
  fs::path cartella;
  std::string base;  // the state file every iteration starts from
  std::string risposta;
  std::unique_ptr<prova::ServerProva> server;

  Ambiente() {
    cartella = fs::temp_directory_path() /
               ("velarco-bench-mail-" + std::to_string(std::random_device{}()));
    fs::create_directories(cartella / "progetto");
    pf::imposta_variabile("VELARCO_DATI", pf::testo_percorso(cartella));
    pf::imposta_variabile("VELARCO_CLAUDE", claude_finto);
    pf::imposta_variabile("VELARCO_FINTO_REGISTRO", std::nullopt);
    pf::imposta_variabile("VELARCO_FINTO_SCENARIO", pf::testo_percorso(cartella / "scenario.json"));
    (void)pf::scrivi_file(cartella / "scenario.json",
                          R"({"esito": {"stato": "gestita", "nota": "fatto"}})");
    if (auto r = salva_chiave("chiave-bench"); !r) throw std::runtime_error(r.error());

    Stato s;
    s.ultimoId = 1000;
    s.impostazioni.cartella = pf::testo_percorso(cartella / "progetto");
    for (std::size_t i = 0; i < MASSIMO_ATTIVITA; ++i)
      s.attivita.push_back(Voce{1700000000000 + static_cast<std::int64_t>(i), "info",
                                "Email " + std::to_string(i) + ": una riga di attività qualsiasi"});
    base = serializza_stato(s);

    nlohmann::json r = nlohmann::json::array();
    for (int i = 1; i <= RECORD; ++i) r.push_back(record(1000 + i));
    risposta = r.dump();
    server = std::make_unique<prova::ServerProva>([this](const prova::RichiestaRicevuta& q) {
      prova::RispostaFinta f;
      f.intestazioni = {{"Content-Type", "application/json"}};
      if (q.destinazione.starts_with("/mail?"))
        f.corpo = risposta;
      else if (q.destinazione == "/mail/" + std::to_string(ID_MAIL))
        f.corpo = record(ID_MAIL).dump();
      else if (q.destinazione.starts_with("/libri"))
        f.corpo = "[]";
      else
        f.corpo = "{}";
      return f;
    });
    pf::imposta_variabile("VELARCO_SERVER", server->indirizzo());
  }
  ~Ambiente() {
    server.reset();
    std::error_code ec;
    fs::remove_all(cartella, ec);
  }
  void riparti() const { (void)pf::scrivi_file(cartella / "velarco.json", base); }
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void BM_passo_posta_100(benchmark::State& st) {
  Ambiente& a = ambiente();
  GuscioMuto guscio;
  for (auto _ : st) {
    st.PauseTiming();
    a.riparti();
    auto [m, r] = nuovo_canale();
    App app{m};
    Contesto contesto{app, guscio};
    st.ResumeTiming();
    benchmark::DoNotOptimize(passo_posta(contesto, client_attesa_mail()));
    st.PauseTiming();
    if (leggi_stato().codaMail.size() != RECORD) st.SkipWithError("records not queued");
    st.ResumeTiming();
  }
}

// The floor: the same 100 appends, each its own locked load-modify-save.
void BM_pavimento_100_modifiche(benchmark::State& st) {
  Ambiente& a = ambiente();
  std::vector<Mail> mail;
  for (int i = 1; i <= RECORD; ++i)
    mail.push_back(*decodifica_mail(nlohmann::ordered_json(record(1000 + i))));
  for (auto _ : st) {
    st.PauseTiming();
    a.riparti();
    st.ResumeTiming();
    for (const Mail& m : mail) {
      modifica_stato_salvato([&](Stato& s) {
        s.ultimoId = std::max(s.ultimoId, m.id);
        s.codaMail.push_back(MailInCoda{m, std::nullopt, std::nullopt, 0});
      });
    }
  }
}

void prepara_mail(const Ambiente& a) {
  a.riparti();
  modifica_stato([](Stato& s) {
    s.codaMail.push_back(MailInCoda{*decodifica_mail(nlohmann::ordered_json(record(ID_MAIL))),
                                    std::nullopt, std::nullopt, 0});
  });
}

void BM_gestisci_mail(benchmark::State& st) {
  Ambiente& a = ambiente();
  GuscioMuto guscio;
  auto [m, r] = nuovo_canale();
  App app{m};
  Contesto contesto{app, guscio};
  for (auto _ : st) {
    st.PauseTiming();
    prepara_mail(a);
    st.ResumeTiming();
    gestisci_mail(contesto, ID_MAIL);
  }
}

// The child's lifetime: the same fake-Claude run, started and awaited by avvia_claude alone.
void BM_corsa_claude_sola(benchmark::State& st) {
  Ambiente& a = ambiente();
  const std::string prompt = "Scrivi " +
                             pf::testo_percorso(a.cartella / "sessioni" / "esito-mail-1.json") +
                             " " + std::string(6000, 'p');
  for (auto _ : st) {
    benchmark::DoNotOptimize(avvia_claude(a.cartella / "progetto",
                                          "0f0e0d0c-0b0a-4908-8706-050403020100", "mail-1", prompt,
                                          Modo::Navisca));
  }
}

// Parts of the job's overhead.
void BM_leggi_chiave(benchmark::State& st) {
  ambiente();
  for (auto _ : st) benchmark::DoNotOptimize(leggi_chiave());
}
void BM_segnala_stato_mail(benchmark::State& st) {
  ambiente();
  for (auto _ : st) segnala_stato_mail("chiave-bench", ID_MAIL, "in_corso", std::nullopt);
}
void BM_registra_attivita(benchmark::State& st) {
  ambiente().riparti();
  for (auto _ : st) registra_attivita("info", "Email 1 (azione): avvio Claude");
}

BENCHMARK(BM_leggi_chiave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_segnala_stato_mail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_registra_attivita)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_passo_posta_100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pavimento_100_modifiche)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gestisci_mail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_corsa_claude_sola)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (auto c = pf::variabile("VELARCO_CLAUDE")) {
    claude_finto = *c;
  } else {
    claude_finto = pf::testo_percorso(fs::absolute(fs::path(argv[0])).parent_path().parent_path() /
                                      "bin" / "finto_claude");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
