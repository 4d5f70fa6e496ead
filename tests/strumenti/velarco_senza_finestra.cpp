// The program's core without a window, for tests that kill and restart the real process: the
// job worker and the mail poller over the data folder of VELARCO_DATI, on the real clock.
// At the start it sends a job for every e-mail left in the queue, as the program does.
// A recording shell appends one JSON line per call to the file VELARCO_FINTO_GUSCIO names:
//   {"evento": "kdp-aggiornato"}  {"tray": "...", "attenzione": true}  {"notifica": [t, c]}
// It prints "via" once both threads run, and never ends by itself: the test kills it.
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "archivio/app.h"
#include "archivio/guscio.h"
#include "archivio/stato.h"
#include "calendario/posta.h"
#include "comune_strumenti.h"
#include "lavori/lavoratore.h"

namespace {

using namespace velarco;

class GuscioRegistrato final : public Guscio {
 public:
  void mostra_notifica(const std::string& titolo, const std::string& corpo) override {
    scrivi({{"notifica", {titolo, corpo}}});
  }
  bool imposta_tray(ImmagineTray immagine, const std::string& suggerimento) override {
    scrivi({{"tray", suggerimento}, {"attenzione", immagine == ImmagineTray::Attenzione}});
    return true;
  }
  void emetti_evento(const std::string& nome) override { scrivi({{"evento", nome}}); }
  void mostra_finestra() override { scrivi({{"finestra", true}}); }

 private:
  void scrivi(const nlohmann::json& voce) {
    auto file = strumenti::variabile("VELARCO_FINTO_GUSCIO");
    if (!file) return;
    std::lock_guard b(blocco_);
    std::ofstream out(strumenti::percorso(*file), std::ios::binary | std::ios::app);
    out << voce.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  std::mutex blocco_;
};

}  // namespace

int principale(const std::vector<std::string>&) {
  auto [mittente, ricevitore] = nuovo_canale();
  App app(std::move(mittente));
  GuscioRegistrato guscio;
  Contesto contesto{app, guscio};

  std::vector<Lavoro> ripresi;
  for (const auto& voce : leggi_stato().codaMail) ripresi.emplace_back(Lavoro::Mail{voce.mail.id});
  app.invia_lavori(std::move(ripresi));

  std::thread lavoratore(
      [&contesto, r = std::move(ricevitore)]() mutable { esegui_lavori(contesto, std::move(r)); });
  std::thread posta([&contesto] { sorveglia_posta(contesto); });
  std::printf("via\n");
  std::fflush(stdout);
  // Neither thread ends while the App's sender lives: the process ends only when killed.
  lavoratore.join();
  posta.join();
  return 0;
}
