#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco::piattaforma {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

TEST(Cartelle, LeQuattroCartelleNote) {
  for (auto quale : {CartellaNota::DatiLocali, CartellaNota::Documenti, CartellaNota::Scrivania,
                     CartellaNota::Profilo}) {
    auto c = cartella_nota(quale);
    ASSERT_TRUE(c) << static_cast<int>(quale);
    EXPECT_TRUE(c->is_absolute()) << testo_percorso(*c);
  }
  // Local AppData and the desktop live under the profile.
  auto profilo = testo_percorso(*cartella_nota(CartellaNota::Profilo));
  EXPECT_TRUE(testo_percorso(*cartella_nota(CartellaNota::DatiLocali)).starts_with(profilo));
}

#else

// A throwaway HOME with no XDG variables.
class CartelleXdg : public ::testing::Test {
 protected:
  prova::CartellaTemporanea casa_;
  fs::path home_ = casa_.percorso();
  prova::VariabileTemporanea home_var_{"HOME", testo_percorso(home_)};
  prova::VariabileTemporanea dati_{"XDG_DATA_HOME", std::nullopt};
  prova::VariabileTemporanea config_{"XDG_CONFIG_HOME", std::nullopt};

  void scrivi_dirs(const fs::path& config, const std::string& testo) {
    prova::scrivi(config / "user-dirs.dirs", testo);
  }
};

TEST_F(CartelleXdg, PredefinitiSottoHome) {
  EXPECT_EQ(cartella_nota(CartellaNota::Profilo), home_);
  EXPECT_EQ(cartella_nota(CartellaNota::DatiLocali), home_ / ".local/share");
  EXPECT_EQ(cartella_nota(CartellaNota::Documenti), home_ / "Documents");
  EXPECT_EQ(cartella_nota(CartellaNota::Scrivania), home_ / "Desktop");
}

TEST_F(CartelleXdg, VariabiliXdg) {
  prova::CartellaTemporanea altrove;
  imposta_variabile("XDG_DATA_HOME", testo_percorso(altrove.percorso() / "dati"));
  EXPECT_EQ(cartella_nota(CartellaNota::DatiLocali), altrove.percorso() / "dati");

  // A relative value is not a base directory: ignored.
  imposta_variabile("XDG_DATA_HOME", "relativo/dati");
  EXPECT_EQ(cartella_nota(CartellaNota::DatiLocali), home_ / ".local/share");
  imposta_variabile("XDG_DATA_HOME", "");
  EXPECT_EQ(cartella_nota(CartellaNota::DatiLocali), home_ / ".local/share");
}

TEST_F(CartelleXdg, CartelleUtenteDaUserDirs) {
  scrivi_dirs(home_ / ".config",
              "# This file is written by xdg-user-dirs-update\n"
              "XDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\n"
              "XDG_DOWNLOAD_DIR=\"$HOME/Scaricati\"\n");
  EXPECT_EQ(cartella_nota(CartellaNota::Documenti), home_ / "Documenti");
  EXPECT_EQ(cartella_nota(CartellaNota::Scrivania), home_ / "Scrivania");

  // From XDG_CONFIG_HOME when set: absolute paths, escapes, the last line winning, and
  // lines of another form skipped.
  prova::CartellaTemporanea config;
  imposta_variabile("XDG_CONFIG_HOME", testo_percorso(config.percorso()));
  scrivi_dirs(config.percorso(),
              "XDG_DOCUMENTS_DIR=\"$HOME/primo\"\n"
              "  XDG_DOCUMENTS_DIR = \"/srv/Doc \\\"uno\\\"\"\n"
              "XDG_DESKTOP_DIR=senza-virgolette\n"
              "XDG_DESKTOP_DIR=\"relativo/Scrivania\"\n"
              "XDG_DESKTOPX_DIR=\"/no\"\n");
  EXPECT_EQ(cartella_nota(CartellaNota::Documenti), fs::path("/srv/Doc \"uno\""));
  EXPECT_EQ(cartella_nota(CartellaNota::Scrivania), home_ / "Desktop");

  // "$HOME" alone is the home folder itself.
  scrivi_dirs(config.percorso(), "XDG_DESKTOP_DIR=\"$HOME\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(cartella_nota(CartellaNota::Scrivania), home_);
  EXPECT_EQ(cartella_nota(CartellaNota::Documenti), home_);
}

TEST_F(CartelleXdg, SenzaHomeDalDatabaseUtenti) {
  imposta_variabile("HOME", std::nullopt);
  auto profilo = cartella_nota(CartellaNota::Profilo);
  // This user has an entry in the user database (the test runs as a real user).
  ASSERT_TRUE(profilo);
  EXPECT_TRUE(profilo->is_absolute());
  EXPECT_NE(*profilo, home_);
  EXPECT_EQ(cartella_nota(CartellaNota::DatiLocali), *profilo / ".local/share");
}

#endif

}  // namespace
}  // namespace velarco::piattaforma
