#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archivio/app.h"
#include "archivio/avvisi.h"
#include "archivio/stato.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

class Avvisi : public prova::ConDatiTemporanei {
 protected:
  std::pair<MittenteLavori, RicevitoreLavori> canale_ = nuovo_canale();
  App app_{canale_.first};
  prova::GuscioFinto guscio_;
  Contesto ctx_{app_, guscio_};

  void attese(int n) {
    modifica_stato([n](Stato& s) {
      s.inAttesa.clear();
      for (int i = 0; i < n; ++i) {
        s.inAttesa.push_back(Attesa{"mail-" + std::to_string(i), "titolo", "sessione", 1});
      }
    });
  }
};

TEST_F(Avvisi, NessunaNotificaInModalitaProva) {
  notifica(ctx_, "Velarco", "corpo");
  // Test mode also with an empty VELARCO_DATI.
  prova::VariabileTemporanea vuota("VELARCO_DATI", std::string());
  notifica(ctx_, "Velarco", "corpo");
  EXPECT_TRUE(guscio_.notifiche().empty());
}

TEST_F(Avvisi, NotificaFuoriDallaModalitaProva) {
  prova::VariabileTemporanea fuori("VELARCO_DATI", std::nullopt);
  notifica(ctx_, "Titolo", "Il corpo");
  ASSERT_EQ(guscio_.notifiche().size(), 1u);
  EXPECT_EQ(guscio_.notifiche()[0], std::make_pair(std::string("Titolo"), std::string("Il corpo")));
}

TEST_F(Avvisi, TraySecondoLeAttese) {
  aggiorna_interfaccia(ctx_);
  attese(1);
  aggiorna_interfaccia(ctx_);
  attese(12);
  aggiorna_interfaccia(ctx_);

  auto tray = guscio_.tray();
  ASSERT_EQ(tray.size(), 3u);
  EXPECT_EQ(tray[0].immagine, ImmagineTray::Normale);
  EXPECT_EQ(tray[0].suggerimento, "Velarco: in ascolto");
  EXPECT_EQ(tray[1].immagine, ImmagineTray::Attenzione);
  EXPECT_EQ(tray[1].suggerimento, "Velarco: serve la tua risposta (1)");
  EXPECT_EQ(tray[2].suggerimento, "Velarco: serve la tua risposta (12)");
  EXPECT_EQ(guscio_.eventi(), std::vector<std::string>(3, "kdp-aggiornato"));
}

TEST_F(Avvisi, SenzaIconaDelTraySoloLEvento) {
  attese(2);
  guscio_.tray_presente = false;
  aggiorna_interfaccia(ctx_);
  EXPECT_TRUE(guscio_.tray().empty());
  EXPECT_EQ(guscio_.eventi(), std::vector<std::string>{"kdp-aggiornato"});
}

TEST_F(Avvisi, FileDiStatoNonValidoContaZero) {
  prova::scrivi(dati() / "velarco.json", "{\"inAttesa\": [ non json");
  aggiorna_interfaccia(ctx_);
  ASSERT_EQ(guscio_.tray().size(), 1u);
  EXPECT_EQ(guscio_.tray()[0].immagine, ImmagineTray::Normale);
  EXPECT_EQ(guscio_.tray()[0].suggerimento, "Velarco: in ascolto");
  EXPECT_EQ(guscio_.eventi().size(), 1u);
}

// A data folder that cannot be written is told once per outage, naming the folder and the
// reason; its end sends the e-mails set aside again. The real program's data folder, moved
// into the test through XDG (Windows' known folder cannot be moved).
#ifndef _WIN32
TEST_F(Avvisi, UnSalvataggioFallitoAvvisaUnaVoltaPerGuasto) {
  prova::VariabileTemporanea fuori("VELARCO_DATI", std::nullopt);
  prova::VariabileTemporanea xdg("XDG_DATA_HOME", piattaforma::testo_percorso(radice()));
  const std::filesystem::path cartella = radice() / "Ferrodin" / "Velarco";
  ASSERT_EQ(cartella_dati(), cartella);
  prova::OsservaSalvataggi fine;
  segui_salvataggi(ctx_);
  registra_attivita("info", "prima");
  // Also for root, who writes into read-only folders: a folder where the copy must go.
  std::filesystem::create_directory(cartella / "velarco.nuovo");
  app_.sospendi_mail(7);
  registra_attivita("info", "persa");
  registra_attivita("info", "persa anche questa");
  ASSERT_EQ(guscio_.notifiche().size(), 1u);
  EXPECT_EQ(guscio_.notifiche()[0].first, TITOLO_SALVATAGGIO);
  EXPECT_THAT(
      guscio_.notifiche()[0].second,
      testing::StartsWith("Nella cartella dei dati " + piattaforma::testo_percorso(cartella) +
                          " non si può scrivere: "));
  EXPECT_THAT(guscio_.notifiche()[0].second, testing::HasSubstr("(os error "));
  EXPECT_TRUE(salvataggi_in_guasto());
  EXPECT_FALSE(canale_.second.prova_ricevi());

  std::filesystem::remove(cartella / "velarco.nuovo");
  registra_attivita("info", "di nuovo");
  EXPECT_FALSE(salvataggi_in_guasto());
  auto lavoro = canale_.second.prova_ricevi();
  ASSERT_TRUE(lavoro);
  EXPECT_EQ(*lavoro, Lavoro(Lavoro::Mail{7}));
  EXPECT_FALSE(canale_.second.prova_ricevi());

  // A new outage is told again.
  std::filesystem::create_directory(cartella / "velarco.json.d");
  std::filesystem::remove(cartella / "velarco.json");
  std::filesystem::rename(cartella / "velarco.json.d", cartella / "velarco.json");
  registra_attivita("info", "persa");
  EXPECT_EQ(guscio_.notifiche().size(), 2u);
  std::filesystem::remove(cartella / "velarco.json");
  registra_attivita("info", "ultima");
}
#endif

}  // namespace
}  // namespace velarco
