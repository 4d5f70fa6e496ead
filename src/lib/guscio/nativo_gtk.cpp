// The shell's few calls that differ by OS: the page engine's module and a Unix socket here.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>

#include <wx/filename.h>
#include <wx/taskbar.h>
#include <wx/utils.h>

#include "lib/guscio/shell.h"
#include "piattaforma/piattaforma.h"

namespace velarco::guscio {

namespace {

// The page engine, built beside the program (pagina_gtk.cpp, vista.cpp): WebKitGTK and wx's
// web view load with it, at the first show, and not at start.
constexpr const char* NOME_MODULO = "velarco-pagina.so";
std::filesystem::path g_percorso_modulo;
// Open since start: the module loads from this very file even when an upgrade has put
// another build's in its place meanwhile.
int g_modulo = -1;

}  // namespace

std::expected<void, std::string> verifica_motore_pagina() {
  if (g_modulo >= 0) return {};
  // Beside the program's own file, whatever the working folder and the library path say (a
  // file replaced meanwhile reads ".../velarco (deleted)": its folder is still the one).
  std::error_code ec;
  const std::filesystem::path programma = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(manca_motore(std::string(NOME_MODULO) + ": " + ec.message()));
  g_percorso_modulo = programma.parent_path() / NOME_MODULO;
  g_modulo = ::open(g_percorso_modulo.c_str(), O_RDONLY | O_CLOEXEC);
  if (g_modulo < 0) {
    const int e = errno;
    return std::unexpected(
        manca_motore(g_percorso_modulo.string() +
                     (e == ENOENT ? " non c'è" : ": " + std::string(std::strerror(e)))));
  }
  return {};
}

std::expected<const MotorePagina*, std::string> carica_motore_pagina() {
  static const MotorePagina* motore = nullptr;
  if (motore != nullptr) return motore;
  if (auto v = verifica_motore_pagina(); !v) return std::unexpected(v.error());
  const std::string via = "/proc/self/fd/" + std::to_string(g_modulo);
  // Lazy binding: WebKit's many functions resolve as they are first called, not all at the click.
  void* modulo = ::dlopen(via.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (modulo == nullptr) {
    // The loader names the module by the descriptor's path: give the user its own.
    std::string perche = ::dlerror();
    if (perche.starts_with(via)) perche.replace(0, via.size(), g_percorso_modulo.string());
    return std::unexpected(manca_motore(perche));
  }
  auto ingresso = reinterpret_cast<IngressoModuloPagina>(::dlsym(modulo, INGRESSO_MODULO_PAGINA));
  const MotorePagina* m = ingresso != nullptr ? ingresso() : nullptr;
  if (m == nullptr || m->versione != VERSIONE_MOTORE_PAGINA) {
    return std::unexpected(manca_motore(g_percorso_modulo.string() + " è di un'altra versione"));
  }
  if (auto ok = m->disponibile(); !ok) return std::unexpected(ok.error());
  motore = m;
  return motore;
}

wxString servizio_istanza() {
  // A folder only this user can enter; the socket inside is made under umask 077 too.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  wxString base = runtime != nullptr && *runtime != '\0' ? wxString::FromUTF8(runtime)
                                                         : wxGetHomeDir();
  wxString cartella = base + "/velarco-" + wxGetUserId();
  if (!wxFileName::DirExists(cartella)) wxFileName::Mkdir(cartella, 0700, wxPATH_MKDIR_FULL);
  ::chmod(cartella.fn_str(), 0700);
  return cartella + "/istanza";
}

const wxEventTypeTag<wxTaskBarIconEvent>& evento_clic_sinistro() { return wxEVT_TASKBAR_LEFT_DOWN; }

// The page is a small form: WebKit's GPU compositing buys it nothing, and setting it up (a GL
// driver in each of WebKit's processes) costs about a tenth of a second at the first show.
// WebKit reads this once, from the environment only; the program's children never see it.
void prepara_piattaforma() {
  piattaforma::imposta_per_il_programma("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
}

void prepara_notifiche(wxTaskBarIcon*) {}

// A sign-out or shutdown ends the session's programs with SIGTERM (SIGHUP with the
// terminal, SIGINT from it); wx calls the handler from its loop, not from the signal.
void ascolta_segnali_di_fine(void (*gestore)(int)) {
  for (int segnale : {SIGTERM, SIGINT, SIGHUP}) wxTheApp->SetSignalHandler(segnale, gestore);
}

std::unique_ptr<wxSingleInstanceChecker> riprendi_guardia(const wxString& nome) {
  // wx keeps the lock file in the home folder; the pid in it is alive but not ours.
  wxRemoveFile(wxGetHomeDir() + "/" + nome);
  auto guardia = std::make_unique<wxSingleInstanceChecker>();
  if (!guardia->Create(nome) || guardia->IsAnotherRunning()) return nullptr;
  return guardia;
}

// X has no foreground lock for a launch to lift.
void cedi_primo_piano() {}

void casella_errore(const std::string& testo, bool wx_avviato) {
  if (wx_avviato) wxMessageBox(wx(testo), "Velarco", wxOK | wxICON_ERROR);
}

}  // namespace velarco::guscio
