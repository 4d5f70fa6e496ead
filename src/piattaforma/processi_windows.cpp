// Child processes on Windows: CreateProcessW without a window, liveness by creation time.
#include <windows.h>

#include <algorithm>

#include "piattaforma/base_interno.h"
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace fs = std::filesystem;

namespace {

using interno::largo;

bool ha_nul(std::wstring_view s) { return s.find(L'\0') != std::wstring_view::npos; }
bool ha_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

HANDLE maniglia(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }
std::intptr_t valore(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }
constexpr std::intptr_t NESSUNA = -1;  // INVALID_HANDLE_VALUE

bool esiste_file(const fs::path& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<fs::path> cartella_sistema(UINT(WINAPI* chiedi)(LPWSTR, UINT)) {
  wchar_t buf[MAX_PATH + 1];
  UINT n = chiedi(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return fs::path(std::wstring(buf, n));
}

// Variable names compare without letter case, as Windows itself compares them.
int confronta_nomi(std::wstring_view a, std::wstring_view b) {
  int r = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                               static_cast<int>(b.size()), TRUE);
  return r - CSTR_EQUAL;
}

// The name of an environment entry: up to the first "=" after the first character (entries
// such as "=C:=C:\dir" begin with one).
std::wstring_view nome_voce(std::wstring_view voce) {
  auto uguale = voce.find(L'=', 1);
  return voce.substr(0, uguale == std::wstring_view::npos ? voce.size() : uguale);
}

// The program's environment without the `senza` names and with one variable set (when given),
// as a sorted Unicode block.
std::wstring blocco_ambiente(const std::vector<std::wstring>& senza,
                             const std::optional<std::pair<std::wstring, std::wstring>>& nuova) {
  std::vector<std::wstring> voci;
  if (wchar_t* amb = GetEnvironmentStringsW()) {
    for (const wchar_t* p = amb; *p; p += wcslen(p) + 1) {
      std::wstring voce(p);
      auto nome = nome_voce(voce);
      bool via = nuova && confronta_nomi(nome, nuova->first) == 0;
      for (const auto& s : senza) via = via || confronta_nomi(nome, s) == 0;
      if (!via) voci.push_back(std::move(voce));
    }
    FreeEnvironmentStringsW(amb);
  }
  if (nuova) voci.push_back(nuova->first + L"=" + nuova->second);
  std::stable_sort(voci.begin(), voci.end(), [](const std::wstring& a, const std::wstring& b) {
    return confronta_nomi(nome_voce(a), nome_voce(b)) < 0;
  });
  std::wstring blocco;
  for (const auto& v : voci) {
    blocco += v;
    blocco += L'\0';
  }
  blocco += L'\0';
  return blocco;
}

}  // namespace

class AvvioFiglio {
 public:
  static HANDLE uscita(const FileUscita& f) { return maniglia(f.uscita_); }
  static HANDLE errori(const FileUscita& f) { return maniglia(f.errori_); }
  static void imposta(FileUscita& f, HANDLE a, HANDLE b) {
    f.uscita_ = valore(a);
    f.errori_ = valore(b);
  }
  static ProcessoFiglio figlio(const PROCESS_INFORMATION& pi) {
    ProcessoFiglio p;
    p.pid_ = pi.dwProcessId;
    p.atteso_ = false;
    p.maniglia_ = pi.hProcess;
    return p;
  }
};

// ---- FileUscita -------------------------------------------------------------------------

namespace {

// The file is opened itself, never what a link points to. A device (NUL) is written as it
// is, and a file with no other name is emptied; a link, or a file that has a second name,
// is removed and a new file made in its place. Should a link be planted again in between,
// CREATE_NEW fails rather than write through it.
HANDLE apri_uscita(const fs::path& p, SECURITY_ATTRIBUTES* sa) {
  constexpr DWORD CONDIVISIONE = FILE_SHARE_READ | FILE_SHARE_WRITE;
  constexpr DWORD ATTRIBUTI = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h =
      CreateFileW(p.c_str(), GENERIC_WRITE, CONDIVISIONE, sa, OPEN_ALWAYS, ATTRIBUTI, nullptr);
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && info.nNumberOfLinks == 1) {
    if (SetEndOfFile(h)) return h;  // just opened, so at position 0
    DWORD e = GetLastError();
    CloseHandle(h);
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  CloseHandle(h);
  if (!DeleteFileW(p.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return INVALID_HANDLE_VALUE;
  return CreateFileW(p.c_str(), GENERIC_WRITE, CONDIVISIONE, sa, CREATE_NEW, ATTRIBUTI, nullptr);
}

}  // namespace

std::expected<FileUscita, std::string> FileUscita::crea(const fs::path& p) {
  if (ha_nul(p.native())) return std::unexpected(std::string(ERRORE_NUL));
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE h = apri_uscita(p, &sa);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(ultimo_errore_os());
  // A duplicate refers to the same file object, hence the same file position.
  HANDLE h2 = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &h2, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    std::string e = ultimo_errore_os();
    CloseHandle(h);
    return std::unexpected(e);
  }
  FileUscita f;
  AvvioFiglio::imposta(f, h, h2);
  return f;
}

FileUscita::FileUscita(FileUscita&& o) noexcept : uscita_(o.uscita_), errori_(o.errori_) {
  o.uscita_ = o.errori_ = NESSUNA;
}

FileUscita& FileUscita::operator=(FileUscita&& o) noexcept {
  if (this != &o) {
    chiudi();
    uscita_ = o.uscita_;
    errori_ = o.errori_;
    o.uscita_ = o.errori_ = NESSUNA;
  }
  return *this;
}

FileUscita::~FileUscita() { chiudi(); }

void FileUscita::chiudi() {
  if (uscita_ != NESSUNA) CloseHandle(maniglia(uscita_));
  if (errori_ != NESSUNA) CloseHandle(maniglia(errori_));
  uscita_ = errori_ = NESSUNA;
}

// ---- ProcessoFiglio ---------------------------------------------------------------------


void ProcessoFiglio::rilascia() {
  // Closing the handle does not touch the child; Windows keeps no zombies.
  if (maniglia_) CloseHandle(static_cast<HANDLE>(maniglia_));
  maniglia_ = nullptr;
  pid_ = 0;
  atteso_ = true;
}

std::expected<int, std::string> ProcessoFiglio::attendi() {
  if (!maniglia_) return std::unexpected(testo_errore_os(ERROR_INVALID_HANDLE));
  HANDLE h = static_cast<HANDLE>(maniglia_);
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return std::unexpected(ultimo_errore_os());
  DWORD codice = 0;
  if (!GetExitCodeProcess(h, &codice)) return std::unexpected(ultimo_errore_os());
  atteso_ = true;
  return static_cast<int>(codice);
}

// ---- Program names ----------------------------------------------------------------------

std::expected<fs::path, std::string> trova_programma(const fs::path& programma) {
  if (programma.empty()) return std::unexpected(testo_errore_os(ERROR_FILE_NOT_FOUND));
  if (programma.has_root_name() || programma.has_root_directory() || programma.has_parent_path())
    return programma;
  fs::path nome = programma;
  if (!nome.has_extension()) nome += L".exe";

  std::vector<fs::path> cartelle;
  std::wstring proprio(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, proprio.data(), static_cast<DWORD>(proprio.size()));
    if (n == 0) break;
    if (n < proprio.size()) {
      proprio.resize(n);
      cartelle.push_back(fs::path(proprio).parent_path());
      break;
    }
    proprio.resize(proprio.size() * 2);
  }
  if (auto s = cartella_sistema(GetSystemDirectoryW)) cartelle.push_back(*s);
  if (auto w = cartella_sistema(GetWindowsDirectoryW)) {
    cartelle.push_back(*w / L"System");
    cartelle.push_back(*w);
  }
  if (auto path = variabile("PATH")) {
    std::wstring p = largo(*path);
    std::size_t i = 0;
    while (i <= p.size()) {
      std::size_t j = p.find(L';', i);
      if (j == std::wstring::npos) j = p.size();
      std::wstring c = p.substr(i, j - i);
      i = j + 1;
      c.erase(std::remove(c.begin(), c.end(), L'"'), c.end());
      // An entry such as "." or "bin" would name a folder relative to the current one.
      if (!c.empty() && fs::path(c).is_absolute()) cartelle.push_back(fs::path(c));
    }
  }
  for (const auto& c : cartelle) {
    fs::path candidato = c / nome;
    if (esiste_file(candidato)) return candidato;
  }
  return std::unexpected(testo_errore_os(ERROR_FILE_NOT_FOUND));
}

// ---- Start ------------------------------------------------------------------------------

std::expected<ProcessoFiglio, std::string> avvia_processo(const ComandoFiglio& comando,
                                                          const FileUscita& uscita) {
  if (ha_nul(comando.programma.native()) || ha_nul(comando.cartella.native()))
    return std::unexpected(std::string(ERRORE_NUL));
  std::wstring ambiente;
  std::optional<std::pair<std::wstring, std::wstring>> nuova;
  if (comando.variabile) {
    const auto& [nome, valore] = *comando.variabile;
    if (ha_nul(nome) || ha_nul(valore)) return std::unexpected(std::string(ERRORE_NUL));
    if (nome.empty() || nome.find('=') != std::string::npos)
      return std::unexpected(testo_errore_os(ERROR_INVALID_PARAMETER));
    nuova.emplace(largo(nome), largo(valore));
  }
  std::vector<std::wstring> senza;
  for (const auto& s : comando.senza) senza.push_back(largo(s));
  if (nuova || !senza.empty()) ambiente = blocco_ambiente(senza, nuova);

  auto programma = trova_programma(comando.programma);
  if (!programma) return std::unexpected(programma.error());
  auto riga = riga_comando_windows(testo_percorso(*programma), comando.argomenti);
  if (!riga) return std::unexpected(riga.error());
  std::wstring riga_w = largo(*riga);
  // 32,767 characters including the terminating NUL; checked here because not every
  // implementation of CreateProcessW enforces it.
  if (riga_w.size() > 32766) return std::unexpected(testo_errore_os(ERROR_FILENAME_EXCED_RANGE));

  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE nulla = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
  if (nulla == INVALID_HANDLE_VALUE) return std::unexpected(ultimo_errore_os());

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nulla;
  si.hStdOutput = AvvioFiglio::uscita(uscita);
  si.hStdError = AvvioFiglio::errori(uscita);
  PROCESS_INFORMATION pi{};
  DWORD flag = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  BOOL ok = CreateProcessW(programma->c_str(), riga_w.data(), nullptr, nullptr, TRUE, flag,
                           ambiente.empty() ? nullptr : ambiente.data(),
                           comando.cartella.empty() ? nullptr : comando.cartella.c_str(), &si, &pi);
  DWORD errore = ok ? 0 : GetLastError();
  CloseHandle(nulla);
  if (!ok) return std::unexpected(testo_errore_os(static_cast<int>(errore)));
  CloseHandle(pi.hThread);
  return AvvioFiglio::figlio(pi);
}

// ---- Liveness ---------------------------------------------------------------------------

std::optional<IdentitaProcesso> processo_vivo(std::uint32_t pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return std::nullopt;
  std::optional<IdentitaProcesso> r;
  FILETIME creato{}, uscito{}, kernel{}, utente{};
  if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT &&
      GetProcessTimes(h, &creato, &uscito, &kernel, &utente)) {
    std::uint64_t avvio =
        (static_cast<std::uint64_t>(creato.dwHighDateTime) << 32) | creato.dwLowDateTime;
    r = IdentitaProcesso{pid, avvio};
  }
  CloseHandle(h);
  return r;
}

}  // namespace velarco::piattaforma
