// The only door to the operating system. Every OS call of the program lives behind this
// header, in one file per facility and OS (*_posix.cpp, *_windows.cpp).
// Texts are UTF-8; paths are std::filesystem::path, converted at this edge.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velarco::piattaforma {

// ---- UTF-8 paths ------------------------------------------------------------------------

// A path from UTF-8 text, and back. Never through the narrow code page.
std::filesystem::path percorso(std::string_view utf8);
std::string testo_percorso(const std::filesystem::path& p);

// ---- Environment ------------------------------------------------------------------------

// The variable's value; none when unset or not valid Unicode (UTF-16 on Windows, UTF-8 here).
std::optional<std::string> variabile(const char* nome);
// For tests: set (or, with none, remove) a variable of this process.
void imposta_variabile(const char* nome, const std::optional<std::string>& valore);

// ---- Known folders ----------------------------------------------------------------------

enum class CartellaNota { DatiLocali, Documenti, Scrivania, Profilo };
// Windows: SHGetKnownFolderPath with default flags; here: XDG. None when the system has none.
std::optional<std::filesystem::path> cartella_nota(CartellaNota quale);

// ---- Error texts ------------------------------------------------------------------------

// "<system message, trailing white space removed> (os error N)" for a file or process error:
// errno here, a Windows error number there.
std::string testo_errore_os(int codice);
// Same form, for an error code filled by std::filesystem or the platform layer.
std::string testo_errore(const std::error_code& ec);
// The last error of this thread (errno / GetLastError) in the form above.
std::string ultimo_errore_os();
// Windows only: "<message> (0x8007000D)", or the code alone when the system has no message.
std::string testo_codice_risultato(std::uint32_t hresult);

// ---- Files ------------------------------------------------------------------------------

std::expected<std::string, std::string> leggi_file(const std::filesystem::path& p);
// Creates or truncates, then writes all bytes. Files holding secrets pass privato = true
// (mode 0600 here; the per-user profile ACL on Windows).
std::expected<void, std::string> scrivi_file(const std::filesystem::path& p, std::string_view dati,
                                             bool privato = false);
// Replaces `a` with `da` in one step (rename(2) / MoveFileExW with MOVEFILE_REPLACE_EXISTING).
std::expected<void, std::string> rinomina(const std::filesystem::path& da,
                                          const std::filesystem::path& a);
std::expected<void, std::string> crea_cartelle(const std::filesystem::path& p);

// ---- Clock ------------------------------------------------------------------------------

struct OraLocale {
  std::chrono::year_month_day data;
  std::chrono::weekday giorno;
  std::int32_t secondi;  // since local midnight
};
// One reading of the local clock (localtime_r / localtime_s).
OraLocale ora_locale();
OraLocale ora_locale_di(std::int64_t ms_unix);
// Milliseconds since the Unix epoch, UTC.
std::int64_t adesso_ms();

// ---- UUID -------------------------------------------------------------------------------

// Random version-4 UUID, lower-case, hyphenated.
std::string nuovo_uuid();

// ---- Per-user data protection -----------------------------------------------------------

// DPAPI (current user, no entropy, CRYPTPROTECT_UI_FORBIDDEN) on Windows; a per-user key
// from the Secret Service with libsodium secretbox here.
std::expected<std::string, std::string> proteggi(std::string_view dati);
std::expected<std::string, std::string> sproteggi(std::string_view protetti);

// ---- Processes --------------------------------------------------------------------------

// Process identity that survives pid reuse: creation time in 100 ns units since 1601.
struct IdentitaProcesso {
  std::uint32_t pid = 0;
  std::uint64_t avvio = 0;
};

struct ComandoFiglio {
  std::filesystem::path programma;        // a bare name is resolved as the OS resolves names
  std::vector<std::string> argomenti;     // without the program name
  std::filesystem::path cartella;         // working folder
  std::optional<std::pair<std::string, std::string>> variabile;  // added to the environment
  std::filesystem::path uscita;           // stdout and stderr, one shared file position
};

// A started child; wait() blocks until it ends and gives its exit code.
class ProcessoFiglio {
 public:
  ProcessoFiglio() = default;
  ProcessoFiglio(ProcessoFiglio&&) noexcept;
  ProcessoFiglio& operator=(ProcessoFiglio&&) noexcept;
  ProcessoFiglio(const ProcessoFiglio&) = delete;
  ProcessoFiglio& operator=(const ProcessoFiglio&) = delete;
  ~ProcessoFiglio();

  std::uint32_t pid() const { return pid_; }
  std::expected<int, std::string> attendi();

 private:
  friend std::expected<ProcessoFiglio, std::string> avvia_processo(const ComandoFiglio&);
  std::uint32_t pid_ = 0;
  void* maniglia_ = nullptr;  // process handle on Windows; unused here
};

// Starts a windowless child (CREATE_NO_WINDOW / new session), stdin from the null device.
std::expected<ProcessoFiglio, std::string> avvia_processo(const ComandoFiglio& comando);

// The running process with this pid and its creation time, or none.
std::optional<IdentitaProcesso> processo_vivo(std::uint32_t pid);

// ---- Visible consoles -------------------------------------------------------------------

// Windows: powershell.exe -NoExit -NoProfile -Command "Set-Location -LiteralPath '…'; …"
// in a new console; here: the user's terminal emulator running the same steps in sh.
// Returns at once; the console is not waited for.
std::expected<void, std::string> apri_console(const std::filesystem::path& cartella,
                                              const std::string& comando);
// Doubles every single quote, for a single-quoted PowerShell literal.
std::string raddoppia_apici(std::string_view testo);
// Windows command-line quoting of one argument (exposed for tests on both OSes).
std::string cita_argomento_windows(std::string_view argomento);

// ---- HTTP -------------------------------------------------------------------------------

struct RichiestaHttp {
  std::string metodo = "GET";
  std::string url;                                   // full address, query included
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::optional<std::string> corpo;                  // sent as is
  std::chrono::milliseconds scadenza{30000};         // whole exchange
};

struct RispostaHttp {
  int stato = 0;
  std::string corpo;
};

enum class TipoErroreHttp {
  Costruzione,  // the address is not valid: "builder error…"
  Invio,        // no connection, time-out before the reply, broken while sending
  Corpo,        // the body could not be read completely
};
struct ErroreHttp {
  TipoErroreHttp tipo;
  std::string dettaglio;  // the backend's own words, for diagnostics only
};

// One blocking exchange; a fresh connection each call (libcurl / WinHTTP).
std::expected<RispostaHttp, ErroreHttp> esegui_http(const RichiestaHttp& richiesta);

}  // namespace velarco::piattaforma
