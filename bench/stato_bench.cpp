// The state file's operations on a realistic full state, next to baselines that do part of
// the same work on the same bytes: bare file I/O, nlohmann's parse, and nlohmann's parse and
// dump. All cases run interleaved in one run (random order, several repetitions), and the end
// of the output gives each operation's time as a multiple of each baseline's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// A busy day: the whole log (300 lines), 50 queued e-mails of about 4 KB each, 20 items
// waiting for the publisher.
Stato stato_pieno() {
  std::mt19937 caso(7);
  Stato s;
  s.ultimoId = 123456;
  for (int i = 0; i < 50; ++i) {
    MailInCoda e;
    e.mail.id = 1000 + i;
    e.mail.tipo = "azione";
    e.mail.stato = "nuova";
    e.mail.account = "Ditta " + std::to_string(i % 3);
    e.mail.mittente = "kdp-noreply@amazon.com";
    e.mail.oggetto = lungo(100, caso);
    e.mail.libri = {lungo(50, caso), lungo(50, caso)};
    e.mail.asin = {"B0ABCDEF12", "B0ABCDEF13"};
    e.mail.pri = {"PRI-" + std::to_string(i)};
    e.mail.nota = lungo(150, caso);
    e.mail.testo = lungo(3500, caso);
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
    (void)piattaforma::scrivi_file(cartella / "copia.json", byte);
  }
  ~Ambiente() {
    std::error_code ec;
    fs::remove_all(cartella, ec);
  }
  fs::path file() const { return cartella / "velarco.json"; }
  // The baselines' own file, so that they never touch the state file.
  fs::path copia() const { return cartella / "copia.json"; }
  fs::path copia_nuova() const { return cartella / "copia.nuovo"; }
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void per_byte(benchmark::State& st) {
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(ambiente().byte.size()));
}

// ---- The operations --------------------------------------------------------------------

void modifica_stato_(benchmark::State& st) {
  ambiente();
  for (auto _ : st) modifica_stato([](Stato& s) { ++s.ultimoId; });
  per_byte(st);
}

void leggi_stato_(benchmark::State& st) {
  ambiente();
  for (auto _ : st) benchmark::DoNotOptimize(leggi_stato());
  per_byte(st);
}

void decodifica_stato_(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) benchmark::DoNotOptimize(decodifica_stato(a.byte));
  per_byte(st);
}

void serializza_stato_(benchmark::State& st) {
  const Stato s = stato_pieno();
  for (auto _ : st) benchmark::DoNotOptimize(serializza_stato(s));
  per_byte(st);
}

// ---- Baselines -------------------------------------------------------------------------

// Bare file I/O: read the whole file.
void io_lettura(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) benchmark::DoNotOptimize(piattaforma::leggi_file(a.copia()));
  per_byte(st);
}

// Bare file I/O: write the bytes to a new file and rename it over the old one.
void io_scrittura(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) {
    (void)piattaforma::scrivi_file(a.copia_nuova(), a.byte);
    (void)piattaforma::rinomina(a.copia_nuova(), a.copia());
  }
  per_byte(st);
}

// Bare file I/O of a change: read, then write and rename.
void io_lettura_scrittura(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) {
    auto testo = piattaforma::leggi_file(a.copia());
    (void)piattaforma::scrivi_file(a.copia_nuova(), *testo);
    (void)piattaforma::rinomina(a.copia_nuova(), a.copia());
  }
  per_byte(st);
}

// nlohmann parse of the bytes in memory.
void nlohmann_parse(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(a.byte));
  per_byte(st);
}

// nlohmann parse and pretty dump of the bytes in memory.
void nlohmann_parse_dump(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(a.byte).dump(2));
  per_byte(st);
}

// Bare read and nlohmann parse: leggi_stato's work without the lock and the record rules.
void io_lettura_nlohmann_parse(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) {
    auto testo = piattaforma::leggi_file(a.copia());
    benchmark::DoNotOptimize(nlohmann::ordered_json::parse(*testo));
  }
  per_byte(st);
}

