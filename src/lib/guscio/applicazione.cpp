#include "lib/guscio/applicazione.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/ipc.h>
#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/taskbar.h>

#include "archivio/avvisi.h"
#include "lib/avvio.h"
#include "lib/comandi.h"
#include "lib/guscio/guscio_wx.h"
#include "lib/guscio/shell.h"
#include "piattaforma/argomenti.h"

namespace velarco {

namespace guscio {
namespace {

// The process's one application handle and the shell's two objects. Never freed: the
// threads hold the handle until the process ends.
Contesto* g_contesto = nullptr;
GuscioWx* g_guscio = nullptr;
wxFrame* g_finestra = nullptr;
wxTaskBarIcon* g_tray = nullptr;

constexpr const char* ARGOMENTO_ISTANZA = "velarco";

// A second launch's call on the running instance.
class ConnessioneIstanza : public wxConnection {
 public:
  bool OnExec(const wxString&, const wxString& dati) override {
    // The launch sends its arguments and working folder, one per line; both are ignored.
    std::vector<std::string> righe;
    wxString resto = dati;
    while (!resto.empty()) righe.push_back(utf8(resto.BeforeFirst('\n', &resto)));
    std::string cartella = righe.empty() ? std::string() : righe.back();
    if (!righe.empty()) righe.pop_back();
    seconda_istanza(*g_contesto, righe, cartella);
    return true;
  }
};

class ServerIstanza : public wxServer {
 public:
  wxConnectionBase* OnAcceptConnection(const wxString& argomento) override {
    return argomento == ARGOMENTO_ISTANZA ? new ConnessioneIstanza : nullptr;
  }
};

// Hands this launch to the running instance; false when it cannot be reached.
bool passa_all_istanza(const std::vector<std::string>& argomenti) {
  wxLogNull zitto;  // a refused connection is reported by the caller
  wxClient cliente;
  std::unique_ptr<wxConnectionBase> c(
      cliente.MakeConnection("localhost", servizio_istanza(), ARGOMENTO_ISTANZA));
  if (!c) return false;
  wxString dati;
  for (const auto& a : argomenti) dati += wx(a) + "\n";
  dati += wxGetCwd();
  bool ok = c->Execute(dati);
  c->Disconnect();
  return ok;
}

class AppVelarco : public wxApp {
 public:
  AppVelarco(RicevitoreLavori ricevitore, bool nascosto, std::vector<std::string> argomenti)
      : ricevitore_(std::move(ricevitore)), nascosto_(nascosto), argomenti_(std::move(argomenti)) {}

  bool OnInit() override {
    // wx's own messages go to stderr, never into a message box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    SetAppName("velarco");
    SetAppDisplayName("Velarco");
    SetVendorName("Ferrodin");
    SetExitOnFrameDelete(false);  // the tray icon keeps the program alive
    wxInitAllImageHandlers();

    if (!modo_prova()) {
      guardia_ = std::make_unique<wxSingleInstanceChecker>();
      if (!guardia_->Create(".velarco-istanza-" + wxGetUserId())) {
        errore_ = "il controllo della seconda istanza non parte";
        return false;
      }
      if (guardia_->IsAnotherRunning()) {
        seconda_ = true;
        if (!passa_all_istanza(argomenti_)) {
          std::fprintf(stderr, "Velarco è già in esecuzione, ma non risponde\n");
        }
        return false;
      }
      server_ = std::make_unique<ServerIstanza>();
      if (!server_->Create(servizio_istanza())) {
        std::fprintf(stderr, "velarco: a second launch will not reach this instance\n");
      }
    }

    auto finestra = crea_finestra(*g_contesto);
    if (!finestra) {
      errore_ = finestra.error();
      return false;
    }
    g_finestra = *finestra;
    auto pronto = prepara_app(*g_contesto, std::move(ricevitore_), nascosto_);
    if (!pronto) {
      errore_ = pronto.error();
      return false;
    }
    return true;
  }

