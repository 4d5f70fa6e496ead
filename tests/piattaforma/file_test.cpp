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

TEST(File, SostituisciScriveUnFileNuovoERinomina) {
  prova::CartellaTemporanea c;
  const fs::path file = c.percorso() / "velarco.json", nuovo = c.percorso() / "velarco.nuovo";
  ASSERT_TRUE(sostituisci_file(file, nuovo, "primo"));
  EXPECT_EQ(leggi_file(file), "primo");
  EXPECT_FALSE(fs::exists(nuovo));
  // A leftover temporary file from a failed save is no obstacle.
  ASSERT_TRUE(scrivi_file(nuovo, "avanzo di prima, più lungo"));
  ASSERT_TRUE(sostituisci_file(file, nuovo, "secondo"));
  EXPECT_EQ(leggi_file(file), "secondo");

  // The rename fails (a folder in the way): the temporary file stays with the new bytes.
  const fs::path occupato = c.percorso() / "occupato";
  fs::create_directories(occupato / "dentro");
  auto r = sostituisci_file(occupato, nuovo, "terzo");
  ASSERT_FALSE(r);
  EXPECT_TRUE(finisce_con_errore_os(r.error())) << r.error();
  EXPECT_EQ(leggi_file(nuovo), "terzo");
  auto senza = sostituisci_file(c.percorso() / "manca" / "f", c.percorso() / "manca" / "f.n", "x");
  ASSERT_FALSE(senza);
  EXPECT_TRUE(finisce_con_errore_os(senza.error())) << senza.error();
}

// A link planted under the temporary name or the file's own name is replaced, never written
// through: the file it points to keeps its bytes.
TEST(File, SostituisciNonSegueCollegamenti) {
  prova::CartellaTemporanea c;
  const fs::path vittima = c.percorso() / "vittima.txt";
  const fs::path file = c.percorso() / "libri.json", nuovo = c.percorso() / "libri.nuovo";
  ASSERT_TRUE(scrivi_file(vittima, "da non toccare"));
  if (!prova::pianta_collegamento(vittima, nuovo))
    GTEST_SKIP() << "no symbolic links on this system";
  ASSERT_TRUE(sostituisci_file(file, nuovo, "elenco", true));
  EXPECT_EQ(leggi_file(file), "elenco");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(leggi_file(vittima), "da non toccare");

  fs::remove(file);
  ASSERT_TRUE(prova::pianta_collegamento(vittima, file));
  ASSERT_TRUE(sostituisci_file(file, nuovo, "elenco"));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(leggi_file(file), "elenco");
  EXPECT_EQ(leggi_file(vittima), "da non toccare");
}

TEST(File, LeggiFileRegolare) {
  prova::CartellaTemporanea c;
  const fs::path f = c.percorso() / "stati.json";
  ASSERT_TRUE(scrivi_file(f, "12345"));
  EXPECT_EQ(leggi_file_regolare(f, 5), "12345");  // the limit itself is allowed
  for (const fs::path& p : {f, c.percorso(), c.percorso() / "manca.json"}) {
    auto r = leggi_file_regolare(p, 4);  // one byte too many, a folder, nothing
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(finisce_con_errore_os(r.error())) << r.error();
  }
  // A link, even to that very file (where the system can make one).
  if (prova::pianta_collegamento(f, c.percorso() / "link.json")) {
    EXPECT_FALSE(leggi_file_regolare(c.percorso() / "link.json", 100));
  }
}

#ifndef _WIN32
TEST(File, LeggiFileRegolareNonAspettaUnaFifo) {
  prova::CartellaTemporanea c;
  const fs::path fifo = c.percorso() / "x.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = leggi_file_regolare(fifo, 100);  // returns at once: nobody will ever write
  ASSERT_FALSE(r);
  EXPECT_TRUE(finisce_con_errore_os(r.error())) << r.error();
  EXPECT_FALSE(leggi_file_regolare("/dev/null", 100));
}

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

  // The safe save of a private file: born 0600 under its temporary name.
  ASSERT_TRUE(
      sostituisci_file(c.percorso() / ".claude.json", c.percorso() / ".claude.n", "{}", true));
  EXPECT_EQ(modo(c.percorso() / ".claude.json"), 0600u);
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

// A link planted under the lock's name is neither created through nor locked: the take fails.
TEST(BloccoFile, MaiAttraversoUnCollegamento) {
  prova::CartellaTemporanea t;
  const fs::path vittima = t.percorso() / "vittima.txt", manca = t.percorso() / "manca.txt";
  ASSERT_TRUE(scrivi_file(vittima, "da non toccare"));
  for (const fs::path& bersaglio : {vittima, manca}) {
    const fs::path p = t.percorso() / "velarco.blocco";
    fs::remove(p);
    if (!prova::pianta_collegamento(bersaglio, p))
      GTEST_SKIP() << "no symbolic links on this system";
    auto b = BloccoFile::prendi(p);
    ASSERT_FALSE(b) << bersaglio;
    EXPECT_TRUE(finisce_con_errore_os(b.error())) << b.error();
  }
  EXPECT_EQ(leggi_file(vittima), "da non toccare");
  EXPECT_FALSE(fs::exists(manca));
}

}  // namespace
}  // namespace velarco::piattaforma
