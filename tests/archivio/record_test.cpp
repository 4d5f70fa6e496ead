#include "archivio/record.h"

#include <string>

#include <gtest/gtest.h>

#include "piattaforma/piattaforma.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

using Json = nlohmann::ordered_json;

Json json(std::string_view testo) {
  auto v = leggi_json_rigoroso(testo);
  EXPECT_TRUE(v) << testo << ": " << v.error();
  return v ? *v : Json();
}

// ---- Strict reader ------------------------------------------------------------------------

TEST(LeggiJsonRigoroso, AccettaUnSoloValoreTraSpaziJson) {
  const std::string validi[] = {
      "{}",
      " \t\r\n{} \n\r\t",
      "[1,2]",
      "\"x\"",
      "null",
      R"({"a":{"b":1},"c":{"b":2},"d":[{"b":1},{"b":1}]})",  // same key in other objects
      R"({"c\u0061":1})",
      // Repeated names are the decoders' business: the reader keeps them all.
      R"({"a":1,"a":2})",
      R"({"x":{"a":null,"a":null}})",
      R"([{"a":1},{"a":1,"a":1}])",
  };
  for (const auto& t : validi) EXPECT_TRUE(leggi_json_rigoroso(t)) << t;
}

TEST(LeggiJsonRigoroso, UnaChiaveRipetutaRestaUnMembroASe) {
  auto v = leggi_json_rigoroso(R"({"a":1,"b":2,"\u0061":3})");
  ASSERT_TRUE(v);
  std::vector<std::pair<std::string, int>> membri;
  for (auto it = v->begin(); it != v->end(); ++it) membri.emplace_back(it.key(), it.value());
  EXPECT_EQ(membri, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}, {"a", 3}}));
}

TEST(LeggiJsonRigoroso, RifiutaTuttoIlResto) {
  const std::string invalidi[] = {
      "",
      " \n ",
      "\xEF\xBB\xBF{}",  // byte-order mark
      "\xEF\xBB{}",
      "{} x",
      "{}{}",
      "\x0C{}",                    // form feed is not JSON white space
      "\xC2\xA0{}",                // nor is a no-break space
      "{\"a\":\"\xC3\"}",          // invalid UTF-8 in a string
      "{\"a\":\"\xED\xA0\x80\"}",  // an encoded surrogate
      "{\"\xFF\":1}",
      R"(["\ud800"])",  // lone surrogate escape
      R"(["\udc00x"])",
      R"({"a":1,})",
      "/*c*/{}",
      "{'a':1}",
      "[1] // c",
      std::string("{}\0", 3),  // nlohmann alone would stop reading at the NUL
      std::string("{}\0{", 4),
      std::string("[\"a\0\"]", 6),
  };
  for (const auto& t : invalidi) {
    auto v = leggi_json_rigoroso(t);
    EXPECT_FALSE(v) << testing::PrintToString(t);
    if (!v) {
      EXPECT_FALSE(v.error().empty());
    }
  }
}

TEST(LeggiJsonRigoroso, OggettiGrandiTenganoOrdine) {
  std::string grande = "{";
  for (int i = 0; i < 200; ++i)
    grande += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  std::string senza = grande;
  senza.back() = '}';
  auto v = leggi_json_rigoroso(senza);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 200u);
  int i = 0;
  for (auto it = v->begin(); it != v->end(); ++it, ++i) {
    EXPECT_EQ(it.key(), "k" + std::to_string(i));
    EXPECT_EQ(it.value(), i);
  }
}

TEST(LeggiJsonRigoroso, AnnidamentoProfondoEUnErroreNonUnCrollo) {
  const std::string profondo(100000, '[');
  EXPECT_FALSE(leggi_json_rigoroso(profondo + std::string(100000, ']')));
  EXPECT_TRUE(leggi_json_rigoroso(std::string(100, '[') + std::string(100, ']')));
  // 512 open containers at most, objects and arrays alike.
  EXPECT_TRUE(leggi_json_rigoroso(std::string(512, '[') + std::string(512, ']')));
  EXPECT_FALSE(leggi_json_rigoroso(std::string(513, '[') + std::string(513, ']')));
  EXPECT_FALSE(
      leggi_json_rigoroso("{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}"));
}

