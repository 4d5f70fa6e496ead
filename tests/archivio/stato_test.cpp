#include "archivio/stato.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archivio/app.h"
#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
using prova::leggi;
using prova::scrivi;

class StatoFile : public prova::ConDatiTemporanei {
 protected:
  fs::path file() const { return dati() / "velarco.json"; }
  fs::path nuovo() const { return dati() / "velarco.nuovo"; }
  fs::path vecchio() const { return dati() / "stato.json"; }
};

// Settings with a fixed folder, so that expected texts do not depend on the machine.
Stato stato_base() {
  Stato s;
  s.impostazioni.cartella = "X";
  return s;
}

// A state with every kind of record and value that needs escaping.
Stato stato_ricco() {
  Stato s;
  s.ultimoId = -12;
  MailInCoda e;
  e.mail.id = 7;
  e.mail.tipo = "info";
  e.mail.stato = "nuova";
  e.mail.account = "Ditta";
  e.mail.oggetto = "Oggetto \"citato\"";
  e.mail.libri = {"Libro \u00E8"};
  e.mail.pri = {"P1", "P2"};
  e.mail.testo = "riga1\nriga2\t\\";
  e.sessione = "abc";
  e.processo = Processo{4242, 18446744073709551615ull};
  e.avvii = 2;
  s.codaMail = {e, MailInCoda{}};
  s.inAttesa = {Attesa{"mail-7", "Titolo", "s-1", 1700000000000}};
  s.attivita = {Voce{1700000000001, "ok", "fatto \x01"}};
  s.ultimoGiornaliero = "2024-05-01";
  s.ultimaPubblicazione = "2024-04-27";
  s.impostazioni = Impostazioni{"C:\\Users\\x\\Documents\\New project", "11:00", "21:00", false};
  return s;
}

constexpr std::string_view TESTO_RICCO = R"({
  "ultimoId": -12,
  "codaMail": [
    {
      "mail": {
        "id": 7,
        "tipo": "info",
        "stato": "nuova",
        "account": "Ditta",
        "mittente": null,
        "oggetto": "Oggetto \"citato\"",
        "libri": [
          "Libro è"
        ],
        "asin": [],
        "pri": [
          "P1",
          "P2"
        ],
        "nota": null,
        "testo": "riga1\nriga2\t\\"
      },
      "sessione": "abc",
      "processo": {
        "pid": 4242,
        "avvio": 18446744073709551615
      },
      "avvii": 2
    },
    {
      "mail": {
        "id": 0,
        "tipo": "",
        "stato": "",
        "account": null,
        "mittente": null,
        "oggetto": null,
        "libri": [],
        "asin": [],
        "pri": [],
        "nota": null,
        "testo": null
      },
      "sessione": null,
      "processo": null,
      "avvii": 0
    }
  ],
  "inAttesa": [
    {
      "id": "mail-7",
      "titolo": "Titolo",
      "sessione": "s-1",
      "quandoMs": 1700000000000
    }
  ],
  "attivita": [
    {
      "quandoMs": 1700000000001,
      "tipo": "ok",
      "testo": "fatto \u0001"
    }
  ],
  "ultimoGiornaliero": "2024-05-01",
  "ultimoSabato": null,
  "ultimaPubblicazione": "2024-04-27",
  "impostazioni": {
    "cartella": "C:\\Users\\x\\Documents\\New project",
    "oraGiornaliera": "11:00",
    "oraSabato": "21:00",
    "avvioAutomatico": false
  }
})";

constexpr std::string_view TESTO_BASE = R"({
  "ultimoId": 0,
  "codaMail": [],
  "inAttesa": [],
  "attivita": [],
  "ultimoGiornaliero": null,
  "ultimoSabato": null,
  "ultimaPubblicazione": null,
  "impostazioni": {
    "cartella": "X",
    "oraGiornaliera": "11:00",
    "oraSabato": "21:00",
    "avvioAutomatico": true
  }
})";

TEST(SerializzaStato, TestoEsatto) {
  EXPECT_EQ(serializza_stato(stato_ricco()), TESTO_RICCO);
  EXPECT_EQ(serializza_stato(stato_base()), TESTO_BASE);
}

