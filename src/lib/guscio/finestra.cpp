// The window "principale": one frame holding the page, hidden rather than closed.
#include <wx/frame.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sizer.h>

#include "incorporati/icone_programma.h"
#include "lib/guscio/shell.h"

namespace velarco::guscio {

namespace {

// Decodes the embedded files whose names end in ".png" into one bundle, leaving wx to pick a size.
// A file that does not decode is skipped, so the bundle may hold fewer images or none, and
// start-up still goes on.
wxIconBundle icone_programma() {
  wxIconBundle icone;
  for (const auto& f : incorporati::icone_programma()) {
    if (!f.nome.ends_with(".png")) continue;
    wxMemoryInputStream in(f.dati.data(), f.dati.size());
    wxImage immagine(in, wxBITMAP_TYPE_PNG);
    if (!immagine.IsOk()) continue;
    wxIcon icona;
    icona.CopyFromBitmap(wxBitmap(immagine));
    icone.AddIcon(icona);
  }
  return icone;
}

}  // namespace

std::expected<wxFrame*, std::string> crea_finestra(Contesto&) {
  // The page itself comes with the first show; a missing page engine fails here, at start.
  if (auto motore = verifica_motore_pagina(); !motore) return std::unexpected(motore.error());
  const wxSize dimensione = wxWindow::FromDIP(wxSize(620, 460), nullptr);
  auto* finestra = new wxFrame(nullptr, wxID_ANY, "Velarco", wxDefaultPosition, dimensione,
                               wxDEFAULT_FRAME_STYLE, wx(NOME_FINESTRA));
  finestra->SetMinSize(wxWindow::FromDIP(wxSize(480, 360), nullptr));
  finestra->SetIcons(icone_programma());
  finestra->SetSizer(new wxBoxSizer(wxVERTICAL));
  finestra->SetSize(dimensione);
  finestra->Centre();
  finestra->Bind(wxEVT_CLOSE_WINDOW, [finestra](wxCloseEvent& e) { evento_finestra(finestra, e); });
  return finestra;
}

wxWindow* vista_pagina(wxFrame* finestra) {
  return finestra == nullptr ? nullptr : finestra->FindWindow(NOME_VISTA);
}

namespace {

// The page view, made at the window's first show: a program started hidden and never opened
// holds no web view, and no web processes. Until then events reach no page, as they reach
// none that is still loading; the page asks for the whole status when it loads.
std::expected<wxWindow*, std::string> prepara_pagina(wxFrame* finestra, Contesto& app) {
  if (wxWindow* vista = vista_pagina(finestra)) return vista;
  auto vista = crea_vista_pagina(finestra, app);
  if (!vista || *vista == nullptr) return vista;  // null: a test build without a page engine
  finestra->GetSizer()->Add(*vista, 1, wxEXPAND);
  finestra->Layout();
  return vista;
}

}  // namespace

void mostra_finestra(Contesto& app) {
  wxFrame* finestra = finestra_principale();
  if (finestra == nullptr) return;
  auto vista = prepara_pagina(finestra, app);
  if (!vista) {
    // As at start: the error where the user sees it, and the end.
    pagina_fallita(vista.error());
    return;
  }
  finestra->Show();
  if (finestra->IsIconized()) finestra->Iconize(false);
  finestra->Raise();
  if (*vista != nullptr) (*vista)->SetFocus();
}

void evento_finestra(wxFrame* finestra, wxCloseEvent& evento) {
  // Closing hides: the program lives in the tray until "Esci".
  if (evento.CanVeto()) {
    // The veto tells whoever asked for the close that the window still exists; the page stays
    // loaded while hidden.
    evento.Veto();
    finestra->Hide();
    return;
  }
  // The system is ending the session and will not take no: let the window go.
  evento.Skip();
}

}  // namespace velarco::guscio
