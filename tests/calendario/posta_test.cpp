// The mail poller against a scripted mail server: what one reply queues, the replies that
// fail, the problem text with its 30-minute clock, and the pauses of the loop.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archivio/app.h"
#include "archivio/avvisi.h"
#include "archivio/chiavi.h"
#include "archivio/stato.h"
#include "calendario/posta.h"
#include "piattaforma/piattaforma.h"
#include "supporto/server_prova.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using prova::RichiestaRicevuta;
using prova::RispostaFinta;
using testing::ElementsAre;

constexpr std::chrono::milliseconds NESSUNA_PAUSA{0};
constexpr std::chrono::milliseconds PAUSA{30'000};
// After a pass that ended at once with nothing new (the manual clock stands still meanwhile).
constexpr std::chrono::milliseconds PASSO{2'000};
constexpr std::int64_t T0 = 1'700'000'000'000;

RispostaFinta risposta(int stato, std::string corpo) {
  RispostaFinta r;
  r.stato = stato;
  r.motivo = "Frase del server";
  r.corpo = std::move(corpo);
  r.intestazioni = {{"Content-Type", "application/json"}};
  return r;
}

json mail(std::int64_t id, const std::string& tipo) {
  return {{"id", id}, {"tipo", tipo}, {"stato", "nuova"}, {"oggetto", "o" + std::to_string(id)}};
}

class Poller : public prova::ConDatiTemporanei {
 protected:
  Poller() {
    auto salvata = salva_chiave("chiave-prova");
    if (!salvata) ADD_FAILURE() << salvata.error();
    client.scadenza = std::chrono::seconds(2);
  }

  // Every later request gets this answer.
  void rispondi(std::function<RispostaFinta()> f) {
    std::lock_guard b(blocco_);
    risposta_ = std::move(f);
  }
  void rispondi(int stato, std::string corpo) {
    rispondi([=] { return risposta(stato, corpo); });
  }

  std::chrono::milliseconds passo() { return passo_posta(contesto, client); }

  std::vector<std::int64_t> lavori() {
    std::vector<std::int64_t> r;
    while (auto l = canale.second.prova_ricevi()) r.push_back(std::get<Lavoro::Mail>(l->tipo).id);
    return r;
  }
  static std::vector<std::int64_t> in_coda() {
    std::vector<std::int64_t> r;
    for (const auto& v : leggi_stato().codaMail) r.push_back(v.mail.id);
    return r;
  }
  // Waits (real time) until the loop has begun its n-th sleep, and sleeps there.
  bool attendi_sonno(int n) {
    for (int i = 0; i < 4000 && orologio.sonni() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return orologio.sonni() >= n && orologio.attendi_dormienti(1);
  }
  int eventi() const {
    return static_cast<int>(std::ranges::count(guscio.eventi(), EVENTO_AGGIORNATO));
  }

  std::mutex blocco_;
  std::function<RispostaFinta()> risposta_ = [] { return risposta(200, "[]"); };
  prova::ServerProva server{[this](const RichiestaRicevuta&) {
    std::function<RispostaFinta()> f;
    {
      std::lock_guard b(blocco_);
      f = risposta_;
    }
    return f();
  }};
  prova::VariabileTemporanea var_server{"VELARCO_SERVER", server.indirizzo()};
  ClientHttp client = client_attesa_mail();
  std::pair<MittenteLavori, RicevitoreLavori> canale = nuovo_canale();
  App app{canale.first};
  prova::GuscioFinto guscio;
  OrologioManuale orologio{T0};
  Contesto contesto{app, guscio, orologio};
};

TEST_F(Poller, UnaRispostaAccodaIQuattroTipiUnaVoltaSola) {
  modifica_stato([](Stato& s) {
    s.ultimoId = 4;
    MailInCoda gia;
    gia.mail.id = 2;
    gia.mail.tipo = "info";
    s.codaMail.push_back(gia);
  });
  json corpo = json::array({mail(5, "azione"), mail(9, "INFO"), mail(5, "info"),
                            mail(3, "verifica_inoltro"), mail(2, "info"),
                            mail(12, "non_verificata"), mail(13, ""), mail(INT64_MIN, "info")});
  // A huge text is queued whole: only the prompt cuts it.
  std::string enorme;
  for (int i = 0; i < 100'000; ++i) enorme += "è";
  json grande = mail(11, "info");
  grande["testo"] = enorme;
  corpo.push_back(grande);
  rispondi(200, corpo.dump());
  EXPECT_EQ(passo(), NESSUNA_PAUSA);

  EXPECT_THAT(lavori(), ElementsAre(5, 3, 12, INT64_MIN, 11));
  EXPECT_THAT(in_coda(), ElementsAre(2, 5, 3, 12, INT64_MIN, 11));
  Stato s = leggi_stato();
  EXPECT_EQ(s.ultimoId, 13);
  EXPECT_EQ(s.codaMail[1].mail.oggetto, "o5");  // the first of the two records with id 5
  EXPECT_EQ(s.codaMail[1].avvii, 0u);
  EXPECT_FALSE(s.codaMail[1].sessione);
  EXPECT_FALSE(s.codaMail[1].processo);
  EXPECT_EQ(s.codaMail[5].mail.testo, enorme);
  EXPECT_EQ(eventi(), 0);  // no problem was set

  auto r = server.richieste();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].metodo, "GET");
  EXPECT_EQ(r[0].destinazione, "/mail?stato=nuova&after=4&wait=50");
  EXPECT_EQ(r[0].intestazione("Authorization"), "Bearer chiave-prova");
  EXPECT_EQ(r[0].intestazione("User-Agent"), "Velarco/0.4.7");
}

TEST_F(Poller, UnUltimoIdNegativoVaColSegnoEIlMassimoResta) {
  modifica_stato([](Stato& s) { s.ultimoId = -5; });
  rispondi(200, json::array({mail(INT64_MAX, "azione")}).dump());
  EXPECT_EQ(passo(), NESSUNA_PAUSA);
  EXPECT_EQ(server.richieste().at(0).destinazione, "/mail?stato=nuova&after=-5&wait=50");
  EXPECT_EQ(leggi_stato().ultimoId, INT64_MAX);
  EXPECT_THAT(lavori(), ElementsAre(INT64_MAX));
}

TEST_F(Poller, UnaRispostaSbagliataNonCambiaNulla) {
  modifica_stato([](Stato& s) { s.ultimoId = 4; });
  const std::string prima = prova::leggi(dati() / "velarco.json");
  const std::string decodifica = "error decoding response body";
  struct Caso {
    int stato;
    std::string corpo, testo;
  } casi[] = {
      {200, json::array({mail(5, "azione"), 7}).dump(), decodifica},
      {200, R"([{"id":6,"tipo":"azione"},{"id":"5","tipo":"azione"}])", decodifica},
      {200, R"([{"id":5.0,"tipo":"azione"}])", decodifica},
      {200, R"([{"id":9223372036854775808,"tipo":"azione"}])", decodifica},
      {200, R"([{"id":5,"tipo":"azione","id":6}])", decodifica},
      {200, R"({"id":5,"tipo":"azione"})", decodifica},
      {200, "\xEF\xBB\xBF[]", decodifica},
      {200, "", decodifica},
      {204, "", decodifica},
      {503, "[]", "risposta 503 Service Unavailable"},
      {599, "[]", "risposta 599 <unknown status code>"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(std::to_string(c.stato) + " " + c.corpo);
    rispondi(c.stato, c.corpo);
    EXPECT_EQ(passo(), PAUSA);
    EXPECT_EQ(app.problema_posta().testo, c.testo);
    EXPECT_TRUE(lavori().empty());
    EXPECT_EQ(prova::leggi(dati() / "velarco.json"), prima);
  }
}

TEST_F(Poller, UnServerCheTaceOTagliaLaRisposta) {
  RispostaFinta tagliata = risposta(200, "[{\"id\":5,");
  tagliata.lunghezza = 500;
  RispostaFinta muta;
  muta.nessuna_risposta = true;
  for (const RispostaFinta& r : {tagliata, muta}) {
    rispondi([r] { return r; });
    EXPECT_EQ(passo(), PAUSA);
    auto testo = app.problema_posta().testo;
    ASSERT_TRUE(testo);
    EXPECT_FALSE(testo->empty());
    EXPECT_EQ(leggi_stato().ultimoId, 0);
  }
  EXPECT_EQ(*app.problema_posta().testo, "error sending request for url (" + server.indirizzo() +
                                             "/mail?stato=nuova&after=0&wait=50)");
}

TEST_F(Poller, SenzaChiaveLUtenteEGiaAvvisato) {
  fs::remove(dati() / "token.dat");
  EXPECT_EQ(passo(), PAUSA);
  EXPECT_EQ(app.problema_posta(), (ProblemaPosta{TESTO_MANCA_CHIAVE, T0, true}));
  EXPECT_EQ(eventi(), 1);
  EXPECT_TRUE(server.richieste().empty());
  orologio.avanza(PAUSA);
  EXPECT_EQ(passo(), PAUSA);
  EXPECT_EQ(app.problema_posta().dal_ms, T0 + 30'000);  // renewed every pass
  EXPECT_EQ(eventi(), 2);

  // A failure right after keeps the clock and the told flag: no notice an hour later.
  ASSERT_TRUE(salva_chiave("chiave-prova"));
  rispondi(503, "");
  orologio.avanza(std::chrono::hours(1));
  EXPECT_EQ(passo(), PAUSA);
  EXPECT_EQ(app.problema_posta(),
            (ProblemaPosta{"risposta 503 Service Unavailable", T0 + 30'000, true}));
  EXPECT_EQ(eventi(), 3);

  // A success clears the text only, and says so once.
  rispondi(200, "[]");
  EXPECT_EQ(passo(), PASSO);
  EXPECT_EQ(app.problema_posta(), (ProblemaPosta{std::nullopt, T0 + 30'000, true}));
  EXPECT_EQ(eventi(), 4);
  EXPECT_EQ(passo(), PASSO);
  EXPECT_EQ(eventi(), 4);
}

// The loop on the manual clock: 30 s pauses after failures only, and the single notice once
// the server has been silent for more than 30 minutes.
TEST_F(Poller, IlCicloFaPauseSoloDopoIGuastiEAvvisaUnaVolta) {
  std::atomic<bool> fallisci{true};
  std::atomic<int> successi{0};
  rispondi([&] {
    if (fallisci) return risposta(503, "");
    ++successi;
    // Nothing new: a real server would hold the poll; a short hold keeps this loop calm.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return risposta(200, "[]");
  });
  std::thread ciclo([&] { sorveglia_posta(contesto, client); });

  // Failures handled at T0, T0 + 30 s, ...: told at the first one more than 1,800,000 ms on.
  std::vector<bool> avvisato;
  for (int passata = 0; passata < 63; ++passata) {
    ASSERT_TRUE(attendi_sonno(passata + 1));
    EXPECT_EQ(orologio.ultimo_sonno(), PAUSA);
    ProblemaPosta p = app.problema_posta();
    EXPECT_EQ(p.dal_ms, T0);
    EXPECT_EQ(p.testo, "risposta 503 Service Unavailable");
    avvisato.push_back(p.avvisato);
    orologio.avanza(PAUSA);
  }
  EXPECT_EQ(std::ranges::count(avvisato, false), 61);  // up to T0 + 1,800,000 ms exactly
  EXPECT_TRUE(avvisato.back());

  // A success: the text goes; with nothing new and no time spent, the next pass waits for
  // the rest of its two seconds.
  ASSERT_TRUE(attendi_sonno(64));  // one more failure after the last advance
  fallisci = false;
  orologio.avanza(PAUSA);
  ASSERT_TRUE(attendi_sonno(65));
  EXPECT_EQ(successi, 1);
  EXPECT_FALSE(app.problema_posta().testo);
  EXPECT_EQ(orologio.ultimo_sonno(), PASSO);

  // A new outage starts a new clock, not yet told.
  fallisci = true;
  orologio.avanza(std::chrono::hours(2) - PAUSA);
  ASSERT_TRUE(attendi_sonno(66));
  ProblemaPosta p = app.problema_posta();
  EXPECT_EQ(orologio.ultimo_sonno(), PAUSA);
  EXPECT_EQ(p.dal_ms, T0 + 63 * 30'000 + 7'200'000);
  EXPECT_FALSE(p.avvisato);

  orologio.ferma();
  ciclo.join();
}

// A data folder that cannot be saved: ultimoId cannot move on, so the records of the reply
// come again at the next poll. They get no job now, and the poll is not repeated at once.
TEST_F(Poller, UnSalvataggioFallitoNonMandaLavoriEFaUnaPausa) {
  rispondi(200, json::array({mail(5, "azione"), mail(6, "info")}).dump());
  modifica_stato([](Stato& s) { s.ultimoId = 1; });
  const std::string prima = prova::leggi(dati() / "velarco.json");
  // Read-only, and a folder where the next copy of the state file must go: the second makes
  // every save fail also for root, who writes into a read-only folder all the same.
  fs::create_directory(dati() / "velarco.nuovo");
  fs::permissions(dati(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  EXPECT_EQ(passo(), PAUSA);
  EXPECT_TRUE(lavori().empty());
  EXPECT_EQ(prova::leggi(dati() / "velarco.json"), prima);

  std::thread ciclo([&] { sorveglia_posta(contesto, client); });
  ASSERT_TRUE(orologio.attendi_dormienti(1));
  EXPECT_EQ(orologio.ultimo_sonno(), PAUSA);
  EXPECT_EQ(server.richieste().size(), 2u);
  EXPECT_TRUE(lavori().empty());

  // Writable again: the next pass queues both and sends their jobs.
  fs::permissions(dati(), fs::perms::owner_all, fs::perm_options::add);
  fs::remove(dati() / "velarco.nuovo");
  orologio.avanza(PAUSA);
  for (int i = 0; i < 500 && in_coda().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  orologio.ferma();
  ciclo.join();
  EXPECT_THAT(in_coda(), ElementsAre(5, 6));
  EXPECT_THAT(lavori(), ElementsAre(5, 6));
}

// A server or proxy that answers the long poll at once, ignoring `wait`: the loop keeps to
// one pass every two seconds instead of spinning. A held poll, or a reply with news, is
// followed by the next poll at once.
TEST_F(Poller, UnServerCheRispondeSubitoNonFaGirareIlCiclo) {
  std::thread ciclo([&] { sorveglia_posta(contesto, client); });
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(attendi_sonno(i + 1));
    EXPECT_EQ(orologio.ultimo_sonno(), PASSO);
    orologio.avanza(PASSO);
  }
  ASSERT_TRUE(attendi_sonno(31));
  orologio.ferma();
  ciclo.join();
  EXPECT_EQ(server.richieste().size(), 31u);  // in the first minute and at its end

  // Half the wait already spent in the poll: only the rest.
  rispondi([&] {
    orologio.avanza(std::chrono::milliseconds(1'500));
    return risposta(200, "[]");
  });
  EXPECT_EQ(passo(), std::chrono::milliseconds(500));
  rispondi([&] {
    orologio.avanza(std::chrono::seconds(50));
    return risposta(200, "[]");
  });
  EXPECT_EQ(passo(), NESSUNA_PAUSA);
  rispondi(200, json::array({mail(5, "azione")}).dump());
  EXPECT_EQ(passo(), NESSUNA_PAUSA);
  EXPECT_EQ(passo(), PASSO);  // the same record again brings nothing new
}

TEST_F(Poller, SenzaLavoratoreLeMailRestanoInCoda) {
  { RicevitoreLavori via = std::move(canale.second); }
  rispondi(200, json::array({mail(5, "azione")}).dump());
  EXPECT_EQ(passo(), NESSUNA_PAUSA);
  EXPECT_THAT(in_coda(), ElementsAre(5));
}

}  // namespace
}  // namespace velarco
