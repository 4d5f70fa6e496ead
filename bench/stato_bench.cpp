// The state file's locked change and locked read on a full state, next to the floor of the
// same run: the bare file operations and nlohmann on the same bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "archivio/stato.h"
#include "piattaforma/piattaforma.h"

namespace {

using namespace velarco;
namespace fs = std::filesystem;

std::string lungo(std::size_t n, std::mt19937& caso) {
  static constexpr std::string_view PAROLE[] = {"libro ", "copertina ",  "revisione ",  "KDP ",
                                                "è ",     "pagamento\n", "\"citato\" ", "ASIN "};
  std::string t;
  while (t.size() < n) t += PAROLE[caso() % std::size(PAROLE)];
  return t;
}

// 300 log lines, 20 waiting items, 10 queued e-mails with long texts.
Stato stato_pieno() {
  std::mt19937 caso(7);
  Stato s;
  s.ultimoId = 123456;
  for (int i = 0; i < 10; ++i) {
    MailInCoda e;
    e.mail.id = 1000 + i;
    e.mail.tipo = "azione";
    e.mail.stato = "nuova";
    e.mail.account = "Ditta " + std::to_string(i);
    e.mail.mittente = "kdp-noreply@amazon.com";
    e.mail.oggetto = lungo(120, caso);
    e.mail.libri = {lungo(60, caso), lungo(60, caso)};
    e.mail.asin = {"B0ABCDEF12", "B0ABCDEF13"};
    e.mail.pri = {"PRI-" + std::to_string(i)};
    e.mail.nota = lungo(200, caso);
    e.mail.testo = lungo(6000, caso);
    e.sessione = "0f0e0d0c-0b0a-4908-8706-050403020100";
    e.processo = Processo{4242, 133500000000000000ull};
    e.avvii = 1;
    s.codaMail.push_back(std::move(e));
  }
  for (int i = 0; i < 20; ++i) {
    s.inAttesa.push_back(Attesa{"mail-" + std::to_string(2000 + i), lungo(150, caso),
                                "0f0e0d0c-0b0a-4908-8706-050403020100", 1700000000000 + i});
  }
  for (std::size_t i = 0; i < MASSIMO_ATTIVITA; ++i) {
    s.attivita.push_back(
        Voce{1700000000000 + static_cast<std::int64_t>(i), "info", lungo(100, caso)});
  }
  s.ultimoGiornaliero = "2024-05-01";
  s.impostazioni = impostazioni_predefinite();
  return s;
}

struct Ambiente {
  fs::path cartella;
  std::string byte;
  Ambiente() {
    cartella =
        fs::temp_directory_path() / ("velarco-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(cartella);
    piattaforma::imposta_variabile("VELARCO_DATI", piattaforma::testo_percorso(cartella));
    byte = serializza_stato(stato_pieno());
    (void)piattaforma::scrivi_file(cartella / "velarco.json", byte);
  }
  ~Ambiente() {
    std::error_code ec;
    fs::remove_all(cartella, ec);
  }
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void BM_modifica_stato(benchmark::State& st) {
  ambiente();
  for (auto _ : st) {
    modifica_stato([](Stato& s) { ++s.ultimoId; });
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(ambiente().byte.size()));
}

void BM_leggi_stato(benchmark::State& st) {
  ambiente();
  for (auto _ : st) benchmark::DoNotOptimize(leggi_stato());
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(ambiente().byte.size()));
}

// Floor of a save: the same bytes written to a file and renamed over the state file.
void BM_pavimento_scrittura(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) {
    (void)piattaforma::scrivi_file(a.cartella / "pavimento.nuovo", a.byte);
    (void)piattaforma::rinomina(a.cartella / "pavimento.nuovo", a.cartella / "pavimento.json");
  }
}

// Floor of a load: the same bytes read and parsed by nlohmann.
void BM_pavimento_lettura(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) {
    auto testo = piattaforma::leggi_file(a.cartella / "velarco.json");
    benchmark::DoNotOptimize(nlohmann::ordered_json::parse(*testo));
  }
}

// Floor of a change: read, parse, change, write pretty, write the file and rename it.
void BM_pavimento_modifica(benchmark::State& st) {
  const Ambiente& a = ambiente();
  (void)piattaforma::scrivi_file(a.cartella / "pavimento.json", a.byte);
  for (auto _ : st) {
    auto testo = piattaforma::leggi_file(a.cartella / "pavimento.json");
    auto j = nlohmann::ordered_json::parse(*testo);
    j["ultimoId"] = j["ultimoId"].get<std::int64_t>() + 1;
    (void)piattaforma::scrivi_file(a.cartella / "pavimento.nuovo", j.dump(2));
    (void)piattaforma::rinomina(a.cartella / "pavimento.nuovo", a.cartella / "pavimento.json");
  }
}

// The parts, without file access.
void BM_decodifica_stato(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) benchmark::DoNotOptimize(decodifica_stato(a.byte));
}

void BM_serializza_stato(benchmark::State& st) {
  const Stato s = stato_pieno();
  for (auto _ : st) benchmark::DoNotOptimize(serializza_stato(s));
}

BENCHMARK(BM_modifica_stato);
BENCHMARK(BM_pavimento_modifica);
BENCHMARK(BM_pavimento_scrittura);
BENCHMARK(BM_leggi_stato);
BENCHMARK(BM_pavimento_lettura);
BENCHMARK(BM_decodifica_stato);
BENCHMARK(BM_serializza_stato);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("velarco.json bytes", std::to_string(ambiente().byte.size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