// Outside bytes reach the records (a file name of the book-states folder, an OS error text):
// the save writes them with U+FFFD rather than throw or lose the whole state.
TEST_F(StatoFile, TestoNonUtf8SalvatoConIlSostituto) {
  registra_attivita("errore", "Stati dei libri: file x\xFF.json non valido, messo da parte");
  EXPECT_EQ(leggi_stato().attivita.at(0).testo,
            "Stati dei libri: file x\xEF\xBF\xBD.json non valido, messo da parte");
}

TEST(DecodificaStato, AndataERitorno) {
  auto letto = decodifica_stato(TESTO_RICCO);
  ASSERT_TRUE(letto) << letto.error();
  EXPECT_EQ(*letto, stato_ricco());
  EXPECT_FALSE(decodifica_stato("[]"));
  EXPECT_FALSE(decodifica_stato("null"));
}

// ---- Loading -----------------------------------------------------------------------------

TEST_F(StatoFile, SenzaFileDefaultENienteCreato) {
  EXPECT_EQ(leggi_stato(), Stato{});
  EXPECT_FALSE(fs::exists(dati()));
}

TEST_F(StatoFile, PrimaAttivitaCreaCartellaEFile) {
  const auto prima = piattaforma::adesso_ms();
  registra_attivita("info", "prima riga");
  ASSERT_TRUE(fs::exists(file()));
  Stato atteso;
  auto letto = leggi_stato();
  ASSERT_EQ(letto.attivita.size(), 1u);
  EXPECT_GE(letto.attivita[0].quandoMs, prima);
  EXPECT_LE(letto.attivita[0].quandoMs, piattaforma::adesso_ms());
  atteso.attivita = {Voce{letto.attivita[0].quandoMs, "info", "prima riga"}};
  EXPECT_EQ(letto, atteso);
  EXPECT_EQ(leggi(file()), serializza_stato(atteso));
}

TEST_F(StatoFile, FileInvalidiCadonoSulDefaultColVecchioId) {
  const std::string invalidi[] = {
      "",
      " \n\t ",
      "\xEF\xBB\xBF{}",
      "{}x",
      "{} {}",
      "[]",
      "null",
      "\"testo\"",
      R"({"ultimoId":1,"ultimoId":1})",
      R"({"a":0,"b":0,"c":0,"d":0,"e":0,"f":0,"g":0,"h":0,"i":0,"j":0,"k":0,"l":0,"m":0,"n":0,)"
      R"("o":0,"p":0,"q":0,"r":0,"ultimoSabato":null,"ultimoSabato":null})",
      R"({"codaMail":[{"mail":{"id":1,"id":1}}]})",
      R"({"attivita":[{"quandoMs":1,"tipo":"a","testo":"b","tipo":"a"}]})",
      R"({"ultimoId":null})",
      R"({"ultimoId":5.0})",
      R"({"ultimoId":"5"})",
      R"({"ultimoId":9223372036854775808})",
      R"({"codaMail":null})",
      R"({"codaMail":{}})",
      R"({"inAttesa":null})",
      R"({"attivita":null})",
      R"({"impostazioni":null})",
      R"({"ultimoGiornaliero":5})",
      R"({"codaMail":[{"processo":{"pid":1}}]})",
      R"({"codaMail":[{}, {"mail":{"libri":[null]}}]})",
      R"({"inAttesa":[{"id":"a","titolo":"b","quandoMs":1}]})",
      R"({"attivita":[["a","b"]]})",
      R"({"impostazioni":{"avvioAutomatico":null}})",
      R"({"impostazioni":{"cartella":"a","cartella":"b"}})",
      "{\"ultimoSabato\":\"\xFF\"}",
      "{\"ultimoId\":1}\x0C",
      std::string("{\"ultimoId\":1}\0{", 16),
  };
  scrivi(vecchio(), R"({"ultimo_id": 42, "altro": true})");
  for (const auto& t : invalidi) {
    scrivi(file(), t);
    Stato s = leggi_stato();
    EXPECT_EQ(s.ultimoId, 42) << testing::PrintToString(t);
    EXPECT_TRUE(s.codaMail.empty() && s.inAttesa.empty() && s.attivita.empty());
    EXPECT_EQ(s.impostazioni, impostazioni_predefinite());
    // Nothing written: the bad file waits for the next save.
    EXPECT_EQ(leggi(file()), t);
  }
}

