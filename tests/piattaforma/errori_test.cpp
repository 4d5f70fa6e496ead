#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velarco::piattaforma {
namespace {

// "<message without trailing blanks> (os error N)"
void forma_os(const std::string& testo, int codice) {
  std::string coda = " (os error " + std::to_string(codice) + ")";
  ASSERT_TRUE(testo.ends_with(coda)) << testo;
  std::string messaggio = testo.substr(0, testo.size() - coda.size());
  ASSERT_FALSE(messaggio.empty()) << testo;
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(messaggio.back()))) << testo;
  EXPECT_EQ(messaggio.find('\n'), std::string::npos) << testo;
}

#ifdef _WIN32
constexpr int NON_TROVATO = 2;  // ERROR_FILE_NOT_FOUND
#else
constexpr int NON_TROVATO = ENOENT;
#endif

TEST(Errori, TestoDiUnCodice) {
  forma_os(testo_errore_os(NON_TROVATO), NON_TROVATO);
#ifndef _WIN32
  EXPECT_EQ(testo_errore_os(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(testo_errore(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
#endif
  forma_os(testo_errore(std::error_code(NON_TROVATO, std::system_category())), NON_TROVATO);
}

TEST(Errori, UltimoErroreDelThread) {
#ifdef _WIN32
  SetLastError(NON_TROVATO);
#else
  errno = NON_TROVATO;
#endif
  EXPECT_EQ(ultimo_errore_os(), testo_errore_os(NON_TROVATO));

  prova::CartellaTemporanea c;
  auto r = leggi_file(c.percorso() / "manca");
  ASSERT_FALSE(r);
  forma_os(r.error(), NON_TROVATO);
  EXPECT_EQ(r.error(), testo_errore_os(NON_TROVATO));
}

TEST(Errori, CodiceRisultato) {
#ifdef _WIN32
  // A Windows error number is written as its result code, with the system's message.
  std::string t = testo_codice_risultato(5);
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\S.*\S \(0x80070005\))"))) << t;
  EXPECT_EQ(testo_codice_risultato(0x80070005u), t);
#else
  EXPECT_EQ(testo_codice_risultato(5), "0x80070005");
  EXPECT_EQ(testo_codice_risultato(0x80070005u), "0x80070005");
#endif
  // No message for the code: the code alone, eight upper-case digits.
  EXPECT_EQ(testo_codice_risultato(0xA00BCDEFu), "0xA00BCDEF");
}

}  // namespace
}  // namespace velarco::piattaforma
