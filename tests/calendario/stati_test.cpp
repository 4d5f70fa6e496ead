// The book-states sender against a test server: valid, invalid and young files, a server
// that is down, the server's per-book answers and the book-list refresh.
#include <atomic>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archivio/app.h"
#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "calendario/calendario_prova.h"
#include "calendario/stati.h"
#include "lavori/prompt.h"
#include "piattaforma/piattaforma.h"
#include "supporto/server_prova.h"
#include "supporto/supporto.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velarco {
namespace {

namespace ch = std::chrono;
namespace fs = std::filesystem;
namespace pf = piattaforma;
using prova::RichiestaRicevuta;
using prova::RispostaFinta;
using testing::ElementsAre;

// Fixture for the sender. A test writes files whose ages are set against the manual clock, runs
// passes and then reads three results: the requests the server got, the activity lines and the
// shell's events. Member order matters: the handler uses the four members declared above the
// server, so they are built before it and destroyed after it, and the variable after it needs its
// port.
class Stati : public prova::ConDatiTemporanei {
 protected:
  void SetUp() override {
    // Without a stored key a pass sends nothing at all, so a platform that cannot store one skips
    // the test instead of failing it.
    if (auto salvata = salva_chiave("chiave-stati-0123456789abcdefghijkl"); !salvata)
      GTEST_SKIP() << "no per-user protection here: " << salvata.error();
    fs::create_directories(cartella_stati());
  }

  fs::path file(const std::string& nome) { return cartella_stati() / pf::percorso(nome); }

  // A file written `eta` before the manual clock's now.
  void scrivi(const std::string& nome, const std::string& testo,
              ch::milliseconds eta = ch::seconds(60)) {
    // Write first, then set the time: writing gives the file the real time again and would undo
    // the chosen age.
    prova::scrivi(file(nome), testo);
    invecchia(file(nome), eta);
  }
  void invecchia(const fs::path& p, ch::milliseconds eta = ch::seconds(60)) {
    // Age counts back from the manual clock, so a negative `eta` gives a time in the future. The
    // 60 s default is well past the 5 s a file must reach before it is sent.
    auto quando = ch::system_clock::time_point(ch::milliseconds(orologio.adesso_ms()) - eta);
    fs::last_write_time(p, ch::file_clock::from_sys(quando));
  }

  std::vector<RichiestaRicevuta> consegne() const {
    std::vector<RichiestaRicevuta> r;
    // The list refresh goes to the same path, /libri, so only the method tells a delivery from a
    // refresh.
    for (auto& x : server.richieste())
      if (x.metodo == "POST") r.push_back(x);
    return r;
  }
  int aggiornamenti() const {
    int n = 0;
    for (auto& x : server.richieste()) n += x.metodo == "GET" && x.destinazione == "/libri";
    return n;
  }
  std::vector<std::pair<std::string, std::string>> attivita() const {
    std::vector<std::pair<std::string, std::string>> r;
    // Newest line first, so front() is the last thing logged.
    for (const auto& v : leggi_stato().attivita) r.emplace_back(v.tipo, v.testo);
    return r;
  }
  // Runs on the test's own thread: everything the pass did can be checked as soon as it returns.
  void passo() { passo_stati_libri(contesto, memoria); }

