// The tray icon "kdp": its image and tooltip, its menu on the right click, the window on
// the left click.
#include <array>

#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/taskbar.h>

#include "incorporati/icone_tray.h"
#include "lib/guscio/shell.h"

namespace velarco::guscio {

namespace {

struct VoceMenu {
  const char* id;
  const char* etichetta;
};
// The position of an entry is both its place in the menu and its offset from PRIMO_ID, while `id`
// is the string evento_menu compares. With these four, "posta" has the menu id PRIMO_ID + 2.
constexpr std::array<VoceMenu, 4> VOCI{{
    {"apri", "Apri Velarco"},
    {"kdp", "Apri Orlide"},
    {"posta", "Apri Posta Amazon"},
    {"esci", "Esci"},
}};
// Above wxID_HIGHEST, so the entries cannot collide with wx's stock ids.
constexpr int PRIMO_ID = wxID_HIGHEST + 100;

// Finds the embedded image by its exact name. A missing file and one that does not decode end in
// the same error text.
std::expected<wxBitmapBundle, std::string> immagine(ImmagineTray quale) {
  const std::string_view nome = quale == ImmagineTray::Attenzione ? "tray-attenzione.png" : "tray.png";
  for (const auto& f : incorporati::icone_tray()) {
    if (f.nome != nome) continue;
    wxMemoryInputStream in(f.dati.data(), f.dati.size());
    wxImage img(in, wxBITMAP_TYPE_PNG);
    if (!img.IsOk()) break;
    return wxBitmapBundle::FromBitmap(wxBitmap(img));
  }
  return std::unexpected("l'immagine " + std::string(nome) + " non si legge");
}

class IconaTray : public wxTaskBarIcon {
 public:
  explicit IconaTray(Contesto& app) : app_(app) {
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
      const int i = e.GetId() - PRIMO_ID;
      // Ids outside the table are ignored, so VOCI is never indexed out of range.
      if (i >= 0 && i < int(VOCI.size())) evento_menu(app_, VOCI[std::size_t(i)].id);
    });
    Bind(evento_clic_sinistro(), [this](wxTaskBarIconEvent& e) { evento_icona(app_, e); });
  }

 protected:
  // wx opens this menu on the platform's menu gesture (the right click) only.
  wxMenu* CreatePopupMenu() override {
    // A new menu for each opening: wx deletes the one returned here after showing it.
    auto* menu = new wxMenu;
    for (std::size_t i = 0; i < VOCI.size(); ++i) {
      if (std::string_view(VOCI[i].id) == "esci") menu->AppendSeparator();
      menu->Append(PRIMO_ID + int(i), wx(VOCI[i].etichetta));
    }
    return menu;
  }

 private:
  Contesto& app_;
};

}  // namespace

// Only the normal image is checked here. On success the caller owns the icon and must delete it.
std::expected<wxTaskBarIcon*, std::string> crea_tray(Contesto& app) {
  auto normale = immagine(ImmagineTray::Normale);
  if (!normale) return std::unexpected(normale.error());
  auto* tray = new IconaTray(app);
  if (!tray->SetIcon(*normale, "Velarco")) {
    delete tray;
    return std::unexpected(std::string("l'icona nell'area di notifica non si crea"));
  }
  prepara_notifiche(tray);
  return tray;
}

// If the image cannot be read, the icon keeps both its old picture and its old tooltip.
void cambia_tray(wxTaskBarIcon* tray, ImmagineTray quale, const std::string& suggerimento) {
  if (auto img = immagine(quale)) tray->SetIcon(*img, wx(suggerimento));
}

// Compares with the same per-OS event type the constructor binds, so the two stay in step.
void evento_icona(Contesto& app, const wxTaskBarIconEvent& evento) {
  if (evento.GetEventType() == evento_clic_sinistro()) mostra_finestra(app);
}

}  // namespace velarco::guscio
