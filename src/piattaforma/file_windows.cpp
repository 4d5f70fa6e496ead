#include <windows.h>

#include <cstdint>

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

std::expected<std::string, std::string> leggi_file_regolare(const fs::path& p,
                                                            std::uint64_t massimo) {
  // The link itself is opened, not its target; what it is, is asked of the open handle.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, CONDIVISIONE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errore(GetLastError());
  DWORD e = ERROR_SUCCESS;
  BY_HANDLE_FILE_INFORMATION info{};
  // A device name (CON.json on older systems) opens the device: only a disk file will do.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    e = ERROR_NOT_SUPPORTED;
  } else if (!GetFileInformationByHandle(h, &info)) {
    e = GetLastError();
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    e = ERROR_CANT_RESOLVE_FILENAME;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    e = ERROR_DIRECTORY;
  } else if ((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > massimo) {
    e = ERROR_FILE_TOO_LARGE;
  }
  std::string dati;
  char buf[65536];
  while (e == ERROR_SUCCESS) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      e = GetLastError();
      break;
    }
    if (n == 0) break;
    dati.append(buf, n);
    // Still growing while it is read.
    if (dati.size() > massimo) e = ERROR_FILE_TOO_LARGE;
  }
  CloseHandle(h);
  if (e != ERROR_SUCCESS) return errore(e);
  return dati;
}

namespace {

std::expected<void, std::string> scrivi_e_chiudi(HANDLE h, std::string_view dati) {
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

}  // namespace

// Files under the user's profile inherit an ACL that only the user (and the system) can
// read, so `privato` needs nothing more here.
std::expected<void, std::string> scrivi_file(const fs::path& p, std::string_view dati,
                                             bool /*privato*/) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, CONDIVISIONE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errore(GetLastError());
  return scrivi_e_chiudi(h, dati);
}

std::expected<void, std::string> sostituisci_file(const fs::path& file, const fs::path& temporaneo,
                                                  std::string_view dati, bool /*privato*/) {
  // Whatever stands under the temporary name goes first (DeleteFileW removes a link itself,
  // never its target); then only a file made here and now is written. Should a link be
  // planted again in between, CREATE_NEW fails rather than write through it.
  if (!DeleteFileW(temporaneo.c_str())) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) return errore(e);
  }
  HANDLE h = CreateFileW(temporaneo.c_str(), GENERIC_WRITE, CONDIVISIONE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errore(GetLastError());
  if (auto r = scrivi_e_chiudi(h, dati); !r) return r;
  return rinomina(temporaneo, file);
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
  // A link planted under the name is opened itself, so nothing is created through it, and
  // refused, so nothing is locked through it either.
  HANDLE h =
      CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, CONDIVISIONE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errore(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD e = ERROR_SUCCESS;
  if (!GetFileInformationByHandle(h, &info)) {
    e = GetLastError();
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    e = ERROR_CANT_RESOLVE_FILENAME;
  }
  if (e != ERROR_SUCCESS) {
    CloseHandle(h);
    return errore(e);
  }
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