  // The handler holds this while it answers, the hook included, so a hook must not lock it again.
  // Tests set the reply fields between passes.
  std::mutex blocco;
  std::string risposta = "{}";
  int stato_http = 200;
  std::function<void()> durante_la_consegna;
  prova::ServerProva server{[this](const RichiestaRicevuta& r) {
    RispostaFinta f;
    std::lock_guard b(blocco);
    // Refreshes get an empty list whatever `stato_http` and `risposta` say, so a test can make
    // deliveries fail and leave the refresh alone.
    if (r.metodo == "GET") {
      f.corpo = "[]";
      return f;
    }
    // Runs when the body has arrived but the sender has no reply yet: the moment to change a file
    // under delivery.
    if (durante_la_consegna) durante_la_consegna();
    f.stato = stato_http;
    // A reason no test expects: "Service Unavailable" in the activity line must come from the code
    // 503, not from this text.
    f.motivo = "X";
    f.corpo = risposta;
    return f;
  }};
  prova::VariabileTemporanea var_server{"VELARCO_SERVER",
                                        "http://127.0.0.1:" + std::to_string(server.porta())};
  std::pair<MittenteLavori, RicevitoreLavori> canale = nuovo_canale();
  App app{canale.first};
  prova::GuscioFinto guscio;
  // On a whole second: a file time set through std::filesystem on Windows has no fraction.
  OrologioManuale orologio{pf::adesso_ms() / 1000 * 1000};
  Contesto contesto{app, guscio, orologio};
  MemoriaStati memoria;
};

TEST_F(Stati, ValidiConsegnatiNonValidiMessiDaParte) {
  const std::string valido = R"({"libri": [{"codice": "B1", "stato": "pronta"}], "altro": 1})";
  scrivi("mail-1.json", valido);
  // White space after the object is allowed, and an empty list is still delivered. Compare
  // coda.json below, where a stray x after the object makes the file invalid.
  scrivi("vuoto.json", R"({"libri": []}  )"
                       "\n");
  // Valid means an object with an array under "libri", in UTF-8, with no byte order mark before it
  // and nothing but white space after it. Each entry breaks one of these.
  const std::map<std::string, std::string> non_validi = {
      {"lista.json", "[1, 2]"},
      {"senza.json", R"({"altro": 1})"},
      {"libri-testo.json", R"({"libri": "B1"})"},
      {"rotto.json", R"({"libri": [)"},
      {"coda.json", R"({"libri": []} x)"},
      {"non-utf8.json", "{\"libri\": [\"\xff\"]}"},
      {"bom.json", "\xEF\xBB\xBF{\"libri\": []}"},
      {"vuoto-del-tutto.json", ""},
  };
  for (const auto& [nome, testo] : non_validi) scrivi(nome, testo);
  // Never looked at: the extension must be exactly "json".
  for (const char* nome : {"MAIUSC.JSON", ".json", "nota.txt", "senza-punto"}) scrivi(nome, valido);
  // Only a text under "errore" counts as a failure. B2 gets an error line; B1, the entry with the
  // number 5 and the one without a code go into the "ok" line, a missing code shown as "?".
  risposta = R"({"esiti": [{"codice": "B1"}, {"codice": "B2", "errore": "codice sconosciuto"},
                           {"errore": 5}, {"stato": "ok"}]})";

  passo();

  auto inviati = consegne();
  ASSERT_EQ(inviati.size(), 2u);
  std::set<std::string> corpi;
  // Compared as a set, because a folder listing has no fixed order.
  for (const auto& r : inviati) {
    EXPECT_EQ(r.destinazione, "/libri");
    corpi.insert(r.corpo);
  }
  // The body is the parsed JSON written out again: no spaces, keys in alphabetical order ("altro"
  // before "libri"), unknown keys kept.
  EXPECT_EQ(corpi,
            (std::set<std::string>{R"({"altro":1,"libri":[{"codice":"B1","stato":"pronta"}]})",
                                   R"({"libri":[]})"}));
  EXPECT_FALSE(fs::exists(file("mail-1.json")));
  EXPECT_FALSE(fs::exists(file("vuoto.json")));
  for (const auto& [nome, testo] : non_validi) {
    EXPECT_FALSE(fs::exists(file(nome))) << nome;
    fs::path scartato = file(nome).replace_extension(".scartato");
    EXPECT_EQ(prova::leggi(scartato), testo) << nome;  // set aside with its content
  }
  for (const char* nome : {"MAIUSC.JSON", ".json", "nota.txt", "senza-punto"})
    EXPECT_EQ(prova::leggi(file(nome)), valido) << nome;

  auto righe = attivita();
  std::vector<std::pair<std::string, std::string>> attese;
  for (const auto& [nome, _] : non_validi)
    attese.emplace_back("errore", "Stati dei libri: file " + nome + " non valido, messo da parte");
  // Both valid files get the same reply, so its two lines come twice: 8 + 2 * 2 = 12 lines in all.
  for (int i = 0; i < 2; ++i) {
    attese.emplace_back("errore", "Stato del libro B2 non aggiornato: codice sconosciuto");
    attese.emplace_back("ok", "Stati dei libri aggiornati: B1, ?, ?");
  }
  EXPECT_THAT(righe, testing::UnorderedElementsAreArray(attese));
  // For one reply, newest first: the "ok" line above the error line that came before it.
  auto ok = std::find(righe.begin(), righe.end(), attese.back());
  ASSERT_NE(ok + 1, righe.end());
  EXPECT_EQ(*(ok + 1), attese[attese.size() - 2]);

  // Two deliveries in one pass still make a single refresh and a single event.
  EXPECT_EQ(aggiornamenti(), 1);
  EXPECT_THAT(guscio.eventi(), ElementsAre("kdp-aggiornato"));
}

