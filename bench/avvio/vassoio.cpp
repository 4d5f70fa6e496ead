// A floor of the launch benchmark: a bare wx tray icon, built with the program's toolkit. With
// VASSOIO_VISTA it also holds a hidden window with a web view and a tiny page, which a left click
// on the icon shows, or --mostra at start (the other floor). Nothing else: what Velarco costs
// beyond these is its own.
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/taskbar.h>

#ifdef VASSOIO_VISTA
#include <wx/sizer.h>
#include <wx/webview.h>
#endif

namespace {

wxBitmap immagine() {
  wxImage img(32, 32);
  img.SetRGB(wxRect(0, 0, 32, 32), 47, 93, 85);
  return wxBitmap(img);
}

class Vassoio : public wxApp {
 public:
  bool OnInit() override {
    SetExitOnFrameDelete(false);
    icona_ = new wxTaskBarIcon;
    icona_->SetIcon(wxBitmapBundle::FromBitmap(immagine()), "pavimento");
#ifdef VASSOIO_VISTA
    finestra_ = new wxFrame(nullptr, wxID_ANY, "pavimento", wxDefaultPosition, wxSize(620, 460));
    auto* vista = wxWebView::New(finestra_, wxID_ANY);
    vista->SetPage("<!doctype html><html lang=\"it\"><body><p>Pavimento pronto</p></body></html>",
                   "");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(vista, 1, wxEXPAND);
    finestra_->SetSizer(sizer);
    finestra_->Centre();
    icona_->Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { finestra_->Show(); });
    if (argc > 1 && argv[1] == wxString("--mostra")) finestra_->Show();
#endif
    return true;
  }
  int OnExit() override {
    icona_->RemoveIcon();
    delete icona_;
    return wxApp::OnExit();
  }

 private:
  wxTaskBarIcon* icona_ = nullptr;
  wxFrame* finestra_ = nullptr;
};

}  // namespace

wxIMPLEMENT_APP(Vassoio);
