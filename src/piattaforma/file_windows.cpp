#include <windows.h>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> errore(DWORD codice) {
  return std::unexpected(testo_errore_os(static_cast<int>(codice)));
}

constexpr DWORD CONDIVISIONE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::expected<std::string, std::string> leggi_file(const fs::path& p) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, CONDIVISIONE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errore(GetLastError());
  std::string dati;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD e = GetLastError();
      CloseHandle(h);
      return errore(e);
    }
    if (n == 0) break;
    dati.append(buf, n);
  }
  CloseHandle(h);
  return dati;
}

// Files under the user's profile inherit an ACL that only the user (and the system) can
// read, so `privato` needs nothing more here.
std::expected<void, std::string> scrivi_file(const fs::path& p, std::string_view dati,
                                             bool /*privato*/) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, CONDIVISIONE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errore(GetLastError());
  const char* q = dati.data();
  std::size_t resto = dati.size();
  while (resto > 0) {
    DWORD pezzo = resto > 0x40000000u ? 0x40000000u : static_cast<DWORD>(resto);
    DWORD n = 0;
    if (!WriteFile(h, q, pezzo, &n, nullptr)) {
      DWORD e = GetLastError();
      CloseHandle(h);
      return errore(e);
    }
    q += n;
    resto -= n;
  }
  if (!CloseHandle(h)) return errore(GetLastError());
  return {};
}

std::expected<void, std::string> rinomina(const fs::path& da, const fs::path& a) {
  if (!MoveFileExW(da.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return errore(GetLastError());
  }
  return {};
}

std::expected<void, std::string> crea_cartelle(const fs::path& p) {
  if (p.empty()) return {};
  if (CreateDirectoryW(p.c_str(), nullptr)) return {};
  DWORD e = GetLastError();
  if (e == ERROR_PATH_NOT_FOUND && p.has_parent_path() && p.parent_path() != p) {
    if (auto r = crea_cartelle(p.parent_path()); !r) return r;
    if (CreateDirectoryW(p.c_str(), nullptr)) return {};
    e = GetLastError();
  }
  DWORD attributi = GetFileAttributesW(p.c_str());
  if (attributi != INVALID_FILE_ATTRIBUTES && (attributi & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return errore(e);
}

// ---- Advisory lock ----------------------------------------------------------------------

std::expected<BloccoFile, std::string> BloccoFile::prendi(const fs::path& p) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, CONDIVISIONE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errore(GetLastError());
  OVERLAPPED ov{};
  // The whole file, however long it grows; waits for another holder.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    return errore(e);
  }
  BloccoFile b;
  b.maniglia_ = reinterpret_cast<std::intptr_t>(h);
  return b;
}

// Closing the handle lets go of the lock.
void BloccoFile::rilascia() {
  if (maniglia_ != -1) CloseHandle(reinterpret_cast<HANDLE>(maniglia_));
  maniglia_ = -1;
}

}  // namespace velarco::piattaforma
