// Child processes on POSIX: posix_spawn in a new session, liveness from /proc.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "piattaforma/piattaforma.h"

extern char** environ;

namespace velarco::piattaforma {

namespace fs = std::filesystem;

class AvvioFiglio {
 public:
  static int uscita(const FileUscita& f) { return static_cast<int>(f.uscita_); }
  static int errori(const FileUscita& f) { return static_cast<int>(f.errori_); }
  static void imposta(FileUscita& f, int a, int b) {
    f.uscita_ = a;
    f.errori_ = b;
  }
  static ProcessoFiglio figlio(pid_t pid) {
    ProcessoFiglio p;
    p.pid_ = static_cast<std::uint32_t>(pid);
    p.atteso_ = false;
    return p;
  }
};

namespace {

bool ha_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// posix_spawn's attribute and file-action objects, released on every path.
struct Attributi {
  posix_spawnattr_t a;
  bool ok = false;
  Attributi() { ok = posix_spawnattr_init(&a) == 0; }
  ~Attributi() {
    if (ok) posix_spawnattr_destroy(&a);
  }
};
struct Azioni {
  posix_spawn_file_actions_t a;
  bool ok = false;
  Azioni() { ok = posix_spawn_file_actions_init(&a) == 0; }
  ~Azioni() {
    if (ok) posix_spawn_file_actions_destroy(&a);
  }
};

// Set by imposta_per_il_programma: written before any thread, read by every start after.
std::vector<std::string>& solo_del_programma() {
  static std::vector<std::string> nomi;
  return nomi;
}

}  // namespace

// ---- FileUscita -------------------------------------------------------------------------

namespace {

// The null device is written as it is. Under any other name whatever stands there goes first
// (a link is removed, not followed) and only a file made here and now is written; should a
// link be planted again in between, the exclusive create fails rather than write through it.
int apri_uscita(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    int fd = ::open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))) {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    return fd;
  }
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return -1;
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

std::expected<FileUscita, std::string> FileUscita::crea(const fs::path& p) {
  if (ha_nul(p.native())) return std::unexpected(std::string(ERRORE_NUL));
  int fd = apri_uscita(p);
  if (fd < 0) return std::unexpected(testo_errore_os(errno));
  // The second descriptor shares the open file description, hence the file position.
  int fd2 = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd2 < 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(testo_errore_os(e));
  }
  FileUscita f;
  AvvioFiglio::imposta(f, fd, fd2);
  return f;
}

FileUscita::FileUscita(FileUscita&& o) noexcept : uscita_(o.uscita_), errori_(o.errori_) {
  o.uscita_ = o.errori_ = -1;
}

FileUscita& FileUscita::operator=(FileUscita&& o) noexcept {
  if (this != &o) {
    chiudi();
    uscita_ = o.uscita_;
    errori_ = o.errori_;
    o.uscita_ = o.errori_ = -1;
  }
  return *this;
}

FileUscita::~FileUscita() { chiudi(); }

void FileUscita::chiudi() {
  if (uscita_ >= 0) ::close(static_cast<int>(uscita_));
  if (errori_ >= 0) ::close(static_cast<int>(errori_));
  uscita_ = errori_ = -1;
}

// ---- ProcessoFiglio ---------------------------------------------------------------------