// Bare read, nlohmann parse, change, dump, write and rename: modifica_stato's work without
// the locks and the records.
void io_nlohmann_modifica(benchmark::State& st) {
  const Ambiente& a = ambiente();
  for (auto _ : st) {
    auto testo = piattaforma::leggi_file(a.copia());
    auto j = nlohmann::ordered_json::parse(*testo);
    j["ultimoId"] = j["ultimoId"].get<std::int64_t>() + 1;
    (void)piattaforma::scrivi_file(a.copia_nuova(), j.dump(2));
    (void)piattaforma::rinomina(a.copia_nuova(), a.copia());
  }
  per_byte(st);
}

const std::vector<std::string> OPERAZIONI = {"modifica_stato", "leggi_stato", "decodifica_stato",
                                             "serializza_stato"};
const std::vector<std::string> BASI = {"io_lettura",           "io_scrittura",
                                       "io_lettura_scrittura", "nlohmann_parse",
                                       "nlohmann_parse_dump",  "io_lettura_nlohmann_parse",
                                       "io_nlohmann_modifica"};

// The console output as usual, and each case's mean time kept for the ratios.
class ConRapporti : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      auto& m = medie_[r.run_name.function_name];
      if (r.run_type == Run::RT_Aggregate) {
        m = {r.GetAdjustedRealTime(), 1, true};
      } else if (!m.media) {
        m.somma += r.GetAdjustedRealTime();
        ++m.quante;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nEach operation's mean time as a multiple of each baseline's (same run):\n");
    std::printf("%-28s", "");
    for (const auto& o : OPERAZIONI) std::printf("%18s", o.c_str());
    std::printf("\n");
    for (const auto& b : BASI) {
      std::printf("%-28s", b.c_str());
      for (const auto& o : OPERAZIONI) std::printf("%18.2f", tempo(o) / tempo(b));
      std::printf("\n");
    }
  }

 private:
  struct Media {
    double somma = 0;
    int quante = 0;
    bool media = false;
  };
  double tempo(const std::string& nome) const {
    auto it = medie_.find(nome);
    if (it == medie_.end() || it->second.quante == 0) return 0;
    return it->second.somma / it->second.quante;
  }
  std::map<std::string, Media> medie_;
};

}  // namespace

int main(int argc, char** argv) {
  // One interleaved run unless asked otherwise: every case several times, in random order,
  // so that a slow moment of the machine does not fall on one case alone.
  std::vector<char*> argomenti(argv, argv + argc);
  std::string ripetizioni = "--benchmark_repetitions=8";
  std::string mescola = "--benchmark_enable_random_interleaving=true";
  std::string solo_medie = "--benchmark_report_aggregates_only=true";
  bool dato = false;
  for (int i = 1; i < argc; ++i)
    dato = dato || std::string_view(argv[i]).starts_with("--benchmark_repetitions");
  if (!dato)
    argomenti.insert(argomenti.begin() + 1,
                     {ripetizioni.data(), mescola.data(), solo_medie.data()});
  int n = static_cast<int>(argomenti.size());

  for (const auto& [nome, f] : std::vector<std::pair<std::string, void (*)(benchmark::State&)>>{
           {"modifica_stato", modifica_stato_},
           {"leggi_stato", leggi_stato_},
           {"decodifica_stato", decodifica_stato_},
           {"serializza_stato", serializza_stato_},
           {"io_lettura", io_lettura},
           {"io_scrittura", io_scrittura},
           {"io_lettura_scrittura", io_lettura_scrittura},
           {"nlohmann_parse", nlohmann_parse},
           {"nlohmann_parse_dump", nlohmann_parse_dump},
           {"io_lettura_nlohmann_parse", io_lettura_nlohmann_parse},
           {"io_nlohmann_modifica", io_nlohmann_modifica},
       })
    benchmark::RegisterBenchmark(nome.c_str(), f);

  benchmark::Initialize(&n, argomenti.data());
  if (benchmark::ReportUnrecognizedArguments(n, argomenti.data())) return 1;
  benchmark::AddCustomContext("velarco.json bytes", std::to_string(ambiente().byte.size()));
  ConRapporti rapporti;
  benchmark::RunSpecifiedBenchmarks(&rapporti);
  benchmark::Shutdown();
  return 0;
}
