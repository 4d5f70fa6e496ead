// The calendar's pass and the book-states sender's pass, each next to its floor measured in
// the same run: one locked state read for the calendar, reading and parsing the same files
// for the sender (whose deliveries are left out: they answer at once, without a server).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "archivio/app.h"
#include "archivio/stato.h"
#include "calendario/calendario.h"
#include "calendario/stati.h"
#include "lavori/prompt.h"
#include "piattaforma/piattaforma.h"

namespace {

using namespace velarco;
namespace fs = std::filesystem;
namespace pf = piattaforma;

class GuscioMuto : public Guscio {
 public:
  void mostra_notifica(const std::string&, const std::string&) override {}
  bool imposta_tray(ImmagineTray, const std::string&) override { return true; }
  void emetti_evento(const std::string&) override {}
  void mostra_finestra() override {}
};

constexpr int FILE_STATI = 200;

struct Ambiente {
  fs::path cartella;
  std::vector<std::string> stati;  // 200 book-state files of about 2 KB
  std::pair<MittenteLavori, RicevitoreLavori> canale = nuovo_canale();
  App app{canale.first};
  GuscioMuto guscio;

  Ambiente() {
    cartella =
        fs::temp_directory_path() / ("velarco-bench-cal-" + std::to_string(std::random_device{}()));
    fs::create_directories(cartella);
    pf::imposta_variabile("VELARCO_DATI", pf::testo_percorso(cartella));
    std::mt19937 caso(11);
    Stato s;
    for (std::size_t i = 0; i < MASSIMO_ATTIVITA; ++i)
      s.attivita.push_back(Voce{1700000000000 + static_cast<std::int64_t>(i), "info",
                                std::string(80 + caso() % 60, 'a' + static_cast<char>(i % 26))});
    s.ultimoGiornaliero = "2025-06-09";
    s.ultimoSabato = "2025-06-07";
    s.ultimaPubblicazione = "2025-06-07";
    modifica_stato([&](Stato& x) { x = s; });

    for (int i = 0; i < FILE_STATI; ++i) {
      nlohmann::json libri = nlohmann::json::array();
      while (libri.dump().size() < 1900)
        libri.push_back({{"codice", "L" + std::to_string(caso() % 10000)},
                         {"stato", "in_produzione"},
                         {"nota", "copertina approvata, interno in revisione"},
                         {"data_prevista", "2025-07-01"}});
      stati.push_back(nlohmann::json{{"libri", libri}}.dump(2));
    }
  }
  ~Ambiente() {
    std::error_code ec;
    fs::remove_all(cartella, ec);
  }
  fs::path file(int i) const { return cartella_stati() / ("stati-" + std::to_string(i) + ".json"); }
  void scrivi_stati() const {
    fs::create_directories(cartella_stati());
    for (int i = 0; i < FILE_STATI; ++i) (void)pf::scrivi_file(file(i), stati[i]);
  }
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void BM_leggi_stato(benchmark::State& st) {
  ambiente();
  for (auto _ : st) benchmark::DoNotOptimize(leggi_stato());
}

// A Monday morning: nothing is due, the pass reads the clock and the state and decides.
void BM_passo_calendario(benchmark::State& st) {
  Ambiente& a = ambiente();
  OrologioManuale orologio(1749456000000);  // 2025-06-09, 08:00 UTC
  Contesto contesto{a.app, a.guscio, orologio};
  Scattati scattati;
  for (auto _ : st) passo_calendario(contesto, scattati);
}

void BM_azioni_calendario(benchmark::State& st) {
  const Stato s = leggi_stato();
  const pf::OraLocale ora = pf::ora_locale_di(1749456000000);
  for (auto _ : st) benchmark::DoNotOptimize(azioni_calendario(ora, s));
}

// One pass over 200 files, every delivery answered at once; the files are put back, untimed.
void BM_passo_stati(benchmark::State& st) {
  Ambiente& a = ambiente();
  OrologioManuale orologio(pf::adesso_ms() + 3600000);  // every file old enough
  Contesto contesto{a.app, a.guscio, orologio};
  ConsegnaStati subito = [](std::string_view, const nlohmann::json&) {
    return std::expected<nlohmann::json, std::string>(nlohmann::json::object());
  };
  for (auto _ : st) {
    st.PauseTiming();
    a.scrivi_stati();
    st.ResumeTiming();
    benchmark::DoNotOptimize(consegna_cartella_stati(contesto, "chiave", subito));
  }
}

// Floor: the same 200 files read and parsed.
void BM_pavimento_stati(benchmark::State& st) {
  Ambiente& a = ambiente();
  a.scrivi_stati();
  for (auto _ : st) {
    for (int i = 0; i < FILE_STATI; ++i) {
      auto testo = pf::leggi_file(a.file(i));
      benchmark::DoNotOptimize(nlohmann::json::parse(*testo));
    }
  }
}

// The same floor plus the deletion every delivered file gets, untimed set-up as above.
void BM_pavimento_stati_eliminati(benchmark::State& st) {
  Ambiente& a = ambiente();
  for (auto _ : st) {
    st.PauseTiming();
    a.scrivi_stati();
    st.ResumeTiming();
    for (int i = 0; i < FILE_STATI; ++i) {
      auto testo = pf::leggi_file(a.file(i));
      benchmark::DoNotOptimize(nlohmann::json::parse(*testo));
      std::error_code ec;
      fs::remove(a.file(i), ec);
    }
  }
}

BENCHMARK(BM_leggi_stato);
BENCHMARK(BM_passo_calendario);
BENCHMARK(BM_azioni_calendario);
BENCHMARK(BM_passo_stati);
BENCHMARK(BM_pavimento_stati);
BENCHMARK(BM_pavimento_stati_eliminati);

}  // namespace

BENCHMARK_MAIN();
