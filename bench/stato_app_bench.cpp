// The status reply on a large realistic state (300 log lines, 50 waiting items, 2,000 server
// books, 500 plan entries, 50 Saturday lists), next to the floor of the same run: reading
// and parsing those same files with nlohmann.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "archivio/app.h"
#include "archivio/stato.h"
#include "lib/stato_app.h"
#include "piattaforma/piattaforma.h"
#include "pubblicazioni/pubblicazioni.h"

namespace {

using namespace velarco;
namespace fs = std::filesystem;
using nlohmann::json;

std::string testo(std::size_t n, std::mt19937& caso) {
  static constexpr std::string_view PAROLE[] = {"libro ", "copertina ", "revisione ", "KDP ",
                                                "è ",     "pagamento ", "\"citato\" ", "ASIN "};
  std::string t;
  while (t.size() < n) t += PAROLE[caso() % std::size(PAROLE)];
  return t;
}

std::string data(int giorni_da_oggi) {
  using namespace std::chrono;
  return scrivi_data(year_month_day(floor<days>(system_clock::now()) + days(giorni_da_oggi)));
}

struct Scena {
  fs::path radice = fs::temp_directory_path() / ("velarco-bench-" + std::to_string(std::random_device()()));
  fs::path dati = radice / "dati";
  fs::path sessioni = dati / "sessioni";
  fs::path progetto = radice / "progetto";
  fs::path piano = progetto / "low-content" / "piano" / "piano.json";
  std::vector<fs::path> file;  // every file the reply reads

  Scena() {
    std::mt19937 caso(11);
    fs::create_directories(sessioni);
    fs::create_directories(piano.parent_path());
    piattaforma::imposta_variabile("VELARCO_DATI", piattaforma::testo_percorso(dati));
    modifica_stato([&](Stato& s) {
      s.ultimoId = 987654;
      s.impostazioni.cartella = piattaforma::testo_percorso(progetto);
      for (int i = 0; i < 50; ++i)
        s.inAttesa.push_back(Attesa{"mail-" + std::to_string(i), testo(150, caso),
                                    "0f0e0d0c-0b0a-4908-8706-050403020100", 1700000000000 + i});
      for (std::size_t i = 0; i < MASSIMO_ATTIVITA; ++i)
        s.attivita.push_back(Voce{1700000000000 + static_cast<std::int64_t>(i), "info", testo(100, caso)});
    });
    static constexpr const char* STATI[] = {"pronta", "in_produzione", "approvata", "proposta",
                                            "pubblicata"};
    json libri = json::array();
    for (int i = 0; i < 2000; ++i)
      libri.push_back({{"codice", "B" + std::to_string(i)}, {"titolo", testo(60, caso)},
                       {"marchio", "Marchio " + std::to_string(i % 40)},
                       {"azienda", "Ditta " + std::to_string(i % 7)}, {"formato", "cartaceo"},
                       {"stato", STATI[i % 5]}, {"data_prevista", data(i % 120 - 30)},
                       {"note", testo(80, caso)}});
    scrivi(sessioni / "libri.json", libri.dump(2));
    json voci = json::array();
    for (int i = 0; i < 500; ++i)
      voci.push_back({{"id", i % 3 == 0 ? "B" + std::to_string(i) : "P" + std::to_string(i)},
                      {"title", testo(60, caso)}, {"brand", "Marchio " + std::to_string(i % 50)},
                      {"format", "ebook"}, {"date", data(i % 60)},
                      {"status", i % 10 == 0 ? "live" : "planned"}});
    scrivi(piano, voci.dump(2));
    for (int i = 0; i < 50; ++i) {
      json elenco = {{"approvazione", "2025-01-01T21:30:00"}, {"libri", json::array()}};
      for (int k = 0; k < 8; ++k)
        elenco["libri"].push_back({{"codice", "B" + std::to_string(i * 8 + k)},
                                   {"titolo", testo(60, caso)},
                                   {"azienda", "Ditta " + std::to_string(k % 7)}});
      scrivi(sessioni / ("pubblica-" + data(-7 * i - 1) + ".json"), elenco.dump(2));
    }
    file.push_back(dati / "velarco.json");
    for (const auto& e : fs::directory_iterator(sessioni)) file.push_back(e.path());
    file.push_back(piano);
  }
  ~Scena() {
    std::error_code ec;
    fs::remove_all(radice, ec);
  }
  void scrivi(const fs::path& p, const std::string& t) {
    if (!piattaforma::scrivi_file(p, t)) std::abort();
  }
};

Scena& scena() {
  static Scena s;
  return s;
}

// The floor: every file the reply reads, read whole and parsed by nlohmann.
void BM_PavimentoLetturaEParsing(benchmark::State& state) {
  const auto& file = scena().file;
  for (auto _ : state) {
    for (const auto& p : file) {
      auto t = piattaforma::leggi_file(p);
      benchmark::DoNotOptimize(json::parse(*t, nullptr, false));
    }
  }
}
BENCHMARK(BM_PavimentoLetturaEParsing)->Unit(benchmark::kMillisecond);

// The whole reply as the page receives it: gathered, built and written as JSON text.
void BM_StatoApp(benchmark::State& state) {
  scena();
  auto [mittente, ricevitore] = nuovo_canale();
  App app(mittente);
  app.imposta_in_corso("Pubblicazione: Ditta 3");
  for (auto _ : state) {
    json r = in_json(stato_app(app));
    benchmark::DoNotOptimize(r.dump());
  }
  state.counters["confermate"] = static_cast<double>(
      in_json(stato_app(app))["pubblicazioni"]["confermate"].size());
}
BENCHMARK(BM_StatoApp)->Unit(benchmark::kMillisecond);

// The parts of it: the reply's gathering and building alone, and with its JSON objects.
void BM_StatoAppParti(benchmark::State& state) {
  scena();
  auto [mittente, ricevitore] = nuovo_canale();
  App app(mittente);
  for (auto _ : state) {
    StatoApp s = stato_app(app);
    if (state.range(0) > 0) benchmark::DoNotOptimize(in_json(s));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StatoAppParti)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LeggiStato(benchmark::State& state) {
  scena();
  for (auto _ : state) benchmark::DoNotOptimize(leggi_stato());
}
BENCHMARK(BM_LeggiStato)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
