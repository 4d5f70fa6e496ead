// The shell's side of Guscio: every call, from any thread, is copied into wxTheApp's
// CallAfter and runs on the event-loop thread. Worker threads never touch a wx object.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "archivio/guscio.h"

namespace velarco::guscio {

class GuscioWx : public Guscio {
 public:
  void mostra_notifica(const std::string& titolo, const std::string& corpo) override;
  bool imposta_tray(ImmagineTray immagine, const std::string& suggerimento) override;
  void emetti_evento(const std::string& nome) override;
  void mostra_finestra() override;

  // Set by the event-loop thread once the tray icon exists.
  void tray_pronto(bool pronto) { tray_pronto_ = pronto; }
  // Stops all posting: called before the window and the tray icon are destroyed.
  void ferma();

 private:
  void posta(std::function<void()> azione);
  std::atomic<bool> tray_pronto_{false};
  std::mutex blocco_;
  bool attivo_ = true;
};

}  // namespace velarco::guscio