TEST_F(StatoFile, FileValidiNonLeggonoIlVecchio) {
  struct Caso {
    std::string testo;
    std::int64_t id;
  };
  const Caso validi[] = {
      {"{}", 0},
      {"\r\n\t {} \n\n", 0},
      {R"({"ultimoGiornaliero":null,"ultimoSabato":null,"ultimaPubblicazione":null})", 0},
      {R"({"sconosciuto":[1,{"a":null}],"ultimoId":-3})", -3},
      {R"({"UltimoId":5,"ultimoId":9223372036854775807})", 9223372036854775807},
      // A key the record does not know may repeat, and so may names inside its value.
      {R"({"commento":"a","commento":"b","ultimoId":7})", 7},
      {R"({"x":{"a":1,"a":[{"b":1,"b":2}]},"x":null,"ultimoId":8})", 8},
      {R"({"inAttesa":[{"id":"a","titolo":"b","sessione":"s","quandoMs":1,"n":1,"n":2}],)"
       R"("codaMail":[{"mail":{"id":3,"x":0,"x":1},"y":0,"y":0}],"ultimoId":9})",
       9},
      {R"({"ultimoId":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
  };
  scrivi(vecchio(), R"({"ultimo_id": 42})");
  for (const auto& c : validi) {
    scrivi(file(), c.testo);
    EXPECT_EQ(leggi_stato().ultimoId, c.id) << c.testo;
  }
}

TEST_F(StatoFile, VecchioStatoJson) {
  struct Caso {
    std::optional<std::string> testo;  // none: no stato.json
    std::int64_t id;
  };
  const Caso casi[] = {
      {std::nullopt, 0},
      {R"({"ultimo_id":42})", 42},
      {R"({"ultimo_id":-3})", -3},
      {R"({"ultimo_id":9223372036854775807})", 9223372036854775807},
      {" {\"ultimo_id\":7}\n", 7},
      {R"({"ultimo_id":"42"})", 0},
      {R"({"ultimo_id":4.2e1})", 0},
      {R"({"ultimo_id":42.0})", 0},
      {R"({"ultimo_id":9223372036854775808})", 0},
      {R"({"ultimo_id":null})", 0},
      {R"({"ultimoId":42})", 0},
      {R"([42])", 0},
      {"42", 0},
      {"non json", 0},
      {"\xEF\xBB\xBF{\"ultimo_id\":42}", 0},
      {R"({"ultimo_id":42} x)", 0},
      {"", 0},
  };
  for (const auto& c : casi) {
    fs::remove(vecchio());
    if (c.testo) scrivi(vecchio(), *c.testo);
    EXPECT_EQ(leggi_stato().ultimoId, c.id) << c.testo.value_or("(none)");
    EXPECT_FALSE(fs::exists(file()));
  }
  // Once velarco.json exists, stato.json is no longer read.
  scrivi(vecchio(), R"({"ultimo_id":42})");
  EXPECT_EQ(leggi_stato().ultimoId, 42);
  modifica_stato([](Stato& s) { s.ultimoId += 1; });
  EXPECT_EQ(leggi_stato().ultimoId, 43);
  scrivi(vecchio(), R"({"ultimo_id":100})");
  EXPECT_EQ(leggi_stato().ultimoId, 43);
  EXPECT_EQ(leggi(vecchio()), R"({"ultimo_id":100})");
}

// ---- Saving ------------------------------------------------------------------------------

TEST_F(StatoFile, ChiaviSconosciuteSparisconoEVociVuoteSiCompletano) {
  scrivi(file(), R"({"ignota":{"x":1},"ultimoId":3,"codaMail":[{}],
    "inAttesa":[["a","b","c",4]],"impostazioni":{"cartella":"X","Nuova":1}})");
  const Stato letto = leggi_stato();
  modifica_stato([](Stato&) {});  // saves even without a change
  Stato atteso = stato_base();
  atteso.ultimoId = 3;
  atteso.codaMail = {MailInCoda{}};
  atteso.inAttesa = {Attesa{"a", "b", "c", 4}};
  EXPECT_EQ(letto, atteso);
  EXPECT_EQ(leggi(file()), serializza_stato(atteso));
  EXPECT_FALSE(fs::exists(nuovo()));
}