// ---- Mail ---------------------------------------------------------------------------------

TEST(DecodificaMail, OggettoVuotoDaTuttiIDefault) {
  auto m = decodifica_mail(std::string_view("{}"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, Mail{});
}

TEST(DecodificaMail, OggettoCompletoEChiaviSconosciute) {
  auto m = decodifica_mail(std::string_view(R"({
    "id": -7, "tipo": "info", "stato": "nuova", "account": "Ditta", "mittente": null,
    "oggetto": "Ogg", "libri": ["L1", "L2"], "asin": [], "pri": ["P"], "nota": null,
    "testo": "riga\nriga", "Tipo": 5, "extra": {"x": [null, {"y": 1}]}
  })"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->id, -7);
  EXPECT_EQ(m->tipo, "info");
  EXPECT_EQ(m->stato, "nuova");
  EXPECT_EQ(m->account, "Ditta");
  EXPECT_EQ(m->mittente, std::nullopt);
  EXPECT_EQ(m->oggetto, "Ogg");
  EXPECT_EQ(m->libri, (std::vector<std::string>{"L1", "L2"}));
  EXPECT_TRUE(m->asin.empty());
  EXPECT_EQ(m->pri, std::vector<std::string>{"P"});
  EXPECT_EQ(m->nota, std::nullopt);
  EXPECT_EQ(m->testo, "riga\nriga");
}

// An object with more members than any record has keys: 20 unknown ones, then what follows.
const std::string MOLTE_CHIAVI = [] {
  std::string s = "{";
  for (int i = 0; i < 20; ++i) s += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return s;
}();

TEST(DecodificaMail, TipiEsattiDeiCampi) {
  struct Caso {
    std::string testo;
    bool valido;
  };
  const Caso casi[] = {
      {R"({"id":7})", true},
      // Only the record's own keys may not repeat; an unknown one is skipped each time.
      {R"({"campo":"a","campo":"b","id":7})", true},
      {R"({"id":7,"extra":{"x":1,"x":[{"y":1,"y":2}]}})", true},
      {R"({"id":7,"id":7})", false},
      {R"({"tipo":"a","Tipo":1,"tipo":"a"})", false},
      {R"({"id":7,"\u0069d":7})", false},  // the same key once unescaped
      {MOLTE_CHIAVI + R"("k3":0,"id":7})", true},
      {MOLTE_CHIAVI + R"("id":7,"id":8})", false},
      {R"({"id":-7})", true},
      {R"({"id":-0})", true},
      {R"({"id":9223372036854775807})", true},
      {R"({"id":-9223372036854775808})", true},
      {R"({"id":9223372036854775808})", false},
      {R"({"id":-9223372036854775809})", false},
      {R"({"id":18446744073709551616})", false},
      {R"({"id":7.0})", false},
      {R"({"id":4.2e1})", false},
      {R"({"id":1E2})", false},
      {R"({"id":"7"})", false},
      {R"({"id":null})", false},
      {R"({"id":true})", false},
      {R"({"tipo":null})", false},
      {R"({"tipo":1})", false},
      {R"({"stato":["x"]})", false},
      {R"({"nota":null})", true},
      {R"({"nota":1})", false},
      {R"({"account":{}})", false},
      {R"({"libri":null})", false},
      {R"({"libri":[null]})", false},
      {R"({"libri":["a",1]})", false},
      {R"({"asin":"a"})", false},
      {R"({"pri":[]})", true},
      {R"({"id":1,"id":1})", false},
      {R"([])", true},
      {R"([5,"info"])", true},
      {R"([5,"info","s",null,null,null,[],[],[],null,null])", true},
      {R"([5,"info","s",null,null,null,[],[],[],null,null,1])", false},
      {R"([5.5])", false},
      {R"(null)", false},
      {R"("mail")", false},
      {R"(5)", false},
  };
  for (const auto& c : casi) {
    auto m = decodifica_mail(std::string_view(c.testo));
    EXPECT_EQ(m.has_value(), c.valido) << c.testo << (m ? "" : " -> " + m.error());
  }
}

TEST(DecodificaMail, FormaArrayPrendeICampiInOrdine) {
  auto m = decodifica_mail(std::string_view(R"([5,"info","nuova","D"])"));
  ASSERT_TRUE(m) << m.error();
  Mail atteso;
  atteso.id = 5;
  atteso.tipo = "info";
  atteso.stato = "nuova";
  atteso.account = "D";
  EXPECT_EQ(*m, atteso);
}

TEST(DecodificaMail, TestoEValoreDannoLoStessoRisultato) {
  const std::string t = R"({"id":3,"libri":["a"],"testo":"x"})";
  EXPECT_EQ(decodifica_mail(std::string_view(t)), decodifica_mail(json(t)));
  EXPECT_FALSE(decodifica_mail(std::string_view("\xEF\xBB\xBF{}")));
  EXPECT_FALSE(decodifica_mail(std::string_view("{} {}")));
}

// ---- Queue entry and process -------------------------------------------------------------

TEST(DecodificaMailInCoda, ProcessoNullAssenteOIncompleto) {
  struct Caso {
    std::string testo;
    bool valido;
    bool con_processo;
  };
  const Caso casi[] = {
      {R"({})", true, false},
      {R"({"processo":null})", true, false},
      {R"({"processo":{"pid":1,"avvio":2}})", true, true},
      {R"({"processo":[1,2]})", true, true},
      {R"({"processo":{"pid":1}})", false, false},
      {R"({"processo":[1]})", false, false},
      {R"({"processo":5})", false, false},
      {R"({"mail":null})", false, false},
      {R"({"sessione":null})", true, false},
      {R"({"sessione":3})", false, false},
      {R"({"avvii":4294967295})", true, false},
      {R"({"avvii":4294967296})", false, false},
      {R"({"avvii":-1})", false, false},
      {R"({"avvii":null})", false, false},
      {R"({"processo":{"pid":4294967295,"avvio":18446744073709551615}})", true, true},
      {R"({"processo":{"pid":4294967296,"avvio":0}})", false, false},
      {R"({"processo":{"pid":1,"avvio":-1}})", false, false},
      {R"({"processo":{"pid":1,"avvio":1.0}})", false, false},
      {R"([{"id":9},"s",[1,2],3])", true, true},
      {R"([{},null,null,0,0])", false, false},
  };
  for (const auto& c : casi) {
    auto e = decodifica_mail_in_coda(json(c.testo));
    EXPECT_EQ(e.has_value(), c.valido) << c.testo << (e ? "" : " -> " + e.error());
    if (e) {
      EXPECT_EQ(e->processo.has_value(), c.con_processo) << c.testo;
    }
  }
}

TEST(DecodificaMailInCoda, ValoriLetti) {
  auto e = decodifica_mail_in_coda(json(
      R"({"mail":{"id":9},"sessione":"s","processo":{"avvio":18446744073709551615,"pid":4},"avvii":4294967295})"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->mail.id, 9);
  EXPECT_EQ(e->sessione, "s");
  ASSERT_TRUE(e->processo);
  EXPECT_EQ(e->processo->pid, 4u);
  EXPECT_EQ(e->processo->avvio, 18446744073709551615ull);
  EXPECT_EQ(e->avvii, 4294967295u);
}

TEST(DecodificaProcesso, LErroreNominaIlPrimoCampoMancante) {
  auto p = decodifica_processo(json("{}"));
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("`pid`"), std::string::npos) << p.error();
  p = decodifica_processo(json(R"({"pid":1})"));
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("`avvio`"), std::string::npos) << p.error();
}

