#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> errore(int codice) { return std::unexpected(testo_errore_os(codice)); }

}  // namespace

std::expected<std::string, std::string> leggi_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errore(errno);
  std::string dati;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return errore(e);
    }
    if (n == 0) break;
    dati.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return dati;
}

std::expected<std::string, std::string> leggi_file_regolare(const fs::path& p,
                                                            std::uint64_t massimo) {
  // No link followed, no wait on a FIFO's writer; what it is, is asked of the open file itself.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errore(errno);
  struct stat st {};
  int e = 0;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (S_ISDIR(st.st_mode)) {
    e = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    e = EINVAL;
  } else if (static_cast<std::uint64_t>(st.st_size) > massimo) {
    e = EFBIG;
  }
  std::string dati;
  char buf[65536];
  while (e == 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno != EINTR) e = errno;
      continue;
    }
    if (n == 0) break;
    dati.append(buf, static_cast<std::size_t>(n));
    // Still growing while it is read.
    if (dati.size() > massimo) e = EFBIG;
  }
  ::close(fd);
  if (e != 0) return errore(e);
  return dati;
}

namespace {

std::expected<void, std::string> scrivi_e_chiudi(int fd, std::string_view dati) {
  const char* q = dati.data();
  std::size_t resto = dati.size();
  while (resto > 0) {
    ssize_t n = ::write(fd, q, resto);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return errore(e);
    }
    q += n;
    resto -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return errore(errno);
  return {};
}

}  // namespace

std::expected<void, std::string> scrivi_file(const fs::path& p, std::string_view dati,
                                             bool privato) {
  // A private file is born 0600, so it is never readable by others, not even for a moment.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privato ? 0600 : 0666);
  if (fd < 0) return errore(errno);
  if (privato) {
    // An older file keeps its mode on O_CREAT: narrow it before any byte goes in.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
      int e = errno;
      ::close(fd);
      return errore(e);
    }
  }
  return scrivi_e_chiudi(fd, dati);
}

std::expected<void, std::string> sostituisci_file(const fs::path& file, const fs::path& temporaneo,
                                                  std::string_view dati, bool privato) {
  // Whatever stands under the temporary name goes first (a link is removed, not followed);
  // then only a file made here and now is written. Should a link be planted again in
  // between, the exclusive create fails rather than write through it.
  if (::unlink(temporaneo.c_str()) != 0 && errno != ENOENT) return errore(errno);
  int fd = ::open(temporaneo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  privato ? 0600 : 0666);
  if (fd < 0) return errore(errno);
  if (auto r = scrivi_e_chiudi(fd, dati); !r) return r;
  return rinomina(temporaneo, file);
}

std::expected<void, std::string> rinomina(const fs::path& da, const fs::path& a) {
  if (::rename(da.c_str(), a.c_str()) != 0) return errore(errno);
  return {};
}

std::expected<void, std::string> crea_cartelle(const fs::path& p) {
  if (p.empty()) return {};
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  int e = errno;
  if (e == ENOENT && p.has_parent_path() && p.parent_path() != p) {
    if (auto r = crea_cartelle(p.parent_path()); !r) return r;
    if (::mkdir(p.c_str(), 0777) == 0) return {};
    e = errno;
  }
  // Already there as a folder (perhaps made by another thread just now) is success.
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return errore(e);
}

// ---- Advisory lock ----------------------------------------------------------------------

std::expected<BloccoFile, std::string> BloccoFile::prendi(const fs::path& p) {
  // A link planted under the name is neither created through nor locked: it is an error.
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(testo_errore_os(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return std::unexpected(testo_errore_os(e));
  }
  BloccoFile b;
  b.maniglia_ = fd;
  return b;
}

// Closing the descriptor lets go of the lock.
void BloccoFile::rilascia() {
  if (maniglia_ >= 0) ::close(static_cast<int>(maniglia_));
  maniglia_ = -1;
}

}  // namespace velarco::piattaforma
