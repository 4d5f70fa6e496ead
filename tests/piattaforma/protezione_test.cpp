#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"

#ifndef _WIN32
#include <sodium.h>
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

// Without a Secret Service both directions fail with a clear text, and nothing is sealed
// under some fallback. The child is a fresh process, so no bus connection is inherited.
TEST(ProtezioneSenzaPortachiavi, BothDirectionsFail) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velarco-bus", 1);
        unsetenv("DISPLAY");
        auto protetti = proteggi("segreto");
        auto chiaro = sproteggi(std::string(100, 'x'));
        bool ok = !protetti && !chiaro && protetti.error().find("segreto") == std::string::npos;
        std::fprintf(stderr, "[%s] [%s]\n", protetti ? "" : protetti.error().c_str(),
                     chiaro ? "" : chiaro.error().c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Secret Service not reachable.*Secret Service not reachable");
}

#endif

}  // namespace
}  // namespace velarco
