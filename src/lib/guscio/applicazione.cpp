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
#include <wx/utils.h>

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
bool g_wx_avviato = false;
// Inside the end of a Windows session: the process ends within the handler.
bool g_fine_sessione = false;
int g_codice_uscita = 0;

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

// Hands this launch to the running instance; false when it cannot be reached (a few tries:
// it may be starting).
bool passa_all_istanza(const std::vector<std::string>& argomenti) {
  wxLogNull zitto;  // a refused connection is reported by the caller
  cedi_primo_piano();
  wxClient cliente;
  std::unique_ptr<wxConnectionBase> c;
  for (int prova = 0; prova < 3 && !c; ++prova) {
    if (prova > 0) wxMilliSleep(300);
    c.reset(cliente.MakeConnection("localhost", servizio_istanza(), ARGOMENTO_ISTANZA));
  }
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
    wxImage::AddHandler(new wxPNGHandler);  // the icons' only format; each handler costs memory

    // The end of a Windows session is accepted, and ends the program as "Esci" does.
    Bind(wxEVT_QUERY_END_SESSION, [](wxCloseEvent&) {});
    Bind(wxEVT_END_SESSION, [](wxCloseEvent&) {
      g_fine_sessione = true;
      termina_programma(0);
    });
    ascolta_segnali_di_fine([](int) { termina_programma(0); });

    if (!modo_prova()) {
      const wxString nome_guardia = ".velarco-istanza-" + wxGetUserId();
      guardia_ = std::make_unique<wxSingleInstanceChecker>();
      if (!guardia_->Create(nome_guardia)) {
        errore_ = "il controllo della seconda istanza non parte";
        return false;
      }
      if (guardia_->IsAnotherRunning()) {
        if (passa_all_istanza(argomenti_)) {
          seconda_ = true;
          return false;
        }
        // Nobody answers: what holds the guard is no Velarco (a pid reused since an
        // instance that was killed), so this one takes the guard over and starts.
        guardia_ = riprendi_guardia(nome_guardia);
        if (!guardia_) {
          seconda_ = true;
          mostra_errore("Velarco è già in esecuzione, ma non risponde");
          return false;
        }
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
    SetTopWindow(g_finestra);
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

  // The texts are Italian, so the layout is left to right whatever the system's language; wx
  // would otherwise load its whole language table (about 0.5 MiB) for the hidden window.
  wxLayoutDirection GetLayoutDirection() const override { return wxLayout_LeftToRight; }

  // Stops the threads' posting, then takes the tray icon and the window away. Once.
  void pulisci() {
    if (pulito_) return;
    pulito_ = true;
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
  bool pulito_ = false;
};

// Ends the process at once: the four threads live as long as it, so no static destructor
// may run under their feet (std::_Exit: MinGW's C++ library has no quick_exit).
[[noreturn]] void esci_subito(int codice) {
  std::fflush(nullptr);
  std::_Exit(codice);
}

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
    termina_programma(0);
  }
}

void termina_programma(int codice) {
  g_codice_uscita = codice;
  // Inside the end of a Windows session the loop is still running, but Windows ends the
  // process as soon as the handler returns: clean up here, now.
  if (!g_fine_sessione && wxTheApp != nullptr && wxTheApp->IsMainLoopRunning()) {
    wxTheApp->ExitMainLoop();
    return;
  }
  if (auto* a = dynamic_cast<AppVelarco*>(wxTheApp)) a->pulisci();
  esci_subito(codice);
}

void mostra_errore(const std::string& testo) {
  std::fprintf(stderr, "%s\n", testo.c_str());
  std::fflush(stderr);
  casella_errore(testo, g_wx_avviato);
}

void pagina_fallita(const std::string& errore) {
  mostra_errore("avvio di Velarco: " + errore);
  termina_programma(1);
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
    guscio::mostra_errore("avvio di Velarco: l'interfaccia grafica non parte (manca il display?)");
    return 1;
  }
  guscio::g_wx_avviato = true;
  int codice = 0;
  if (shell->CallOnInit()) {
    shell->OnRun();
    codice = guscio::g_codice_uscita;
    shell->OnExit();
  } else {
    shell->pulisci();
    if (!shell->seconda()) {
      guscio::mostra_errore("avvio di Velarco: " + shell->errore());
      codice = 1;
    }
  }
  wxEntryCleanup();
  guscio::esci_subito(codice);
}

}  // namespace velarco
