/*
 * Checks what happens at program start and on the bridge between the page and the program. For the
 * start, a fixture joins an App holding the sending end of a job channel to a receiver that the
 * test empties itself, so a saved mail queue can be followed from the state file through
 * riprendi_coda to the jobs it sends. For the bridge, the tests read call messages, build the
 * reply and event scripts, and insert the content policy into a page; these work on plain strings
 * and need no fixture.
 */
#include "lib/avvio.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archivio/stato.h"
#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The flag may stand at any position among the arguments, but must match exactly: case, a leading
// space, a value after "=" or a single hyphen all make it a different argument.
TEST(ArgomentiAvvio, OnlyTheWholeArgumentStartsHidden) {
  struct Caso {
    std::vector<std::string> argomenti;
    bool nascosto;
  };
  const Caso casi[] = {
      {{}, false},
      {{"--nascosto"}, true},
      {{"altro", "--nascosto"}, true},
      {{"--NASCOSTO"}, false},
      {{"--nascosto=1"}, false},
      {{" --nascosto"}, false},
      {{"-nascosto"}, false},
  };
  for (const auto& c : casi) {
    // The brackets make a leading space or an empty argument list visible in the failure text, as
    // in "[ --nascosto]".
    std::string riga;
    for (const auto& a : c.argomenti) riga += "[" + a + "]";
    EXPECT_EQ(avvio_nascosto(c.argomenti), c.nascosto) << riga;
  }
}

class Avvio : public prova::ConDatiTemporanei {
 protected:
  // The order of these members matters: ricevitore_ and app_ move the two halves out of canale_,
  // and contesto_ is built from app_ and guscio_. After that canale_ holds only moved-from ends,
  // so tests must use ricevitore_.
  std::pair<MittenteLavori, RicevitoreLavori> canale_ = nuovo_canale();
  RicevitoreLavori ricevitore_ = std::move(canale_.second);
  App app_{std::move(canale_.first)};
  prova::GuscioFinto guscio_;
  Contesto contesto_{app_, guscio_};

  // Empties the channel without waiting. std::get throws if a job is not a Mail, so a job of
  // another kind fails the test instead of being skipped.
  std::vector<std::int64_t> lavori_ricevuti() {
    std::vector<std::int64_t> ids;
    while (auto l = ricevitore_.prova_ricevi()) ids.push_back(std::get<Lavoro::Mail>(l->tipo).id);
    return ids;
  }
};

// Being set is what counts, so an empty value still means test mode. The two overrides are
// destroyed in reverse order, the later one first.
TEST_F(Avvio, TestModeIsAnyValueOfTheDataVariable) {
  EXPECT_TRUE(modo_prova());
  prova::VariabileTemporanea vuota("VELARCO_DATI", "");
  EXPECT_TRUE(modo_prova());
  prova::VariabileTemporanea tolta("VELARCO_DATI", std::nullopt);
  EXPECT_FALSE(modo_prova());
}

TEST_F(Avvio, EmptyQueueWritesNothingAndSendsNothing) {
  riprendi_coda(contesto_);
  EXPECT_TRUE(leggi_stato().attivita.empty());
  EXPECT_TRUE(lavori_ricevuti().empty());
  EXPECT_FALSE(fs::exists(dati() / "velarco.json")) << "a read alone must not create the file";
}

TEST_F(Avvio, QueuedMailsAreResumedInQueueOrderAfterOneLine) {
  modifica_stato([](Stato& s) {
    for (std::int64_t id : {12, 15}) {
      MailInCoda m;
      m.mail.id = id;
      m.mail.tipo = "altro";
      m.mail.stato = "nuova";
      s.codaMail.push_back(m);
    }
  });
  // The state is read before the call so that the queue can be compared whole afterwards, not just
  // by its ids.
  const Stato prima = leggi_stato();
  riprendi_coda(contesto_);
  Stato dopo = leggi_stato();
  ASSERT_EQ(dopo.attivita.size(), 1u);
  EXPECT_EQ(dopo.attivita[0].tipo, "info");
  EXPECT_EQ(dopo.attivita[0].testo, "Riprendo le email rimaste in coda: 12, 15");
  EXPECT_EQ(dopo.codaMail, prima.codaMail) << "the queue itself is the e-mail job's to change";
  EXPECT_EQ(lavori_ricevuti(), (std::vector<std::int64_t>{12, 15}));
}

// Moving the receiver into a local that dies at once closes the receiving end. riprendi_coda must
// then return normally, with its activity line already written.
TEST_F(Avvio, ResumeWithTheWorkerGoneDropsTheSends) {
  modifica_stato([](Stato& s) {
    MailInCoda m;
    m.mail.id = 7;
    s.codaMail.push_back(m);
  });
  { RicevitoreLavori via = std::move(ricevitore_); }
  riprendi_coda(contesto_);
  EXPECT_EQ(leggi_stato().attivita.size(), 1u);
}

