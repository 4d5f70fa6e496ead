// The key import from the Desktop, with a HOME of the test's own (XDG folders: this OS only).
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "archivio/chiavi.h"
#include "lib/avvio.h"
#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;

// A fresh HOME with a Desktop, so the key file is ours to place.
class ImportaChiave : public prova::ConDatiTemporanei {
 protected:
  prova::VariabileTemporanea casa_{"HOME", piattaforma::testo_percorso(radice() / "casa")};
  prova::VariabileTemporanea config_{"XDG_CONFIG_HOME",
                                     piattaforma::testo_percorso(radice() / "casa" / ".config")};
  fs::path file() const { return file_chiave_scrivania(); }
  void metti(const std::string& testo) {
    fs::create_directories(file().parent_path());
    prova::scrivi(file(), testo);
  }
};

TEST_F(ImportaChiave, TheFileSitsInAppOnTheDesktop) {
  EXPECT_EQ(file(), radice() / "casa" / "Desktop" / "App" / "token velarco-mail.txt");
}

TEST_F(ImportaChiave, ShortKeyIsImportedTrimmedAndTheFileStays) {
  metti("  0123456789\r\n");
  importa_chiave();
  EXPECT_EQ(leggi_chiave(), "0123456789");
  EXPECT_EQ(prova::leggi(file()), "  0123456789\r\n");
}

TEST_F(ImportaChiave, BlankOrBrokenFileStoresNothing) {
  for (const char* testo : {" \t\r\n", "", "\xff\xfe k"}) {
    metti(testo);
    importa_chiave();
    EXPECT_EQ(leggi_chiave(), std::nullopt) << testo;
    EXPECT_TRUE(fs::exists(file()));
  }
}

TEST_F(ImportaChiave, StoredKeyIsNeverReplacedAndMissingFileIsSilent) {
  importa_chiave();
  EXPECT_EQ(leggi_chiave(), std::nullopt);
  ASSERT_TRUE(salva_chiave("chiave-gia-salvata"));
  metti("altra-chiave");
  importa_chiave();
  EXPECT_EQ(leggi_chiave(), "chiave-gia-salvata");
}

}  // namespace
}  // namespace velarco