TEST_F(StatoFile, AndataERitornoSuDisco) {
  {
    std::lock_guard b(BLOCCO_STATO);
    salva_stato(stato_ricco());
  }
  EXPECT_EQ(leggi(file()), TESTO_RICCO);
  EXPECT_EQ(leggi_stato(), stato_ricco());
}

TEST_F(StatoFile, RinominaFallitaLasciaIlVecchioEIlNuovo) {
  // velarco.json is a folder: the rename over it fails, as it does for a file held open.
  fs::create_directories(file() / "dentro");
  modifica_stato([](Stato& s) { s.ultimoId = 5; });
  EXPECT_TRUE(fs::is_directory(file()));
  Stato atteso;
  atteso.ultimoId = 5;
  EXPECT_EQ(leggi(nuovo()), serializza_stato(atteso));

  fs::remove_all(file());
  modifica_stato([](Stato& s) { s.ultimoId = 6; });
  EXPECT_EQ(leggi_stato().ultimoId, 6);
  EXPECT_FALSE(fs::exists(nuovo()));
}

TEST_F(StatoFile, ScritturaFallitaLasciaIlFileComEra) {
  modifica_stato([](Stato& s) { s.ultimoId = 1; });
  const std::string prima = leggi(file());
  fs::create_directories(nuovo());  // velarco.nuovo cannot be written
  modifica_stato([](Stato& s) { s.ultimoId = 2; });
  EXPECT_EQ(leggi(file()), prima);
  EXPECT_EQ(leggi_stato().ultimoId, 1);
}

// A file made invalid by hand: the program goes on with the default state, and the first save
// keeps the old bytes beside it and says where in the log.
TEST_F(StatoFile, FileIlleggibileConservatoPrimaDelSalvataggio) {
  const std::string rotto = R"({"ultimoId": 5, "codaMail": [{"mail": {"id": 1}}], "inAttesa": [)";
  scrivi(file(), rotto);
  EXPECT_EQ(leggi_stato().ultimoId, 0);
  EXPECT_EQ(leggi(file()), rotto);  // reading alone keeps nothing and writes nothing

  registra_attivita("info", "dopo");
  const fs::path copia = dati() / "velarco.illeggibile.json";
  EXPECT_EQ(leggi(copia), rotto);
  Stato s = leggi_stato();
  ASSERT_EQ(s.attivita.size(), 2u);
  EXPECT_EQ(s.attivita[0].tipo, "errore");
  EXPECT_EQ(s.attivita[0].testo,
            std::string(TESTO_STATO_ILLEGGIBILE) + piattaforma::testo_percorso(copia));
  EXPECT_EQ(s.attivita[1].testo, "dopo");

  // A valid file: nothing more is kept.
  registra_attivita("info", "ancora");
  EXPECT_EQ(leggi_stato().attivita.size(), 3u);
  EXPECT_FALSE(fs::exists(dati() / "velarco.illeggibile-2.json"));

  // Other bad bytes go to a copy of their own; the same bad bytes again find their copy.
  scrivi(file(), "{} x");
  registra_attivita("info", "c");
  EXPECT_EQ(leggi(dati() / "velarco.illeggibile-2.json"), "{} x");
  EXPECT_EQ(leggi(copia), rotto);
  scrivi(file(), rotto);
  registra_attivita("info", "d");
  EXPECT_FALSE(fs::exists(dati() / "velarco.illeggibile-3.json"));
  s = leggi_stato();
  ASSERT_EQ(s.attivita.size(), 2u);
  EXPECT_EQ(s.attivita[0].testo,
            std::string(TESTO_STATO_ILLEGGIBILE) + piattaforma::testo_percorso(copia));
  for (const auto& e : fs::directory_iterator(dati()))
    EXPECT_FALSE(e.path().extension() == ".nuovo" && e.path().stem() != "velarco") << e.path();
}