// Whatever stands in the folder: nesting without end, a file far too large for a book-state
// file, a link, and (here) a FIFO or a device. None is sent or followed, none stops the
// sender; each is set aside with its line, like any invalid file. Up to the limits, a file
// still goes.
TEST_F(Stati, SoloFileRegolariDiMisuraGiusta) {
  const std::string profondo = R"({"libri":)" + prova::annidato(30000) + "}";
  const std::string al_limite = R"({"libri":)" + prova::annidato(511) + "}";
  std::string un_mib = R"({"libri":[]})";
  // Padded with spaces to exactly 1,048,576 bytes, so size alone decides: this file is sent, as
  // the short {"libri":[]}, and the same text with one more space is set aside.
  un_mib.resize(1024 * 1024, ' ');
  scrivi("profondo.json", profondo);
  scrivi("al-limite.json", al_limite);
  scrivi("un-mib.json", un_mib);
  scrivi("troppo.json", un_mib + " ");
  std::vector<std::string> messi_da_parte = {"profondo.json", "troppo.json"};

  // The target is valid and old enough, so a sender that followed the link would deliver it and
  // its code would show up among the bodies.
  const fs::path fuori = radice() / "fuori.json";
  prova::scrivi(fuori, R"({"libri": [{"codice": "SEGRETO"}]})");
  invecchia(fuori);
  // Where the link cannot be made, the test goes on without expecting it.
  if (prova::pianta_collegamento(fuori, file("link.json"))) messi_da_parte.push_back("link.json");
#ifndef _WIN32
  // Reading /dev/zero never ends, and opening a FIFO to read blocks until someone writes. The kind
  // of file has to be checked before it is opened, or the pass would hang here.
  ASSERT_TRUE(prova::pianta_collegamento("/dev/zero", file("zero.json")));
  ASSERT_EQ(::mkfifo(file("fifo.json").c_str(), 0600), 0);
  invecchia(file("fifo.json"));
  messi_da_parte.insert(messi_da_parte.end(), {"zero.json", "fifo.json"});
#endif

  passo();

  std::set<std::string> corpi;
  for (const auto& r : consegne()) corpi.insert(r.corpo);
  EXPECT_EQ(corpi, (std::set<std::string>{al_limite, R"({"libri":[]})"}));
  std::vector<std::pair<std::string, std::string>> attese;
  for (const auto& nome : messi_da_parte) {
    // symlink_status looks at the entry itself, so a link that was set aside counts as a link,
    // wherever it leads.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file(nome).replace_extension(".scartato")))) << nome;
    attese.emplace_back("errore", "Stati dei libri: file " + nome + " non valido, messo da parte");
  }
  EXPECT_THAT(attivita(), testing::UnorderedElementsAreArray(attese));
  // Setting the link aside must leave its target alone, in name and content.
  EXPECT_EQ(prova::leggi(fuori), R"({"libri": [{"codice": "SEGRETO"}]})");
}

