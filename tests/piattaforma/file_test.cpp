#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velarco::piattaforma {
namespace {

namespace fs = std::filesystem;

bool finisce_con_errore_os(const std::string& t) {
  return t.find(" (os error ") != std::string::npos && t.ends_with(")");
}

TEST(File, ScriveELeggeTuttiIByte) {
  prova::CartellaTemporanea c;
  fs::path f = c.percorso() / "dati.bin";
  std::string dati("a\0b\r\n\xFF", 6);
  ASSERT_TRUE(scrivi_file(f, dati));
  EXPECT_EQ(leggi_file(f), dati);

  // Rewriting truncates; an empty write leaves an empty file.
  ASSERT_TRUE(scrivi_file(f, "xy"));
  EXPECT_EQ(leggi_file(f), "xy");
  ASSERT_TRUE(scrivi_file(f, ""));
  EXPECT_EQ(leggi_file(f), "");

  std::string grande(300000, 'q');
  grande[123456] = 'Z';
  ASSERT_TRUE(scrivi_file(f, grande));
  EXPECT_EQ(leggi_file(f), grande);
}

TEST(File, ErroriDelSistema) {
  prova::CartellaTemporanea c;
  auto letto = leggi_file(c.percorso() / "manca.json");
  ASSERT_FALSE(letto);
  EXPECT_TRUE(finisce_con_errore_os(letto.error())) << letto.error();

  auto scritto = scrivi_file(c.percorso() / "manca" / "f.txt", "x");
  ASSERT_FALSE(scritto);
  EXPECT_TRUE(finisce_con_errore_os(scritto.error())) << scritto.error();

  // A folder is not a file to read.
  auto cartella = leggi_file(c.percorso());
  ASSERT_FALSE(cartella);
  EXPECT_TRUE(finisce_con_errore_os(cartella.error())) << cartella.error();
}

TEST(File, RinominaSopraUnFileEsistente) {
  prova::CartellaTemporanea c;
  fs::path nuovo = c.percorso() / "velarco.nuovo", vecchio = c.percorso() / "velarco.json";
  ASSERT_TRUE(scrivi_file(vecchio, "vecchio"));
  ASSERT_TRUE(scrivi_file(nuovo, "nuovo"));
  ASSERT_TRUE(rinomina(nuovo, vecchio));
  EXPECT_EQ(leggi_file(vecchio), "nuovo");
  EXPECT_FALSE(fs::exists(nuovo));

  auto r = rinomina(c.percorso() / "non-esiste", vecchio);
  ASSERT_FALSE(r);
  EXPECT_TRUE(finisce_con_errore_os(r.error())) << r.error();
  EXPECT_EQ(leggi_file(vecchio), "nuovo");
}

TEST(File, CreaCartelle) {
  prova::CartellaTemporanea c;
  fs::path profonda = c.percorso() / "a" / "b" / "c";
  ASSERT_TRUE(crea_cartelle(profonda));
  EXPECT_TRUE(fs::is_directory(profonda));
  EXPECT_TRUE(crea_cartelle(profonda));  // already there

  // A file in the way, as the last component or inside the path.
  fs::path file = c.percorso() / "occupato";
  ASSERT_TRUE(scrivi_file(file, "x"));
  for (const fs::path& p : {file, file / "sotto"}) {
    auto r = crea_cartelle(p);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(finisce_con_errore_os(r.error())) << r.error();
  }
}

TEST(File, NomiUtf8) {
  prova::CartellaTemporanea c;
  const std::string nome = "città-\xF0\x9F\x93\x9A";
  fs::path cartella = c.percorso() / percorso(nome);
  ASSERT_TRUE(crea_cartelle(cartella));
  ASSERT_TRUE(scrivi_file(cartella / percorso("è.txt"), "ok"));
  EXPECT_EQ(leggi_file(cartella / percorso("è.txt")), "ok");
  EXPECT_EQ(testo_percorso(percorso(nome)), nome);
  EXPECT_TRUE(testo_percorso(cartella).ends_with(nome));
}

#ifndef _WIN32
unsigned modo(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(File, FilePrivatoNasce0600) {
  prova::CartellaTemporanea c;
  fs::path f = c.percorso() / "token.dat";
  ASSERT_TRUE(scrivi_file(f, "segreto", true));
  EXPECT_EQ(modo(f), 0600u);

  // An older file readable by others is narrowed before the secret goes in.
  fs::path g = c.percorso() / "claude.dat";
  ASSERT_TRUE(scrivi_file(g, "x"));
  ::chmod(g.c_str(), 0644);
  ASSERT_TRUE(scrivi_file(g, "segreto", true));
  EXPECT_EQ(modo(g), 0600u);
  EXPECT_EQ(leggi_file(g), "segreto");

  // Not private: the usual mode (0666 less the umask) keeps others' read bit when allowed.
  fs::path h = c.percorso() / "velarco.json";
  ASSERT_TRUE(scrivi_file(h, "{}"));
  mode_t maschera = ::umask(0);
  ::umask(maschera);
  EXPECT_EQ(modo(h), 0666u & ~static_cast<unsigned>(maschera));
}
#endif

// One holder at a time, even within one process (each take opens the file anew); the file is
// created, its folder never.
TEST(BloccoFile, UnoAllaVolta) {
  prova::CartellaTemporanea t;
  const fs::path p = t.percorso() / "x.blocco";
  auto primo = BloccoFile::prendi(p);
  ASSERT_TRUE(primo) << primo.error();
  EXPECT_TRUE(fs::exists(p));
  std::atomic<bool> preso = false;
  std::thread altro([&] {
    auto secondo = BloccoFile::prendi(p);
    EXPECT_TRUE(secondo) << secondo.error();
    preso = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(preso);
  *primo = std::move(*BloccoFile::prendi(t.percorso() / "y.blocco"));  // lets go of x
  altro.join();
  EXPECT_TRUE(preso);

  auto senza = BloccoFile::prendi(t.percorso() / "manca" / "x.blocco");
  ASSERT_FALSE(senza);
  EXPECT_NE(senza.error().find("(os error "), std::string::npos);
  EXPECT_FALSE(fs::exists(t.percorso() / "manca"));
}

}  // namespace
}  // namespace velarco::piattaforma