  int OnExit() override {
    pulisci();
    return wxApp::OnExit();
  }

  // Stops the threads' posting, then takes the tray icon and the window away.
  void pulisci() {
    if (g_guscio != nullptr) g_guscio->ferma();
    if (g_tray != nullptr) {
      g_tray->RemoveIcon();
      delete g_tray;
      g_tray = nullptr;
    }
    if (g_finestra != nullptr) {
      g_finestra->Destroy();
      g_finestra = nullptr;
    }
    server_.reset();
    guardia_.reset();
  }

  const std::string& errore() const { return errore_; }
  bool seconda() const { return seconda_; }

 private:
  RicevitoreLavori ricevitore_;
  bool nascosto_;
  std::vector<std::string> argomenti_;
  std::unique_ptr<wxSingleInstanceChecker> guardia_;
  std::unique_ptr<ServerIstanza> server_;
  std::string errore_;
  bool seconda_ = false;
};

}  // namespace

Contesto& contesto_shell() { return *g_contesto; }
wxFrame* finestra_principale() { return g_finestra; }
wxTaskBarIcon* icona_tray() { return g_tray; }

void evento_menu(Contesto& app, std::string_view id) {
  if (id == "apri") {
    mostra_finestra(app);
  } else if (id == "kdp" || id == "posta") {
    apri_pagina(id);
  } else if (id == "esci") {
    if (wxTheApp != nullptr && wxTheApp->IsMainLoopRunning()) {
      wxTheApp->ExitMainLoop();
      return;
    }
    if (auto* a = dynamic_cast<AppVelarco*>(wxTheApp)) a->pulisci();
    std::fflush(nullptr);
    std::quick_exit(0);
  }
}

void seconda_istanza(Contesto& app, const std::vector<std::string>&, const std::string&) {
  mostra_finestra(app);
}

}  // namespace guscio

std::expected<void, std::string> prepara_app(Contesto& app, RicevitoreLavori ricevitore,
                                             bool nascosto) {
  importa_chiave();
  registra_avvio_automatico();
  auto tray = guscio::crea_tray(app);
  if (!tray) return std::unexpected(tray.error());
  guscio::g_tray = *tray;
  guscio::g_guscio->tray_pronto(true);
  aggiorna_interfaccia(app);
  if (!nascosto) guscio::mostra_finestra(app);
  riprendi_coda(app);
  avvia_thread(app, std::move(ricevitore));
  return {};
}

int avvia_app() {
  std::vector<std::string> argomenti = piattaforma::argomenti_programma();
  const std::string nome = argomenti.empty() ? std::string("velarco") : argomenti.front();
  if (!argomenti.empty()) argomenti.erase(argomenti.begin());
  const bool nascosto = avvio_nascosto(argomenti);

  auto [mittente, ricevitore] = nuovo_canale();
  guscio::g_guscio = new guscio::GuscioWx;
  guscio::g_contesto = new Contesto{*new App(std::move(mittente)), *guscio::g_guscio};

  auto* shell = new guscio::AppVelarco(std::move(ricevitore), nascosto, argomenti);
  wxApp::SetInstance(shell);
  // wx sees the program name only: the arguments are ours, not its options.
  std::string nome_argv = nome;
  char* argv[] = {nome_argv.data(), nullptr};
  int argc = 1;
  guscio::prepara_piattaforma();
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "avvio di Velarco: l'interfaccia grafica non parte (manca il display?)\n");
    return 1;
  }
  int codice = 0;
  if (shell->CallOnInit()) {
    codice = shell->OnRun();
    shell->OnExit();
  } else {
    shell->pulisci();
    if (!shell->seconda()) {
      std::fprintf(stderr, "avvio di Velarco: %s\n", shell->errore().c_str());
      codice = 1;
    }
  }
  wxEntryCleanup();
  // The four threads live as long as the process: end it here, without running static
  // destructors under their feet.
  std::fflush(nullptr);
  std::quick_exit(codice);
}

}  // namespace velarco