#ifndef _WIN32
// A file name that is not UTF-8 goes into the activity line with U+FFFD.
TEST_F(Stati, NomeNonUtf8NellaRiga) {
  scrivi("x\xFF.json", "{");
  passo();
  EXPECT_THAT(attivita(), ElementsAre(std::pair<std::string, std::string>(
                              "errore",
                              "Stati dei libri: file x\xEF\xBF\xBD.json non valido, "
                              "messo da parte")));
  // Only the line is made readable; the renamed file keeps its raw byte.
  EXPECT_TRUE(fs::exists(file("x\xFF.scartato")));
}
#endif

TEST_F(Stati, FileGiovaniODalFuturoAspettano) {
  scrivi("giovane.json", R"({"libri": []})", ch::seconds(4));
  scrivi("futuro.json", R"({"libri": []})", -ch::hours(1));
  // Exactly 5 s is old enough: the limit is included.
  scrivi("giusto.json", R"({"libri": []})", ch::seconds(5));
  passo();
  ASSERT_EQ(consegne().size(), 1u);
  EXPECT_FALSE(fs::exists(file("giusto.json")));
  EXPECT_TRUE(fs::exists(file("giovane.json")));
  EXPECT_TRUE(fs::exists(file("futuro.json")));
  orologio.avanza(ch::milliseconds(999));
  passo();  // 4.999 s
  EXPECT_EQ(consegne().size(), 1u);
  // 4,000 + 999 + 1 = 5,000 ms: the young file goes now, while the other is still almost an hour
  // ahead of the clock.
  orologio.avanza(ch::milliseconds(1));
  passo();
  EXPECT_EQ(consegne().size(), 2u);
  EXPECT_FALSE(fs::exists(file("giovane.json")));
  EXPECT_TRUE(fs::exists(file("futuro.json")));
}

TEST_F(Stati, ServerGiuPerDuePassiNienteSiPerde) {
  scrivi("a.json", R"({"libri": [{"codice": "A"}]})");
  scrivi("b.json", R"({"libri": [{"codice": "B"}]})");
  const int porta = prova::porta_chiusa();
  {
    // Hides the fixture's address inside this block only; the passes after it reach the test
    // server again.
    prova::VariabileTemporanea giu("VELARCO_SERVER", "http://127.0.0.1:" + std::to_string(porta));
    passo();
    passo();
  }
  const std::string riga =
      "Stati dei libri non consegnati (error sending request for url "
      "(http://127.0.0.1:" +
      std::to_string(porta) + "/libri)): riprovo";
  // One line per pass: the listing stops at the first failure.
  EXPECT_THAT(attivita(), ElementsAre(std::pair{std::string("errore"), riga},
                                      std::pair{std::string("errore"), riga}));
  EXPECT_TRUE(fs::exists(file("a.json")));
  EXPECT_TRUE(fs::exists(file("b.json")));

  stato_http = 503;
  passo();
  EXPECT_EQ(attivita().front().second,
            "Stati dei libri non consegnati (risposta 503 Service Unavailable): riprovo");
  stato_http = 200;
  // A 200 whose body is not JSON does not count as delivered: the file stays and is sent again.
  risposta = "non json";
  passo();
  EXPECT_EQ(attivita().front().second,
            "Stati dei libri non consegnati (error decoding response body): riprovo");
  EXPECT_TRUE(fs::exists(file("a.json")));
  EXPECT_TRUE(fs::exists(file("b.json")));

  risposta = "{}";  // no "esiti": delivered, nothing to log
  const auto righe_prima = attivita().size();
  passo();
  EXPECT_FALSE(fs::exists(file("a.json")));
  EXPECT_FALSE(fs::exists(file("b.json")));
  EXPECT_EQ(attivita().size(), righe_prima);
}

