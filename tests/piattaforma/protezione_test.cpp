#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"

#ifndef _WIN32
#include <linux/close_range.h>
#include <signal.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#endif

namespace velarco {
namespace {

using piattaforma::proteggi;
using piattaforma::sproteggi;

TEST(Protezione, RoundTripOfAnyBytes) {
  std::string binario;
  for (int i = 0; i < 256; ++i) binario.push_back(static_cast<char>(i));
  for (const std::string& dati :
       {std::string(), std::string("chiave del server"), binario, std::string(100000, 'z')}) {
    auto protetti = proteggi(dati);
    ASSERT_TRUE(protetti) << protetti.error();
    if (!dati.empty()) {
      EXPECT_EQ(protetti->find(dati), std::string::npos);
    }
    auto chiaro = sproteggi(*protetti);
    ASSERT_TRUE(chiaro) << chiaro.error();
    EXPECT_TRUE(*chiaro == dati);
  }
}

TEST(Protezione, SameBytesNeverGiveTheSameBlob) {
  auto a = proteggi("uguale");
  auto b = proteggi("uguale");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST(Protezione, DamagedOrForeignDataDoesNotUnprotect) {
  auto protetti = proteggi("chiave del server della posta");
  ASSERT_TRUE(protetti) << protetti.error();
  std::string alterato = *protetti;
  alterato[alterato.size() * 3 / 4] ^= 0x01;  // in the sealed bytes (wine skips some header fields)
  std::vector<std::string> casi = {alterato, std::string(),
                                   std::string("chiave in chiaro, mai protetta"),
                                   std::string(200, '\0')};
#ifndef _WIN32
  // Wine's DPAPI does not notice a missing last byte; Windows and the sealed boxes do.
  casi.push_back(protetti->substr(0, protetti->size() - 1));
#endif
  for (const std::string& dati : casi) {
    auto chiaro = sproteggi(dati);
    ASSERT_FALSE(chiaro) << "size " << dati.size() << " of " << protetti->size();
    EXPECT_FALSE(chiaro.error().empty());
  }
}

#ifdef _WIN32

TEST(Protezione, ErrorTextEndsWithTheResultCode) {
  auto chiaro = sproteggi("non protetto");
  ASSERT_FALSE(chiaro);
  // "<message> (0x8007000D)": a blank, "(0x", eight upper-case hexadecimal digits, ")".
  const std::string& testo = chiaro.error();
  ASSERT_GE(testo.size(), 13u);
  std::string coda = testo.substr(testo.size() - 13);
  EXPECT_EQ(coda.substr(0, 4), " (0x") << testo;
  EXPECT_EQ(coda.back(), ')') << testo;
  EXPECT_EQ(coda.substr(4, 8).find_first_not_of("0123456789ABCDEF"), std::string::npos) << testo;
}

#else

// Sealed under a key that is not this user's: what a file copied from another account is.
TEST(Protezione, SealedUnderAnotherKeyDoesNotUnprotect) {
  ASSERT_GE(sodium_init(), 0);
  unsigned char chiave[crypto_secretbox_KEYBYTES];
  randombytes_buf(chiave, sizeof chiave);
  const std::string testo = "chiave di un altro utente";
  std::string sigillato(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + testo.size(),
                        '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sigillato.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(testo.data()), testo.size(), nonce,
                        chiave);
  ASSERT_TRUE(proteggi("la chiave di questo utente esiste"));
  EXPECT_FALSE(sproteggi(sigillato));
}

// A D-Bus session of its own, whose HOME does not exist (so no login keyring can be kept):
// without a keyring, with gnome-keyring started by the bus on demand, or with gnome-keyring
// started beforehand without a login. Made inside a death test's child, which stops it before
// it ends; the daemons inherit none of the child's descriptors.
enum class Portachiavi { Nessuno, SuRichiesta, Avviato };
class BusPrivato {
 public:
  explicit BusPrivato(Portachiavi portachiavi) {
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    char modello[] = "/tmp/velarco-bus-XXXXXX";
    casa_ = ::mkdtemp(modello);
    const std::string config = casa_ + "/bus.conf";
    std::FILE* f = std::fopen(config.c_str(), "w");
    std::fprintf(f,
                 "<busconfig><type>session</type><listen>unix:tmpdir=%s</listen>%s"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                 casa_.c_str(),
                 portachiavi == Portachiavi::SuRichiesta
                     ? "<servicedir>/usr/share/dbus-1/services</servicedir>"
                     : "");
    std::fclose(f);
    std::FILE* p = ::popen(
        ("dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + config).c_str(),
        "r");
    char riga[512] = {};
    if (std::fgets(riga, sizeof riga, p)) indirizzo_ = std::string(riga, std::strcspn(riga, "\n"));
    if (std::fgets(riga, sizeof riga, p)) pid_ = std::atoi(riga);
    ::pclose(p);
    setenv("DBUS_SESSION_BUS_ADDRESS", indirizzo_.c_str(), 1);
    setenv("HOME", (casa_ + "/casa").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", casa_.c_str(), 1);
    if (portachiavi == Portachiavi::Avviato) {
      std::system(
          "gnome-keyring-daemon --daemonize --components=secrets >/dev/null 2>&1 </dev/null");
    }
  }
  void ferma() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);  // the keyring ends with its bus
    std::error_code ec;
    std::filesystem::remove_all(casa_, ec);
  }

 private:
  std::string casa_, indirizzo_;
  int pid_ = 0;
};

// Without a usable Secret Service both directions fail, and nothing is sealed under some
// fallback; the text, shown in the Italian window, says what is missing. Each child is a fresh
// process, so no bus connection is inherited.
TEST(ProtezioneSenzaPortachiavi, BothDirectionsFailSayingWhatIsMissing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Caso {
    std::optional<Portachiavi> bus;
    std::string testo;
  } casi[] = {
      {std::nullopt, "manca la sessione D-Bus dell'utente"},
      {Portachiavi::Nessuno,
       "manca il servizio dei portachiavi \\(Secret Service\\) nella sessione"},
      // Started on demand, it may not have made its (locked) login keyring yet when asked.
      {Portachiavi::SuRichiesta,
       "(manca un portachiavi predefinito nel servizio dei portachiavi|il portachiavi predefinito "
       "è "
       "bloccato)"},
      {Portachiavi::Avviato, "il portachiavi predefinito è bloccato: sbloccalo"},
  };
  for (const auto& c : casi) {
    EXPECT_EXIT(
        {
          unsetenv("DISPLAY");
          std::optional<BusPrivato> bus;
          if (c.bus) {
            bus.emplace(*c.bus);
          } else {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velarco-bus", 1);
          }
          auto protetti = proteggi("segreto");
          auto chiaro = sproteggi(std::string(100, 'x'));
          bool ok = !protetti && !chiaro && protetti.error().find("segreto") == std::string::npos;
          std::fprintf(stderr, "[%s] [%s]\n", protetti ? "" : protetti.error().c_str(),
                       chiaro ? "" : chiaro.error().c_str());
          if (bus) bus->ferma();
          std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "\\[" + c.testo)
        << c.testo;
  }
}

#endif

}  // namespace
}  // namespace velarco
