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
// A file that someone else may have planted in our folder: only a regular file of at most
// `massimo` bytes is read. A link is not followed (O_NOFOLLOW / FILE_FLAG_OPEN_REPARSE_POINT)
// and a FIFO or device is not waited on (O_NONBLOCK, then fstat / the handle's type and
// attributes): a link, a folder, anything but a regular file, or a larger file gives the
// system's error text for that, as a failed read does.
std::expected<std::string, std::string> leggi_file_regolare(const std::filesystem::path& p,
                                                            std::uint64_t massimo);
// The safe save: writes `dati` as a new file under the name `temporaneo`, then renames it over
// `file`, so `file` holds either its old or its new bytes, never part of them. A link planted
// under either name is replaced, never written through: whatever stands under `temporaneo` is
// removed first and the file is created exclusively without following a link (O_CREAT |
// O_EXCL | O_NOFOLLOW / CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT). A failed rename leaves
// `temporaneo` behind. `privato` as for scrivi_file (a new file here is born 0600).
// Failure: the system's error text.
std::expected<void, std::string> sostituisci_file(const std::filesystem::path& file,
                                                  const std::filesystem::path& temporaneo,
                                                  std::string_view dati, bool privato = false);
// Replaces `a` with `da` in one step (rename(2) / MoveFileExW with MOVEFILE_REPLACE_EXISTING).
std::expected<void, std::string> rinomina(const std::filesystem::path& da,
                                          const std::filesystem::path& a);
std::expected<void, std::string> crea_cartelle(const std::filesystem::path& p);
// The last-write time of a file or folder at the file system's own precision (std::filesystem
// gives whole seconds on Windows). Failure: the system's error text.
std::expected<std::chrono::system_clock::time_point, std::string> ora_scrittura(
    const std::filesystem::path& p);

// An exclusive advisory lock on a whole file, across processes (flock / LockFileEx), held
// while the object lives. The system lets go of it when its process ends, however it ends.
class BloccoFile {
 public:
  // Opens `p` (creating it when missing, never its folder) and waits until the lock is ours.
  // Failure: the system's error text.
  static std::expected<BloccoFile, std::string> prendi(const std::filesystem::path& p);

  BloccoFile(BloccoFile&&) noexcept;
  BloccoFile& operator=(BloccoFile&&) noexcept;
  BloccoFile(const BloccoFile&) = delete;
  BloccoFile& operator=(const BloccoFile&) = delete;
  ~BloccoFile();

 private:
  BloccoFile() = default;
  void rilascia();
  std::intptr_t maniglia_ = -1;  // a file descriptor here, a HANDLE on Windows
};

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

// Process identity that survives pid reuse: on Windows the creation time in 100 ns units
// since 1601; here avvio_da_tick of the start ticks since boot and the boot id, which no step
// of the wall clock moves.
struct IdentitaProcesso {
  std::uint32_t pid = 0;
  std::uint64_t avvio = 0;
  bool operator==(const IdentitaProcesso&) const = default;
};

class AvvioFiglio;  // the OS files' starter; reaches the handles below

// The output file of a windowless child, created anew (emptied when it exists), with a second
// handle on the same open file so that stdout and stderr write through one file position.
class FileUscita {
 public:
  // Creates the file, then the second handle; either failure gives the system's error text.
  static std::expected<FileUscita, std::string> crea(const std::filesystem::path& p);

  FileUscita(FileUscita&&) noexcept;
  FileUscita& operator=(FileUscita&&) noexcept;
  FileUscita(const FileUscita&) = delete;
  FileUscita& operator=(const FileUscita&) = delete;
  ~FileUscita();

 private:
  FileUscita() = default;
  void chiudi();
  friend class AvvioFiglio;
  // File descriptors here, HANDLEs on Windows.
  std::intptr_t uscita_ = -1;
  std::intptr_t errori_ = -1;
};

// POSIX: sets a variable for the program's own libraries, unless the user's environment
// already has it, and keeps it from every child avvia_processo starts (the user's own stays
// theirs to pass on). Call before any thread starts.
void imposta_per_il_programma(const char* nome, const char* valore);

