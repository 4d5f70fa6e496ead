// A save killed at any moment leaves velarco.json whole: the old content or the new one.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "archivio/stato.h"
#include "supporto/supporto.h"

extern char** environ;

namespace velarco {
namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

// Starts the helper with its stdout on a pipe; the child inherits VELARCO_DATI.
pid_t avvia(const std::vector<std::string>& argomenti, int* lettura) {
  const std::string programma = prova::strumento("salva_in_ciclo").string();
  std::vector<char*> argv{const_cast<char*>(programma.c_str())};
  for (const auto& a : argomenti) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int tubo[2];
  if (::pipe(tubo) != 0) return -1;
  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_adddup2(&azioni, tubo[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&azioni, tubo[0]);
  pid_t pid = -1;
  if (posix_spawn(&pid, programma.c_str(), &azioni, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&azioni);
  ::close(tubo[1]);
  *lettura = tubo[0];
  return pid;
}

// Waits for the child's "via" line; false when it ended first.
bool aspetta_via(int lettura) {
  std::string letto;
  char c;
  while (::read(lettura, &c, 1) == 1) {
    letto += c;
    if (letto == "via\n") return true;
  }
  return false;
}

int termina(pid_t pid) {
  int stato = 0;
  ::waitpid(pid, &stato, 0);
  return stato;
}

class SalvataggioInterrotto : public prova::ConDatiTemporanei {};

TEST_F(SalvataggioInterrotto, VelarcoJsonSempreIntero) {
  int lettura = -1;
  pid_t pid = avvia({"--attesi"}, &lettura);
  ASSERT_GT(pid, 0);
  ::close(lettura);
  const int fine = termina(pid);
  ASSERT_TRUE(WIFEXITED(fine) && WEXITSTATUS(fine) == 0);
  const std::string a = prova::leggi(dati() / "atteso-a");
  const std::string b = prova::leggi(dati() / "atteso-b");
  ASSERT_GT(a.size(), 100000u);
  ASSERT_NE(a, b);

  std::mt19937 caso(std::random_device{}());
  const auto inizio = Orologio::now();
  int uccisioni = 0, visti_a = 0, visti_b = 0, nuovi_a_meta = 0;
  // Many kills, but bounded in time on a slow (sanitised, loaded) machine.
  while (uccisioni < 200 && Orologio::now() - inizio < std::chrono::seconds(45)) {
    const auto partenza = Orologio::now();
    pid = avvia({}, &lettura);
    ASSERT_GT(pid, 0);
    const bool via = aspetta_via(lettura);
    if (!via) {
      ::close(lettura);
      termina(pid);
      FAIL() << "the helper ended before saving";
    }
    // Two saves took this long: a random pause of up to that lands anywhere in the loop.
    const auto ciclo =
        std::chrono::duration_cast<std::chrono::microseconds>(Orologio::now() - partenza);
    std::uniform_int_distribution<long> pausa(0, std::max<long>(ciclo.count(), 1000));
    std::this_thread::sleep_for(std::chrono::microseconds(pausa(caso)));
    ::kill(pid, SIGKILL);
    const int stato = termina(pid);
    ::close(lettura);
    ASSERT_TRUE(WIFSIGNALED(stato) && WTERMSIG(stato) == SIGKILL);
    ++uccisioni;

    const std::string ora = prova::leggi(dati() / "velarco.json");
    ASSERT_TRUE(ora == a || ora == b) << "kill " << uccisioni << ": " << ora.size() << " bytes";
    auto letto = decodifica_stato(ora);
    ASSERT_TRUE(letto) << letto.error();
    EXPECT_EQ(letto->ultimoId, ora == a ? 1 : 2);
    (ora == a ? visti_a : visti_b)++;
    const std::string resto = prova::leggi(dati() / "velarco.nuovo");
    if (!resto.empty() && resto != a && resto != b) ++nuovi_a_meta;
  }
  std::printf(
      "%d kills: velarco.json held A %d times, B %d times; %d kills cut velarco.nuovo short\n",
      uccisioni, visti_a, visti_b, nuovi_a_meta);
  EXPECT_GE(uccisioni, 10);
  // The kills landed at different points of the loop.
  EXPECT_GT(visti_a, 0);
  EXPECT_GT(visti_b, 0);
}

}  // namespace
}  // namespace velarco