// ---- Waiting item and log line -----------------------------------------------------------

TEST(DecodificaAttesa, ObbligatoriEFormaArray) {
  const Attesa attesa{"mail-7", "Titolo", "sess", 1700000000000};
  auto da_oggetto = decodifica_attesa(json(
      R"({"id":"mail-7","titolo":"Titolo","sessione":"sess","quandoMs":1700000000000,"altro":[1]})"));
  ASSERT_TRUE(da_oggetto) << da_oggetto.error();
  EXPECT_EQ(*da_oggetto, attesa);
  auto da_array = decodifica_attesa(json(R"(["mail-7","Titolo","sess",1700000000000])"));
  ASSERT_TRUE(da_array) << da_array.error();
  EXPECT_EQ(*da_array, attesa);

  auto senza_sessione = decodifica_attesa(json(R"({"id":"a","titolo":"b","quandoMs":1})"));
  ASSERT_FALSE(senza_sessione);
  EXPECT_NE(senza_sessione.error().find("`sessione`"), std::string::npos);
  auto senza_due = decodifica_attesa(json(R"({"id":"a","quandoMs":1})"));
  ASSERT_FALSE(senza_due);
  EXPECT_NE(senza_due.error().find("`titolo`"), std::string::npos) << senza_due.error();

  auto corto = decodifica_attesa(json(R"(["a","b","c"])"));
  ASSERT_FALSE(corto);
  EXPECT_NE(corto.error().find("length 3"), std::string::npos) << corto.error();
  auto lungo = decodifica_attesa(json(R"(["a","b","c",1,2])"));
  ASSERT_FALSE(lungo);
  EXPECT_NE(lungo.error().find("length 5"), std::string::npos) << lungo.error();
  EXPECT_FALSE(decodifica_attesa(json(R"({"id":"a","titolo":"b","sessione":null,"quandoMs":1})")));
  EXPECT_FALSE(decodifica_attesa(json(R"({"id":"a","titolo":"b","sessione":"c","quandoMs":"1"})")));
  EXPECT_FALSE(decodifica_attesa(json("null")));
}

