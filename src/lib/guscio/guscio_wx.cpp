#include "lib/guscio/guscio_wx.h"

#include <deque>
#include <memory>

#include <wx/app.h>
#include <wx/notifmsg.h>

#include "lib/guscio/shell.h"

namespace velarco::guscio {

void GuscioWx::posta(std::function<void()> azione) {
  std::lock_guard b(blocco_);
  if (attivo_ && wxTheApp != nullptr) wxTheApp->CallAfter(std::move(azione));
}

void GuscioWx::ferma() {
  std::lock_guard b(blocco_);
  attivo_ = false;
  tray_pronto_ = false;
}

void GuscioWx::mostra_notifica(const std::string& titolo, const std::string& corpo) {
  posta([titolo, corpo] {
    // Kept alive for a while: some backends close a notification whose object is gone.
    static std::deque<std::unique_ptr<wxNotificationMessage>> recenti;
    auto n = std::make_unique<wxNotificationMessage>(wx(titolo), wx(corpo));
    // Without a notification service Show() is false; there is nobody else to tell.
    if (n->Show()) recenti.push_back(std::move(n));
    while (recenti.size() > 8) recenti.pop_front();
  });
}

bool GuscioWx::imposta_tray(ImmagineTray immagine, const std::string& suggerimento) {
  if (!tray_pronto_) return false;
  posta([immagine, suggerimento] {
    if (auto* tray = icona_tray()) cambia_tray(tray, immagine, suggerimento);
  });
  return true;
}

void GuscioWx::emetti_evento(const std::string& nome) {
  posta([nome] { emetti_alla_pagina(nome); });
}

void GuscioWx::mostra_finestra() {
  posta([] { guscio::mostra_finestra(contesto_shell()); });
}

}  // namespace velarco::guscio