// Links planted under the save's temporary names are replaced, never written through.
TEST_F(StatoFile, SalvataggioNonScriveAttraversoUnCollegamento) {
  const fs::path vittima = radice() / "vittima.txt";
  scrivi(vittima, "da non toccare");
  scrivi(file(), "{rotto");
  if (!prova::pianta_collegamento(vittima, nuovo()))
    GTEST_SKIP() << "no symbolic links on this system";
  ASSERT_TRUE(prova::pianta_collegamento(vittima, dati() / "velarco.illeggibile.nuovo"));
  registra_attivita("info", "dopo");
  EXPECT_EQ(leggi(vittima), "da non toccare");
  EXPECT_EQ(leggi(dati() / "velarco.illeggibile.json"), "{rotto");
  EXPECT_EQ(leggi_stato().attivita.size(), 2u);
  EXPECT_FALSE(fs::is_symlink(file()));
}

// Several real processes changing one data folder at once: every load reads a whole file, no
// change is lost and what was queued before stays.
TEST_F(StatoFile, ProcessiDiversiSullaStessaCartella) {
  Stato iniziale;
  for (int i = 1; i <= 5; ++i) {
    MailInCoda m;
    m.mail.id = i;
    iniziale.codaMail.push_back(m);
  }
  for (int i = 0; i < 20; ++i)
    iniziale.inAttesa.push_back(Attesa{"mail-" + std::to_string(i), "t", "s", i});
  {
    std::lock_guard b(BLOCCO_STATO);
    ASSERT_TRUE(salva_stato(iniziale));
  }
  constexpr int PROCESSI = 6;
  constexpr int CAMBI = 25;
  std::vector<piattaforma::ProcessoFiglio> figli;
  for (int k = 1; k <= PROCESSI; ++k) {
    auto uscita = piattaforma::FileUscita::crea(radice() / ("figlio-" + std::to_string(k)));
    ASSERT_TRUE(uscita);
    piattaforma::ComandoFiglio c;
    c.programma = prova::strumento("salva_in_ciclo");
    c.argomenti = {"--accoda", std::to_string(k), std::to_string(CAMBI)};
    auto f = piattaforma::avvia_processo(c, *uscita);
    ASSERT_TRUE(f) << f.error();
    figli.push_back(std::move(*f));
  }
  for (int k = 1; k <= PROCESSI; ++k) {
    auto codice = figli[k - 1].attendi();
    ASSERT_TRUE(codice) << codice.error();
    EXPECT_EQ(*codice, 0) << "loads that did not read: "
                          << leggi(radice() / ("figlio-" + std::to_string(k)));
  }
  Stato s = leggi_stato();
  std::set<std::int64_t> ids;
  for (const auto& m : s.codaMail) ids.insert(m.mail.id);
  EXPECT_EQ(s.codaMail.size(), ids.size());
  EXPECT_EQ(ids.size(), 5u + PROCESSI * CAMBI);
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(ids.contains(i));
  for (int k = 1; k <= PROCESSI; ++k)
    for (int i = 0; i < CAMBI; ++i) EXPECT_TRUE(ids.contains(k * 100000 + i)) << k << " " << i;
  EXPECT_EQ(s.inAttesa, iniziale.inAttesa);
}

TEST_F(StatoFile, ModificaRestituisceIlRisultato) {
  const int r = modifica_stato([](Stato& s) {
    s.ultimoGiornaliero = "2024-01-01";
    return 17;
  });
  EXPECT_EQ(r, 17);
  EXPECT_EQ(leggi_stato().ultimoGiornaliero, "2024-01-01");
}

// ---- Log and waiting items ---------------------------------------------------------------