struct ComandoFiglio {
  // A bare name is resolved with trova_programma before the start, never in the current or
  // the child's working folder.
  std::filesystem::path programma;
  std::vector<std::string> argomenti;  // without the program name
  std::filesystem::path cartella;      // working folder; empty: the caller's
  // Added to the program's own environment, replacing a variable of the same name
  // (compared without letter case on Windows).
  std::optional<std::pair<std::string, std::string>> variabile;
  // Removed from the program's own environment (same name rule), before `variabile` is added.
  std::vector<std::string> senza;
};

// A started child. attendi() blocks until it ends and gives its exit code; a child dropped
// without waiting is reaped in the background (never left as a zombie).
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
  friend class AvvioFiglio;
  void rilascia();
  std::uint32_t pid_ = 0;
  bool atteso_ = true;
  void* maniglia_ = nullptr;  // process handle on Windows; unused here
};

// Starts a windowless child (CREATE_NO_WINDOW / a new session), stdin from the null device,
// stdout and stderr into `uscita`. The parent's handles on the file stay open until `uscita`
// is destroyed. Failure: the system's error text; an argument, path or variable holding a
// NUL gives "nul byte found in provided data"; on Windows a command line longer than 32,767
// characters gives the system's text for ERROR_FILENAME_EXCED_RANGE.
std::expected<ProcessoFiglio, std::string> avvia_processo(const ComandoFiglio& comando,
                                                          const FileUscita& uscita);

// The running process with this pid and its creation time, or none when it cannot be
// opened, has ended (a zombie counts as ended) or its times cannot be read.
std::optional<IdentitaProcesso> processo_vivo(std::uint32_t pid);

#ifndef _WIN32
// The `avvio` of a process started `tick` clock ticks after the boot whose id (from
// /proc/sys/kernel/random/boot_id) is `id_avvio`.
std::uint64_t avvio_da_tick(std::uint64_t tick, std::string_view id_avvio);
#endif

inline constexpr std::string_view ERRORE_NUL = "nul byte found in provided data";

// Where a program name leads. A name with a folder comes back unchanged. A bare name: on
// Windows ".exe" is added when it has no extension and it is looked for in this program's
// own folder, the system folders (GetSystemDirectoryW, the 16-bit system folder,
// GetWindowsDirectoryW), then PATH; here it is looked for in PATH. Never in the current
// folder: PATH entries that are not absolute ("", ".", "bin") are skipped on both.
// Not found: the system's text for ERROR_FILE_NOT_FOUND / ENOENT.
std::expected<std::filesystem::path, std::string> trova_programma(
    const std::filesystem::path& programma);

// Windows command-line quoting of one argument: quoted when empty or holding a blank or a
// tab; a double quote is escaped and the backslashes before it (or before the closing quote)
// are doubled. Pure text, available on every OS for tests.
std::string cita_argomento_windows(std::string_view argomento);
// The whole command line: the program in double quotes, then each argument quoted as above,
// separated by one blank. ERRORE_NUL when the program or an argument holds a NUL.
std::expected<std::string, std::string> riga_comando_windows(
    std::string_view programma, const std::vector<std::string>& argomenti);

// ---- Visible consoles -------------------------------------------------------------------

// The interpreter of a visible console: Windows PowerShell there, POSIX sh here.
enum class Interprete { PowerShell, Sh };
#ifdef _WIN32
inline constexpr Interprete INTERPRETE_CONSOLE = Interprete::PowerShell;
#else
inline constexpr Interprete INTERPRETE_CONSOLE = Interprete::Sh;
#endif

// Doubles every single quote for a single-quoted PowerShell literal. PowerShell also ends
// such a literal on the typographic quotes U+2018 to U+201B, so those are doubled too.
std::string raddoppia_apici(std::string_view testo);
// `testo` as one single-quoted literal of the interpreter, whatever its characters:
// PowerShell '…' with raddoppia_apici, sh '…' with each ' written '\''.
std::string cita_letterale(std::string_view testo, Interprete interprete = INTERPRETE_CONSOLE);

// What to hand Windows PowerShell 5.1 so that a program it runs receives `valore` byte for
// byte. PowerShell wraps an argument holding a blank in double quotes and escapes nothing
// inside; the program then splits its command line by the standard rules.
std::string argomento_per_powershell(std::string_view valore);