TEST(DecodificaVoce, ObbligatoriEFormaArray) {
  auto v = decodifica_voce(json(R"([-5,"qualsiasi","t"])"));
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, (Voce{-5, "qualsiasi", "t"}));
  auto due = decodifica_voce(json(R"(["a","b"])"));
  ASSERT_FALSE(due);
  EXPECT_NE(due.error().find("length 2"), std::string::npos) << due.error();
  EXPECT_FALSE(decodifica_voce(json(R"(["a","b","c"])")));
  auto manca = decodifica_voce(json(R"({"quandoMs":1})"));
  ASSERT_FALSE(manca);
  EXPECT_NE(manca.error().find("`tipo`"), std::string::npos) << manca.error();
}

// ---- Settings ----------------------------------------------------------------------------

TEST(DecodificaImpostazioni, ChiaviMancantiPrendonoIDefault) {
  auto imp = decodifica_impostazioni(json(R"({"oraSabato":"20:30"})"));
  ASSERT_TRUE(imp) << imp.error();
  EXPECT_EQ(imp->cartella, impostazioni_predefinite().cartella);
  EXPECT_EQ(imp->oraGiornaliera, "11:00");
  EXPECT_EQ(imp->oraSabato, "20:30");
  EXPECT_TRUE(imp->avvioAutomatico);

  // A key differing only in letter case is unknown.
  imp =
      decodifica_impostazioni(json(R"({"Cartella":"/x","oraGiornaliera":"25:99","oraSabato":""})"));
  ASSERT_TRUE(imp) << imp.error();
  EXPECT_EQ(imp->cartella, impostazioni_predefinite().cartella);
  EXPECT_EQ(imp->oraGiornaliera, "25:99");
  EXPECT_EQ(imp->oraSabato, "");

  imp = decodifica_impostazioni(json(R"(["/p", "08:00"])"));
  ASSERT_TRUE(imp) << imp.error();
  EXPECT_EQ(*imp, (Impostazioni{"/p", "08:00", "21:00", true}));

  EXPECT_FALSE(decodifica_impostazioni(json(R"({"avvioAutomatico":null})")));
  EXPECT_FALSE(decodifica_impostazioni(json(R"({"avvioAutomatico":1})")));
  EXPECT_FALSE(decodifica_impostazioni(json(R"({"cartella":null})")));
  EXPECT_FALSE(decodifica_impostazioni(json(R"(["a","b","c",true,5])")));
  EXPECT_FALSE(decodifica_impostazioni(json(R"({"cartella":"a","cartella":"b"})")));
}