TEST_F(Stati, RiscrittoDuranteLaConsegnaResta) {
  scrivi("mail-7.json", R"({"libri": [{"codice": "V1"}]})");
  const std::string nuovo = R"({"libri": [{"codice": "V2"}]})";
  durante_la_consegna = [&] {
    durante_la_consegna = nullptr;
    prova::scrivi(file("mail-7.json"), nuovo);
  };
  passo();
  // Deleting by name after the reply would lose V2, which the server has never seen.
  EXPECT_EQ(prova::leggi(file("mail-7.json")), nuovo);
  // Rewritten just now: it goes once it is old enough.
  orologio.avanza(ch::seconds(60));
  passo();
  auto inviati = consegne();
  ASSERT_EQ(inviati.size(), 2u);
  EXPECT_EQ(inviati[1].corpo, R"({"libri":[{"codice":"V2"}]})");
  EXPECT_FALSE(fs::exists(file("mail-7.json")));
}

TEST_F(Stati, AggiornamentoDellElencoLibri) {
  passo();  // never refreshed yet
  EXPECT_EQ(aggiornamenti(), 1);
  orologio.avanza(ch::seconds(900));
  passo();  // 900 s exactly is not enough
  EXPECT_EQ(aggiornamenti(), 1);
  orologio.avanza(ch::milliseconds(1));
  passo();
  EXPECT_EQ(aggiornamenti(), 2);
  // Only 3 s after the last refresh, so the timer cannot explain the next one: the delivery does.
  orologio.avanza(ch::seconds(3));
  scrivi("c.json", R"({"libri": []})");
  passo();  // a delivery refreshes at once
  EXPECT_EQ(aggiornamenti(), 3);
  passo();
  EXPECT_EQ(aggiornamenti(), 3);
  EXPECT_EQ(guscio.eventi().size(), 5u);  // the event closes every pass
}

TEST_F(Stati, SenzaChiaveNienteConsegnato) {
  fs::remove(dati() / "token.dat");
  scrivi("a.json", R"({"libri": []})");
  scrivi("rotto.json", "{");
  passo();
  passo();
  EXPECT_TRUE(server.richieste().empty());  // the refresh does nothing without a key either
  EXPECT_TRUE(fs::exists(file("a.json")));
  // Without a key the pass does not even judge the files, so the broken one keeps its name and
  // gets no line.
  EXPECT_TRUE(fs::exists(file("rotto.json")));
  EXPECT_TRUE(attivita().empty());
  EXPECT_EQ(guscio.eventi().size(), 2u);
}

TEST_F(Stati, FuoriDalModoDiProvaVentiSecondi) {
  EXPECT_EQ(prova::primo_sonno_fuori_prova(orologio, [&] { consegna_stati_libri(contesto); }),
            ch::seconds(20));
}

TEST_F(Stati, IlFiloDormePrimaDelPrimoPasso) {
  std::thread filo([&] { consegna_stati_libri(contesto); });
  ASSERT_TRUE(orologio.attendi_dormienti());
  EXPECT_EQ(orologio.ultimo_sonno(), ch::seconds(3));  // test mode
  // The loop sleeps before its first pass; the other order would already have sent a refresh.
  EXPECT_TRUE(server.richieste().empty());
  orologio.avanza(ch::seconds(3));
  while (orologio.sonni() < 2) std::this_thread::yield();
  // The second sleep begins only after the first pass has ended, so the count below cannot come
  // too early.
  ASSERT_TRUE(orologio.attendi_dormienti());
  EXPECT_EQ(aggiornamenti(), 1);
  // Ends the loop; join would otherwise wait for a thread asleep on a clock that nobody moves.
  orologio.ferma();
  filo.join();
}

}  // namespace
}  // namespace velarco