// A command for a visible console, written once by its caller and put into the interpreter's
// own syntax: every value is quoted by that interpreter's rule, so no value can change what
// the command does. Steps run one after the other.
class ComandoConsole {
 public:
  struct Argomento {
    enum class Tipo { Parola, Testo, Variabile };
    Tipo tipo;
    std::string valore;
  };
  // An option or an id, written bare when it holds only ASCII letters, digits, "-", "_" and
  // "." (an empty word adds nothing); quoted like testo() otherwise.
  static Argomento parola(std::string_view valore);
  // Always one quoted literal: a text, or a path as text. For PowerShell it is the literal of
  // argomento_per_powershell(valore), as is a variable's value when the console runs.
  static Argomento testo(std::string_view valore);
  static Argomento percorso(const std::filesystem::path& valore);
  // The value of a variable set by an earlier step, as one argument.
  static Argomento variabile(std::string_view nome);

  explicit ComandoConsole(Interprete interprete = INTERPRETE_CONSOLE) : interprete_(interprete) {}

  // Reads a whole UTF-8 file into a variable (letters, digits and "_", not starting with a
  // digit; anything else is an internal fault).
  //   PowerShell: $i = Get-Content -Raw -Encoding UTF8 -LiteralPath '…'
  //   sh:         i=$(cat -- '…'; printf .); i=${i%.}
  ComandoConsole& leggi_file(std::string_view variabile, const std::filesystem::path& file);
  // Runs a program.  PowerShell: & '…' args   sh: '…' args (a bare name found on PATH goes as
  // the path found, see trova_programma)
  ComandoConsole& esegui(const std::filesystem::path& programma,
                         const std::vector<Argomento>& argomenti);

  Interprete interprete() const { return interprete_; }
  // The steps joined with "; ".
  std::string testo() const;

 private:
  std::string arg(const Argomento& a) const;
  Interprete interprete_;
  std::vector<std::string> passi_;
};

// The script that a console runs: the move into the folder, then `comando`.
//   PowerShell: Set-Location -LiteralPath '…'; comando
//   sh:         cd -- '…' && { comando
//               }; exec "${SHELL:-sh}"          (the shell stays open, as -NoExit does)
std::string script_console(const std::filesystem::path& cartella, std::string_view comando,
                           Interprete interprete = INTERPRETE_CONSOLE);

// The program and arguments that open the console (exposed for tests).
//   Windows: powershell.exe -NoExit -NoProfile -Command <script>
//   here:    the first terminal emulator found on PATH (x-terminal-emulator, then
//            gnome-terminal, konsole, xfce4-terminal, xterm) with its own "run this" option,
//            then sh -c <script>. None found: the system's text for ENOENT.
std::expected<std::vector<std::string>, std::string> argomenti_console(
    const std::filesystem::path& cartella, std::string_view comando);

// Opens a new visible console in `cartella` running `comando` (in the console interpreter's
// syntax; build it with ComandoConsole). Returns at once; the console is not waited for and
// its handles are released. Failure: the system's error text.
std::expected<void, std::string> apri_console(const std::filesystem::path& cartella,
                                              std::string_view comando);

// ---- Start at login ----------------------------------------------------------------------

// Registers this program (its own full path) to start at the user's login with the one
// argument "--nascosto", or removes that registration: the Run value on Windows, an XDG
// autostart file here. Failure: the system's error text.
std::expected<void, std::string> imposta_avvio_automatico(bool attivo);

// ---- HTTP -------------------------------------------------------------------------------

struct RichiestaHttp {
  std::string metodo = "GET";
  std::string url;                                   // full address, query included
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::optional<std::string> corpo;                  // sent as is
  std::chrono::milliseconds scadenza{30000};         // whole exchange
  std::optional<std::string> agente;                 // User-Agent; none sends no such header
};

struct RispostaHttp {
  int stato = 0;
  std::string corpo;
};

enum class TipoErroreHttp {
  Costruzione,  // the address (or a header) is not valid: "builder error…"
  Invio,        // no connection, time-out before the reply, broken while sending
  Corpo,        // the reply's head arrived, its body could not be read completely
};
struct ErroreHttp {
  TipoErroreHttp tipo;
  std::string dettaglio;  // the backend's own words, for diagnostics only
  int stato = 0;          // Corpo: the status of the reply whose body was lost
};

// One blocking exchange; a fresh connection each call (libcurl / WinHTTP). Redirects are
// not followed (a 3xx is returned as it is). A backend that cannot be set up at all is an
// internal fault: std::runtime_error("client http").
std::expected<RispostaHttp, ErroreHttp> esegui_http(const RichiestaHttp& richiesta);

}  // namespace velarco::piattaforma