TEST_F(StatoFile, RegistroDiTrecentoRighe) {
  modifica_stato([](Stato& s) {
    for (int i = 0; i < 300; ++i)
      s.attivita.push_back(Voce{i, "info", "riga " + std::to_string(i)});
  });
  registra_attivita("errore", "nuova");
  registra_attivita("qualsiasi", "ultima");
  const Stato s = leggi_stato();
  ASSERT_EQ(s.attivita.size(), 300u);
  EXPECT_EQ(s.attivita[0].testo, "ultima");
  EXPECT_EQ(s.attivita[0].tipo, "qualsiasi");
  EXPECT_EQ(s.attivita[1].testo, "nuova");
  EXPECT_EQ(s.attivita[2].testo, "riga 0");
  EXPECT_EQ(s.attivita[299].testo, "riga 297");
}

TEST_F(StatoFile, AggiungiAttesaSostituisceEAggiorna) {
  auto [mittente, ricevitore] = nuovo_canale();
  App applicazione(std::move(mittente));
  prova::GuscioFinto guscio;
  Contesto app{applicazione, guscio};

  aggiungi_attesa(app, "mail-1", "primo", "s1");
  aggiungi_attesa(app, "sabato-2024-05-04", "sabato", "s2");
  modifica_stato([](Stato& s) { s.inAttesa.push_back(Attesa{"mail-1", "doppio", "s0", 1}); });
  const auto prima = piattaforma::adesso_ms();
  aggiungi_attesa(app, "mail-1", "nuovo titolo", "s3");

  const Stato s = leggi_stato();
  ASSERT_EQ(s.inAttesa.size(), 2u);
  EXPECT_EQ(s.inAttesa[0].id, "mail-1");
  EXPECT_EQ(s.inAttesa[0].titolo, "nuovo titolo");
  EXPECT_EQ(s.inAttesa[0].sessione, "s3");
  EXPECT_GE(s.inAttesa[0].quandoMs, prima);
  EXPECT_EQ(s.inAttesa[1].id, "sabato-2024-05-04");
  // Each call refreshed the tray and the window, after saving.
  EXPECT_EQ(guscio.eventi(), std::vector<std::string>(3, "kdp-aggiornato"));
  ASSERT_EQ(guscio.tray().size(), 3u);
  EXPECT_EQ(guscio.tray()[0].suggerimento, "Velarco: serve la tua risposta (1)");
  EXPECT_EQ(guscio.tray()[2].suggerimento, "Velarco: serve la tua risposta (2)");
}

// ---- Folders and files -------------------------------------------------------------------

class CartellaCorrente {
 public:
  explicit CartellaCorrente(const fs::path& p) : prima_(fs::current_path()) { fs::current_path(p); }
  ~CartellaCorrente() { fs::current_path(prima_); }

 private:
  fs::path prima_;
};

TEST_F(StatoFile, CartellaDatiDaVelarcoDati) {
  EXPECT_EQ(cartella_dati(), dati());
  CartellaCorrente qui(radice());
  {
    prova::VariabileTemporanea v("VELARCO_DATI", std::string(" rel/dati"));
    EXPECT_EQ(cartella_dati(), fs::path(" rel/dati"));  // not trimmed, not made absolute
    registra_attivita("info", "x");
    EXPECT_TRUE(fs::exists(radice() / " rel" / "dati" / "velarco.json"));
  }
  {
    prova::VariabileTemporanea v("VELARCO_DATI", std::string());
    EXPECT_EQ(cartella_dati(), fs::path());
    registra_attivita("info", "y");
    EXPECT_TRUE(fs::exists(radice() / "velarco.json"));
    EXPECT_EQ(leggi_stato().attivita.at(0).testo, "y");
  }
  {
    prova::VariabileTemporanea v("VELARCO_DATI", std::nullopt);
    const auto locali = piattaforma::cartella_nota(piattaforma::CartellaNota::DatiLocali);
    EXPECT_EQ(cartella_dati(), (locali ? *locali : fs::path()) / "Ferrodin" / "Velarco");
  }
}

TEST_F(StatoFile, CartellaProgetti) {
  EXPECT_EQ(cartella_progetti(), piattaforma::percorso(impostazioni_predefinite().cartella));
  modifica_stato([](Stato& s) { s.impostazioni.cartella = " Progetti \u00E8 "; });
  EXPECT_EQ(cartella_progetti(), piattaforma::percorso(" Progetti \u00E8 "));
}

