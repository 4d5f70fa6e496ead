// What the core needs from the GUI shell. The core never includes a GUI header; the wx shell
// implements this and marshals every call to its event-loop thread, tests use a fake.
#pragma once

#include <string>

#include "archivio/orologio.h"

namespace velarco {

class App;

enum class ImmagineTray { Normale, Attenzione };

class Guscio {
 public:
  virtual ~Guscio() = default;
  // A desktop notification with title and body only. Failures are the shell's to swallow.
  virtual void mostra_notifica(const std::string& titolo, const std::string& corpo) = 0;
  // Sets image and tooltip of the tray icon "kdp"; false when that icon does not exist yet.
  virtual bool imposta_tray(ImmagineTray immagine, const std::string& suggerimento) = 0;
  // Emits a window event (payload JSON null) to every window.
  virtual void emetti_evento(const std::string& nome) = 0;
  virtual void mostra_finestra() = 0;
};

// The application handle that threads and jobs carry. Tests give it a manual clock.
struct Contesto {
  App& app;
  Guscio& guscio;
  Orologio& orologio = orologio_reale();
};

}  // namespace velarco