// The id is kept in the error whenever it could be read, so that the page can match the failure to
// its call. A text, a fraction or a negative number is no id and gives 0. Missing or null
// arguments are accepted, other non-objects are not.
TEST(PontePagina, CallsAreReadStrictly) {
  struct Caso {
    std::string messaggio;
    std::int64_t id;     // kept for the error reply; 0: none
    std::string errore;  // empty: a good call
  };
  const Caso casi[] = {
      {R"({"id":3,"comando":"stato_app","argomenti":{}})", 3, ""},
      {R"({"id":4,"comando":"info"})", 4, ""},
      {R"({"id":5,"comando":"info","argomenti":null})", 5, ""},
      {R"({"id":6,"comando":"imposta","argomenti":[1]})", 6, "chiamata non valida: gli argomenti non sono un oggetto"},
      {R"({"id":7,"argomenti":{}})", 7, "chiamata non valida: manca il comando"},
      {R"({"id":8,"comando":42})", 8, "chiamata non valida: manca il comando"},
      {R"({"id":"9","comando":"info"})", 0, "chiamata non valida: manca l'id"},
      {R"({"id":1.5,"comando":"info"})", 0, "chiamata non valida: manca l'id"},
      {R"({"id":-1,"comando":"info"})", 0, "chiamata non valida: manca l'id"},
      {R"({"comando":"info"})", 0, "chiamata non valida: manca l'id"},
      {R"([1,2])", 0, "chiamata non valida: non è un oggetto JSON"},
      {R"({"id":1,)", 0, "chiamata non valida: non è un oggetto JSON"},
      {"", 0, "chiamata non valida: non è un oggetto JSON"},
      {std::string("{\"id\":1,\"comando\":\"\xff\"}"), 0, "chiamata non valida: non è un oggetto JSON"},
  };
  for (const auto& c : casi) {
    auto r = leggi_chiamata(c.messaggio);
    if (c.errore.empty()) {
      // ASSERT and not EXPECT, because the next lines use the value and must not run without one.
      ASSERT_TRUE(r) << c.messaggio << " -> " << r.error().errore;
      EXPECT_EQ(r->id, c.id) << c.messaggio;
      // For the calls with missing or null arguments this shows that they arrive as an object, so
      // a command never sees null from here.
      EXPECT_TRUE(r->argomenti.is_object()) << c.messaggio;
    } else {
      ASSERT_FALSE(r) << c.messaggio;
      EXPECT_EQ(r.error().id, c.id) << c.messaggio;
      EXPECT_EQ(r.error().errore, c.errore) << c.messaggio;
    }
  }
  auto r = leggi_chiamata(R"({"id":2,"comando":"imposta","argomenti":{"a":[1,"x"]}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->comando, "imposta");
  EXPECT_EQ(r->argomenti, json::parse(R"({"a":[1,"x"]})"));
}

TEST(PontePagina, RepliesAreAsciiLiteralsThatCannotEndTheScript) {
  EXPECT_EQ(script_risposta(3, json{{"a", 1}}), R"(window.__velarco&&window.__velarco.risposta(3,true,{"a":1});)");
  // U+2028 and quotes stay inside the string literal.
  EXPECT_EQ(script_risposta(4, std::unexpected(std::string("no \"x\"\u2028</script>"))),
            R"(window.__velarco&&window.__velarco.risposta(4,false,"no \"x\"\u2028</script>");)");
  EXPECT_EQ(script_risposta(5, json(nullptr)), "window.__velarco&&window.__velarco.risposta(5,true,null);");
  // A status reply holding a folder name that is not UTF-8: shown with U+FFFD, never a throw.
  EXPECT_EQ(
      script_risposta(6, json{{"cartella", "/home/\xFF/New project"}}),
      R"(window.__velarco&&window.__velarco.risposta(6,true,{"cartella":"/home/\ufffd/New project"});)");
  EXPECT_EQ(script_evento("kdp-aggiornato"), R"(window.__velarco&&window.__velarco.evento("kdp-aggiornato",null);)");
  const std::string ponte = script_ponte("velarco");
  EXPECT_NE(ponte.find("window.invoke"), std::string::npos);
  EXPECT_NE(ponte.find("window.listen"), std::string::npos);
  // The policy checked in the next test has no 'unsafe-eval', so a bridge script that used eval
  // would be blocked under it.
  EXPECT_EQ(ponte.find("eval("), std::string::npos);
}

TEST(PontePagina, PolicyGoesFirstIntoTheHead) {
  // The hash is put in as given: "+", "/" and "=" belong to base64 and must not be escaped.
  const std::string p = politica_contenuti("AbC+/=");
  EXPECT_EQ(p,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "script-src 'self' 'sha256-AbC+/='");
  auto politica_meta = [](std::string_view hash) {
    return "<meta http-equiv=\"Content-Security-Policy\" content=\"" + politica_contenuti(hash) + "\">";
  };
  const std::string meta = politica_meta("AbC+/=");
  struct Caso {
    std::string html, atteso;
  };
  // The meta goes right after the opening head tag, whatever its case or attributes, because a
  // policy in a meta does not cover what comes before it. Without a head it goes after the html
  // tag, and without that at the very front. <header> must not be taken for <head>.
  const Caso casi[] = {
      {"<!doctype html><html lang=\"it\"><head><title>V</title></head>",
       "<!doctype html><html lang=\"it\"><head>" + meta + "<title>V</title></head>"},
      {"<HTML><HEAD lang=it>x", "<HTML><HEAD lang=it>" + meta + "x"},
      {"<html><body><header>x</header>", "<html>" + meta + "<body><header>x</header>"},
      {"<p>x</p>", meta + "<p>x</p>"},
  };
  for (const auto& c : casi) EXPECT_EQ(pagina_con_politica(c.html, "AbC+/="), c.atteso) << c.html;
  // The page's own policy gets the hash too.
  EXPECT_EQ(pagina_con_politica("<head><meta content=\"'sha256-@CSP_HASH@' @CSP_HASH@\">", "h@CSP_HASH@"),
            "<head>" + politica_meta("h@CSP_HASH@") + "<meta content=\"'sha256-h@CSP_HASH@' h@CSP_HASH@\">");
}

}  // namespace
}  // namespace velarco