class ImpostazioniPredefinite : public prova::ConDatiTemporanei {};

TEST_F(ImpostazioniPredefinite, DocumentiPiuNewProject) {
  const auto documenti = piattaforma::cartella_nota(piattaforma::CartellaNota::Documenti);
  const Impostazioni imp = impostazioni_predefinite();
  EXPECT_EQ(imp.oraGiornaliera, "11:00");
  EXPECT_EQ(imp.oraSabato, "21:00");
  EXPECT_TRUE(imp.avvioAutomatico);
  if (!documenti) {
    EXPECT_EQ(imp.cartella, "New project");
    return;
  }
  std::string base = piattaforma::testo_percorso(*documenti);
#ifdef _WIN32
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  if (base.back() != sep) base += sep;
  EXPECT_EQ(imp.cartella, base + "New project");
  EXPECT_EQ(imp.cartella.find(std::string(2, sep) + "New project"), std::string::npos);
}

#ifndef _WIN32
// Here the Documents folder comes from the XDG user directories, which can end in "/".
TEST_F(ImpostazioniPredefinite, UnSoloSeparatorePrimaDiNewProject) {
  prova::VariabileTemporanea config("XDG_CONFIG_HOME", piattaforma::testo_percorso(radice()));
  struct Caso {
    std::string documenti;
    std::string atteso;
  };
  const Caso casi[] = {
      {"/srv/Documenti", "/srv/Documenti/New project"},
      {"/srv/Documenti/", "/srv/Documenti/New project"},
      {"/", "/New project"},
  };
  for (const auto& c : casi) {
    prova::scrivi(radice() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + c.documenti + "\"\n");
    EXPECT_EQ(impostazioni_predefinite().cartella, c.atteso) << c.documenti;
  }
}
#endif

// ---- Writers -----------------------------------------------------------------------------

TEST(InJson, OgniChiaveInOrdineENullPerLAssente) {
  EXPECT_EQ(in_json(Mail{}).dump(),
            R"({"id":0,"tipo":"","stato":"","account":null,"mittente":null,"oggetto":null,)"
            R"("libri":[],"asin":[],"pri":[],"nota":null,"testo":null})");
  EXPECT_EQ(in_json(MailInCoda{}).dump().substr(0, 8), R"({"mail":)");
  EXPECT_EQ(in_json(Processo{4294967295u, 18446744073709551615ull}).dump(),
            R"({"pid":4294967295,"avvio":18446744073709551615})");
  EXPECT_EQ(in_json(Attesa{"i", "t", "s", -1}).dump(),
            R"({"id":"i","titolo":"t","sessione":"s","quandoMs":-1})");
  EXPECT_EQ(in_json(Voce{1, "ok", "x"}).dump(), R"({"quandoMs":1,"tipo":"ok","testo":"x"})");
  EXPECT_EQ(in_json(Impostazioni{"c", "1", "2", false}).dump(),
            R"({"cartella":"c","oraGiornaliera":"1","oraSabato":"2","avvioAutomatico":false})");
}

TEST(InJson, AndataERitorno) {
  MailInCoda e;
  e.mail.id = -3;
  e.mail.tipo = "azione";
  e.mail.mittente = "a@b";
  e.mail.libri = {"x", "y\u00E8"};
  e.mail.testo = "\"\\\n\x01";
  e.sessione = "s";
  e.processo = Processo{7, 9};
  e.avvii = 3;
  auto letta = decodifica_mail_in_coda(json(in_json(e).dump()));
  ASSERT_TRUE(letta) << letta.error();
  EXPECT_EQ(*letta, e);
  auto mail = decodifica_mail(std::string_view(in_json(e.mail).dump(2)));
  ASSERT_TRUE(mail) << mail.error();
  EXPECT_EQ(*mail, e.mail);
}

}  // namespace
}  // namespace velarco