TEST_F(StatoFile, LeggiJsonQualsiasi) {
  struct Caso {
    std::string testo;
    std::optional<std::string> compatto;  // none: not JSON
  };
  const Caso casi[] = {
      {R"({"b":1,"a":[true,null]})", R"({"a":[true,null],"b":1})"},
      {" 5\r\n", "5"},
      {R"("x")", R"("x")"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {"", std::nullopt},
      {"5 x", std::nullopt},
      {"{} {}", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"\"\xFF\"", std::nullopt},
      {std::string("{}\0x", 4), std::nullopt},
      {"\x0C{}", std::nullopt},
      // 512 open containers at most: deeper would overflow whoever walks the value later.
      {prova::annidato(512), prova::annidato(512)},
      {R"({"a":)" + prova::annidato(511) + "}", R"({"a":)" + prova::annidato(511) + "}"},
      {prova::annidato(513), std::nullopt},
      {R"({"libri":)" + prova::annidato(30000) + "}", std::nullopt},
  };
  const fs::path p = radice() / "f.json";
  for (const auto& c : casi) {
    scrivi(p, c.testo);
    auto v = leggi_json(p);
    ASSERT_EQ(v.has_value(), c.compatto.has_value()) << testing::PrintToString(c.testo);
    if (v) {
      EXPECT_EQ(v->dump(), *c.compatto);
    }
  }
  EXPECT_FALSE(leggi_json(radice() / "manca.json"));
  EXPECT_FALSE(leggi_json(radice()));  // a folder cannot be read
}

// The deepest value the reader lets through is still written out and copied on a thread of
// its own, whose stack is the smaller one (1 MB on Windows).
TEST(LeggiJsonTesto, IlPiuProfondoAmmessoSiScriveSuUnThread) {
  const std::string testo = R"({"libri":)" + prova::annidato(511) + "}";
  std::string scritto;
  std::thread([&] {
    auto v = leggi_json_testo(testo);
    ASSERT_TRUE(v) << v.error();
    nlohmann::json copia = *v;
    scritto = copia.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }).join();
  EXPECT_EQ(leggi_json_testo(scritto).value_or(nullptr).dump(), testo);
  auto troppo = leggi_json_testo(prova::annidato(513));
  ASSERT_FALSE(troppo);
  EXPECT_EQ(troppo.error(), "JSON nested more than 512 levels deep");
}

// ---- Threads -----------------------------------------------------------------------------

TEST_F(StatoFile, ThreadConcorrentiNonPerdonoNulla) {
  constexpr int THREAD = 8;
  constexpr int RIGHE = 25;  // 200 lines: below the log's limit
  constexpr int INCREMENTI = 40;
  std::atomic<bool> via{false};
  std::vector<std::thread> thread;
  for (int t = 0; t < THREAD; ++t) {
    thread.emplace_back([t, &via] {
      while (!via) std::this_thread::yield();
      for (int i = 0; i < RIGHE; ++i) {
        registra_attivita("info", std::to_string(t) + "-" + std::to_string(i));
        modifica_stato([](Stato& s) { ++s.ultimoId; });
        if (i < INCREMENTI - RIGHE) modifica_stato([](Stato& s) { ++s.ultimoId; });
        (void)leggi_stato();
      }
    });
  }
  via = true;
  for (auto& th : thread) th.join();

  const Stato s = leggi_stato();
  EXPECT_EQ(s.ultimoId, THREAD * INCREMENTI);
  std::set<std::string> righe;
  for (const Voce& v : s.attivita) righe.insert(v.testo);
  EXPECT_EQ(righe.size(), static_cast<std::size_t>(THREAD * RIGHE));
  EXPECT_EQ(s.attivita.size(), static_cast<std::size_t>(THREAD * RIGHE));
  // Each thread's own lines stand newest first.
  for (int t = 0; t < THREAD; ++t) {
    int atteso = RIGHE - 1;
    const std::string prefisso = std::to_string(t) + "-";
    for (const Voce& v : s.attivita) {
      if (v.testo.starts_with(prefisso)) {
        EXPECT_EQ(v.testo, prefisso + std::to_string(atteso));
        --atteso;
      }
    }
  }
}

}  // namespace
}  // namespace velarco
