#include "archivio/chiavi.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
using prova::leggi;
using prova::scrivi;

const std::string TOKEN = "sk-ant-oat01-AbC_dEf-123";

std::string protetto(const std::string& testo) {
  auto p = piattaforma::proteggi(testo);
  EXPECT_TRUE(p) << p.error();
  return p ? *p : std::string();
}

// "<message> (os error N)" with N in decimal.
bool errore_os(const std::string& testo) {
  auto inizio = testo.rfind(" (os error ");
  if (inizio == std::string::npos || inizio == 0 || !testo.ends_with(")")) return false;
  std::string numero = testo.substr(inizio + 11, testo.size() - inizio - 12);
  return !numero.empty() && numero.find_first_not_of("0123456789") == std::string::npos;
}

class Chiavi : public prova::ConDatiTemporanei {
 protected:
  fs::path token_dat() const { return dati() / "token.dat"; }
  fs::path claude_dat() const { return dati() / "claude.dat"; }
};

TEST_F(Chiavi, StoredKeyIsTrimmedProtectedAndReadBack) {
  EXPECT_EQ(leggi_chiave(), std::nullopt);
  ASSERT_TRUE(salva_chiave("  \tchiave-del-server-0123456789abcdef\r\n"));
  std::string su_disco = leggi(token_dat());
  EXPECT_EQ(su_disco.find("chiave-del-server"), std::string::npos);
  EXPECT_EQ(piattaforma::sproteggi(su_disco), "chiave-del-server-0123456789abcdef");
  EXPECT_EQ(leggi_chiave(), "chiave-del-server-0123456789abcdef");
#ifndef _WIN32
  EXPECT_EQ(fs::status(token_dat()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  ASSERT_TRUE(salva_chiave("\u00a0seconda\u2003"));
  EXPECT_EQ(leggi_chiave(), "seconda");
}

TEST_F(Chiavi, UnusableTokenDatGivesNoKey) {
  std::string non_utf8 = protetto("chiave \xff\xfe");
  std::string alterato = protetto("chiave vera");
  alterato[alterato.size() * 3 / 4] ^= 0x40;  // in the sealed bytes
  for (const std::string& contenuto :
       {std::string("chiave-in-chiaro-0123456789abcdef"), protetto("   "), protetto(""), non_utf8,
        alterato, std::string()}) {
    scrivi(token_dat(), contenuto);
    EXPECT_EQ(leggi_chiave(), std::nullopt) << contenuto.size();
  }
  fs::remove(token_dat());
  EXPECT_EQ(leggi_chiave(), std::nullopt);
}

TEST_F(Chiavi, BlockedDataFolderIsAnOsErrorAndWritesNothing) {
  scrivi(radice() / "file", "non una cartella");
  prova::VariabileTemporanea dati_bloccati("VELARCO_DATI",
                                           piattaforma::testo_percorso(radice() / "file" / "dati"));
  auto esito = salva_chiave("chiave");
  ASSERT_FALSE(esito);
  EXPECT_TRUE(errore_os(esito.error())) << esito.error();
  EXPECT_EQ(leggi(radice() / "file"), "non una cartella");
}

// A link planted under token.dat is replaced by the save, never written through.
TEST_F(Chiavi, SavingReplacesAPlantedLink) {
  fs::create_directories(dati());
  const fs::path vittima = radice() / "vittima.txt";
  scrivi(vittima, "da non toccare");
  if (!prova::pianta_collegamento(vittima, token_dat()))
    GTEST_SKIP() << "no symbolic links on this system";
  ASSERT_TRUE(salva_chiave("chiave-del-server"));
  EXPECT_FALSE(fs::is_symlink(token_dat()));
  EXPECT_EQ(leggi_chiave(), "chiave-del-server");
  EXPECT_EQ(leggi(vittima), "da non toccare");
}

TEST(CercaToken, FirstWordThatBeginsWithThePrefix) {
  struct Caso {
    std::string testo;
    std::optional<std::string> token;
  };
  const Caso casi[] = {
      {TOKEN, TOKEN},
      {TOKEN + "\r\n", TOKEN},
      {"token: " + TOKEN + " fine", TOKEN},
      {"Token claude:\n\n\t" + TOKEN + "\nsk-ant-secondo", TOKEN},
      {"sk-ant-primo sk-ant-secondo", "sk-ant-primo"},
      {"\u3000sk-ant-x\u2028dopo", "sk-ant-x"},  // Unicode white space separates words too
      {"sk-ant-", "sk-ant-"},
      {"SK-ANT-oat01 Sk-ant-x", std::nullopt},
      {"token=sk-ant-oat01 xsk-ant-1", std::nullopt},
      {"sk-ant", std::nullopt},
      {"sk-an t-", std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
  };
  for (const auto& caso : casi) {
    EXPECT_EQ(cerca_token_claude(caso.testo), caso.token) << caso.testo;
  }
}

TEST_F(Chiavi, TokenFromClaudeDatAloneAndNoneWithoutIt) {
  EXPECT_EQ(token_claude(), std::nullopt);
  EXPECT_FALSE(fs::exists(claude_dat()));
  scrivi(claude_dat(), protetto("  " + TOKEN + "\n"));
  EXPECT_EQ(token_claude(), TOKEN);
  for (const std::string& contenuto :
       {std::string(), protetto(" \n"), std::string("sk-ant-chiaro")}) {
    scrivi(claude_dat(), contenuto);
    EXPECT_EQ(token_claude(), std::nullopt);
  }
}

#ifndef _WIN32

// The Desktop file, with the Desktop redirected into the test's folder.
class TokenScrivania : public Chiavi {
 protected:
  TokenScrivania()
      : casa_("HOME", piattaforma::testo_percorso(radice() / "casa")),
        config_("XDG_CONFIG_HOME", piattaforma::testo_percorso(radice() / "casa" / ".config")) {
    fs::create_directories(dati());
    auto scrivania = piattaforma::cartella_nota(piattaforma::CartellaNota::Scrivania);
    EXPECT_TRUE(scrivania);
    file_ = scrivania.value_or(radice() / "casa" / "Desktop") / "App" / "token claude velarco.txt";
    EXPECT_EQ(file_.string().rfind(radice().string(), 0), 0u) << file_;
  }
  const fs::path& file_scrivania() const { return file_; }

 private:
  prova::VariabileTemporanea casa_;
  prova::VariabileTemporanea config_;
  fs::path file_;
};

TEST_F(TokenScrivania, DesktopTokenWinsAndIsKeptInClaudeDat) {
  scrivi(claude_dat(), protetto("sk-ant-vecchio"));
  scrivi(file_scrivania(), "Il mio token: " + TOKEN + "\n");
  EXPECT_EQ(token_claude(), TOKEN);
  EXPECT_EQ(piattaforma::sproteggi(leggi(claude_dat())), TOKEN);
  EXPECT_EQ(leggi(claude_dat()).find(TOKEN), std::string::npos);
  EXPECT_EQ(fs::status(claude_dat()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(leggi(file_scrivania()), "Il mio token: " + TOKEN + "\n");

  fs::remove(file_scrivania());
  EXPECT_EQ(token_claude(), TOKEN);
}

TEST_F(TokenScrivania, KeepingTheCopyReplacesAPlantedLink) {
  const fs::path vittima = radice() / "vittima.txt";
  scrivi(vittima, "da non toccare");
  ASSERT_TRUE(prova::pianta_collegamento(vittima, claude_dat()));
  scrivi(file_scrivania(), TOKEN);
  EXPECT_EQ(token_claude(), TOKEN);
  EXPECT_FALSE(fs::is_symlink(claude_dat()));
  EXPECT_EQ(piattaforma::sproteggi(leggi(claude_dat())), TOKEN);
  EXPECT_EQ(leggi(vittima), "da non toccare");
}

TEST_F(TokenScrivania, DesktopFileWithoutTokenFallsBackAndLeavesClaudeDatAlone) {
  const std::string conservato = protetto("sk-ant-conservato");
  for (const std::string& testo : {std::string("SK-ANT-maiuscolo e xsk-ant-dentro"),
                                   std::string("sk-ant-\xff non UTF-8"), std::string()}) {
    scrivi(claude_dat(), conservato);
    scrivi(file_scrivania(), testo);
    EXPECT_EQ(token_claude(), "sk-ant-conservato") << testo;
    EXPECT_EQ(leggi(claude_dat()), conservato) << testo;
  }
}

TEST_F(TokenScrivania, MissingDataFolderIsNotCreatedAndTheTokenStillComes) {
  fs::remove_all(dati());
  scrivi(file_scrivania(), TOKEN);
  EXPECT_EQ(token_claude(), TOKEN);
  EXPECT_FALSE(fs::exists(dati()));
}

// Without a Secret Service: a key cannot be stored (token.dat untouched), and a Desktop
// token still comes, with an empty claude.dat in place of a copy in the clear.
TEST_F(TokenScrivania, WithoutSecretServiceNothingIsStoredInTheClear) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  scrivi(token_dat(), "vecchio contenuto");
  scrivi(file_scrivania(), TOKEN);
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velarco-bus", 1);
        unsetenv("DISPLAY");
        auto salvata = salva_chiave("nuova chiave");
        auto token = token_claude();
        bool ok = !salvata && leggi(token_dat()) == "vecchio contenuto" && token == TOKEN &&
                  fs::exists(claude_dat()) && leggi(claude_dat()).empty();
        std::fprintf(stderr, "%s\n", salvata ? "salvata" : salvata.error().c_str());
        // _Exit skips the fixture's clean-up: the child's own folder, with the test token in
        // it, goes here.
        std::error_code ec;
        fs::remove_all(radice(), ec);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Secret Service");
}

#endif

}  // namespace
}  // namespace velarco