void ProcessoFiglio::rilascia() {
  if (pid_ != 0 && !atteso_) {
    // Nobody waits for it: reap it when it ends so that it never stays a zombie.
    pid_t pid = static_cast<pid_t>(pid_);
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = 0;
  atteso_ = true;
}

std::expected<int, std::string> ProcessoFiglio::attendi() {
  if (pid_ == 0 || atteso_) return std::unexpected(testo_errore_os(ECHILD));
  int st = 0;
  while (::waitpid(static_cast<pid_t>(pid_), &st, 0) < 0) {
    if (errno != EINTR) return std::unexpected(testo_errore_os(errno));
  }
  atteso_ = true;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// ---- Start ------------------------------------------------------------------------------

void imposta_per_il_programma(const char* nome, const char* valore) {
  if (std::getenv(nome) != nullptr) return;
  ::setenv(nome, valore, 0);
  solo_del_programma().emplace_back(nome);
}

std::expected<ProcessoFiglio, std::string> avvia_processo(const ComandoFiglio& comando,
                                                          const FileUscita& uscita) {
  if (ha_nul(comando.programma.native()) || ha_nul(comando.cartella.native()))
    return std::unexpected(std::string(ERRORE_NUL));
  for (const auto& a : comando.argomenti)
    if (ha_nul(a)) return std::unexpected(std::string(ERRORE_NUL));
  if (comando.variabile) {
    const auto& [nome, valore] = *comando.variabile;
    if (ha_nul(nome) || ha_nul(valore)) return std::unexpected(std::string(ERRORE_NUL));
    if (nome.empty() || nome.find('=') != std::string::npos)
      return std::unexpected(testo_errore_os(EINVAL));
  }

  // A bare name is found here, in PATH without its empty entries: posix_spawnp would search
  // after the move into the child's folder, where "" and "." name that folder.
  auto trovato = trova_programma(comando.programma);
  if (!trovato) return std::unexpected(trovato.error());
  fs::path programma = *trovato;
  // A relative path with a folder means the caller's folder, not the child's.
  if (programma.is_relative()) {
    std::error_code ec;
    fs::path assoluto = fs::absolute(programma, ec);
    if (!ec) programma = assoluto;
  }

  std::vector<std::string> argv_testi;
  argv_testi.push_back(comando.programma.native());
  for (const auto& a : comando.argomenti) argv_testi.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_testi) argv.push_back(a.data());
  argv.push_back(nullptr);

  for (const auto& s : comando.senza)
    if (ha_nul(s)) return std::unexpected(std::string(ERRORE_NUL));
  const auto& nostre = solo_del_programma();
  const bool altro_ambiente = comando.variabile || !comando.senza.empty() || !nostre.empty();
  std::vector<std::string> amb_testi;
  if (altro_ambiente) {
    std::vector<std::string> via = comando.senza;
    via.insert(via.end(), nostre.begin(), nostre.end());
    if (comando.variabile) via.push_back(comando.variabile->first);
    for (char** e = environ; e && *e; ++e) {
      std::string_view voce(*e);
      std::string_view nome = voce.substr(0, voce.find('='));
      if (std::find(via.begin(), via.end(), nome) == via.end()) amb_testi.emplace_back(voce);
    }
    if (comando.variabile)
      amb_testi.push_back(comando.variabile->first + "=" + comando.variabile->second);
  }
  std::vector<char*> envp;
  for (auto& e : amb_testi) envp.push_back(e.data());
  envp.push_back(nullptr);

  Azioni azioni;
  Attributi attributi;
  if (!azioni.ok || !attributi.ok) return std::unexpected(testo_errore_os(ENOMEM));
  int rc = posix_spawn_file_actions_addopen(&azioni.a, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&azioni.a, AvvioFiglio::uscita(uscita), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&azioni.a, AvvioFiglio::errori(uscita), 2);
  if (rc == 0 && !comando.cartella.empty())
    rc = posix_spawn_file_actions_addchdir_np(&azioni.a, comando.cartella.c_str());
  sigset_t vuoto, tutti;
  sigemptyset(&vuoto);
  sigfillset(&tutti);
  if (rc == 0)
    rc = posix_spawnattr_setflags(
        &attributi.a, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributi.a, &vuoto);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributi.a, &tutti);
  if (rc != 0) return std::unexpected(testo_errore_os(rc));

  char** ambiente = altro_ambiente ? envp.data() : environ;
  pid_t pid = 0;
  rc = posix_spawn(&pid, programma.c_str(), &azioni.a, &attributi.a, argv.data(), ambiente);
  if (rc != 0) return std::unexpected(testo_errore_os(rc));
  return AvvioFiglio::figlio(pid);
}

std::expected<fs::path, std::string> trova_programma(const fs::path& programma) {
  if (programma.empty()) return std::unexpected(testo_errore_os(ENOENT));
  if (programma.native().contains('/')) return programma;
  // Raw bytes: a folder name here need not be UTF-8.
  const char* valore = std::getenv("PATH");
  std::string percorsi = valore ? valore : "";
  std::size_t i = 0;
  while (i <= percorsi.size()) {
    std::size_t j = percorsi.find(':', i);
    if (j == std::string::npos) j = percorsi.size();
    std::string cartella = percorsi.substr(i, j - i);
    i = j + 1;
    // "", "." or "bin" would name a folder relative to the current one.
    if (cartella.empty() || cartella[0] != '/') continue;
    fs::path p = fs::path(cartella) / programma;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0)
      return p;
  }
  return std::unexpected(testo_errore_os(ENOENT));
}

// ---- Liveness ---------------------------------------------------------------------------

namespace {

// This boot's id; it changes at every boot.
std::optional<std::string> id_avvio_sistema() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (!std::getline(in, id) || id.empty()) return std::nullopt;
  return id;
}

}  // namespace

std::uint64_t avvio_da_tick(std::uint64_t tick, std::string_view id_avvio) {
  // 24 bits of the boot id (FNV-1a) above 40 bits of ticks (at 100 a second, 348 years).
  std::uint32_t h = 2166136261u;
  for (unsigned char c : id_avvio) {
    h ^= c;
    h *= 16777619u;
  }
  constexpr std::uint64_t MASCHERA_TICK = (std::uint64_t{1} << 40) - 1;
  return (static_cast<std::uint64_t>(h & 0xFFFFFFu) << 40) | (tick & MASCHERA_TICK);
}

std::optional<IdentitaProcesso> processo_vivo(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7FFFFFFFu) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string riga;
  if (!std::getline(in, riga)) return std::nullopt;
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  auto chiusa = riga.rfind(')');
  if (chiusa == std::string::npos) return std::nullopt;
  std::istringstream campi(riga.substr(chiusa + 1));
  std::vector<std::string> c;
  std::string t;
  while (campi >> t) c.push_back(t);
  // c[0] is field 3 (state), c[19] field 22 (start time in clock ticks since boot).
  if (c.size() < 20) return std::nullopt;
  if (c[0] == "Z" || c[0] == "X" || c[0] == "x") return std::nullopt;
  std::uint64_t tick = 0;
  try {
    tick = std::stoull(c[19]);
  } catch (...) {
    return std::nullopt;
  }
  // Not the wall-clock start (btime plus ticks), which moves when the clock is stepped: the
  // ticks since boot, and the boot, name the process for as long as it lives.
  auto boot = id_avvio_sistema();
  if (!boot) return std::nullopt;
  return IdentitaProcesso{pid, avvio_da_tick(tick, *boot)};
}

}  // namespace velarco::piattaforma
