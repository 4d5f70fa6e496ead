// The publication plan: dates, the readers of its sources and the three groups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pubblicazioni/pubblicazioni.h"
#include "supporto/supporto.h"

namespace velarco {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using prova::CartellaTemporanea;
using Lista = std::vector<json>;

Data d(std::string_view t) {
  auto r = leggi_data(t);
  EXPECT_TRUE(r) << t;
  return r.value_or(Data{});
}

constexpr std::int32_t ORE(int h, int m, int s = 0) { return h * 3600 + m * 60 + s; }

json libro(std::string codice, std::string stato, std::string data = "", std::string marchio = "",
           std::string azienda = "") {
  return {{"codice", codice}, {"titolo", "T " + codice}, {"marchio", marchio},
          {"azienda", azienda}, {"formato", "cartaceo"}, {"stato", stato},
          {"data_prevista", data}};
}

json idea(std::string id, std::string date, std::string status = "", std::string brand = "B") {
  return {{"id", id}, {"title", "Idea " + id}, {"brand", brand}, {"format", "ebook"},
          {"date", date}, {"status", status}};
}

ElencoSabato elenco(std::string_view sabato, std::vector<json> libri) {
  return {d(sabato), json{{"approvazione", "ok"}, {"libri", libri}}};
}

json approvato(std::string codice, std::string azienda, std::string titolo = "") {
  return {{"codice", codice}, {"azienda", azienda}, {"titolo", titolo}};
}

FontiPiano fonti(std::string_view oggi, std::int32_t secondi) {
  FontiPiano f;
  f.libri.emplace();
  f.piano.emplace();
  f.oggi = d(oggi);
  f.secondi = secondi;
  return f;
}

std::vector<std::string> codici(const std::vector<LibroPiano>& g) {
  std::vector<std::string> r;
  for (const auto& l : g) r.push_back(l.codice + "@" + l.giorno.value_or("-"));
  return r;
}

TEST(Date, LetturaRigorosa) {
  struct Caso {
    const char* testo;
    bool valida;
  } casi[] = {
      {"2025-06-07", true},   {"0000-01-01", true},    {"9999-12-31", true},
      {"2024-02-29", true},   {"2025-02-29", false},   {"10000-01-01", false},
      {"99999999-01-01", false}, {"-001-01-01", false}, {"-2025-01-01", false},
      {"2025-6-07", false},   {"2025-06-07 ", false},  {"2025/06/07", false},
      {"2025-13-01", false},  {"2025-00-10", false},   {"", false},
      {"+025-01-01", false},
  };
  for (const auto& c : casi) EXPECT_EQ(leggi_data(c.testo).has_value(), c.valida) << c.testo;
  EXPECT_EQ(scrivi_data(d("0000-01-01")), "0000-01-01");
  EXPECT_EQ(scrivi_data(piu_giorni(d("9999-12-31"), 1)), "10000-01-01");
}

TEST(Date, Domeniche) {
  EXPECT_EQ(prima_domenica(d("2025-06-11")), d("2025-06-15"));  // Wednesday
  EXPECT_EQ(prima_domenica(d("2025-06-09")), d("2025-06-15"));  // Monday
  EXPECT_EQ(prima_domenica(d("2025-06-15")), d("2025-06-15"));  // Sunday
  EXPECT_EQ(prima_domenica(d("2025-12-29")), d("2026-01-04"));  // across the year
  EXPECT_EQ(prossima_domenica(d("2025-06-15"), ORE(1, 29, 59)), d("2025-06-15"));
  EXPECT_EQ(prossima_domenica(d("2025-06-15"), ORE(1, 30)), d("2025-06-22"));
  EXPECT_EQ(prossima_domenica(d("2025-06-14"), ORE(23, 0)), d("2025-06-15"));
}

TEST(Campi, TestoRifilatoOVuoto) {
  json e = {{"a", " \u00a0x y\t"}, {"n", 5}, {"z", nullptr}, {"o", {{"a", "b"}}},
            {"b", "\u2003 \u3000"}, {"c", "città"}, {"d", "\u00e8 x \u00e8\u2028"}};
  EXPECT_EQ(campo_testo(e, "a"), "x y");
  EXPECT_EQ(campo_testo(e, "b"), "");
  EXPECT_EQ(campo_testo(e, "c"), "città");
  EXPECT_EQ(campo_testo(e, "d"), "\u00e8 x \u00e8");
  EXPECT_EQ(campo_testo(e, "n"), "");
  EXPECT_EQ(campo_testo(e, "z"), "");
  EXPECT_EQ(campo_testo(e, "o"), "");
  EXPECT_EQ(campo_testo(e, "manca"), "");
  EXPECT_EQ(campo_testo(json::array({"a"}), "a"), "");
  EXPECT_EQ(campo_testo(json("a"), "a"), "");
}

TEST(Campi, DaDecidere) {
  struct Caso {
    const char* dato;
    const char* atteso;
  } casi[] = {{"", "da decidere"},
              {"da decidere", "da decidere"},
              {"da decidere più avanti", "da decidere"},
              {"da decideremo", "da decidere"},
              {"Da decidere", "Da decidere"},
              {"da decider", "da decider"},
              {"Lumbrosa", "Lumbrosa"}};
  for (const auto& c : casi) {
    LibroPiano l = libro_piano("C", "T", c.dato, c.dato, "f", std::nullopt, "idea");
    EXPECT_EQ(l.marchio, c.atteso) << c.dato;
    EXPECT_EQ(l.azienda, c.atteso) << c.dato;
    EXPECT_EQ(l.giorno, std::nullopt);
    EXPECT_EQ(l.ora, std::nullopt);
  }
  LibroPiano l = libro_piano("C", "T", "M", "A", "f", d("2025-06-08"), "confermata");
  EXPECT_EQ(l.giorno, "2025-06-08");
  EXPECT_EQ(l.ora, "01:30");
}

// ---- Readers ------------------------------------------------------------------------------

TEST(Lettori, ElencoJson) {
  CartellaTemporanea t;
  struct Caso {
    const char* nome;
    std::optional<std::string> contenuto;  // none: no file at all
    std::optional<std::size_t> elementi;   // none: unreadable
  } casi[] = {
      {"mancante.json", std::nullopt, std::nullopt},
      {"vuoto.json", "", std::nullopt},
      {"rotto.json", "[{\"codice\": ", std::nullopt},
      {"oggetto.json", "{\"codice\": \"A\"}", std::nullopt},
      {"bom.json", "\xEF\xBB\xBF[1]", std::nullopt},
      {"utf8-rotto.json", "[\"\xC3\x28\"]", std::nullopt},
      {"due-valori.json", "[1] [2]", std::nullopt},
      {"vuota.json", "[]", 0},
      {"spazi.json", " \r\n\t[1, \"x\", null, {\"a\": 1}]\n ", 4},
      {"chiavi-doppie.json", "[{\"codice\": \"A\", \"codice\": \"B\"}]", 1},
  };
  for (const auto& c : casi) {
    fs::path p = t.percorso() / c.nome;
    if (c.contenuto) prova::scrivi(p, *c.contenuto);
    auto r = leggi_elenco_json(p);
    ASSERT_EQ(r.has_value(), c.elementi.has_value()) << c.nome;
    if (r) {
      EXPECT_EQ(r->size(), *c.elementi) << c.nome;
    }
  }
  EXPECT_FALSE(leggi_elenco_json(t.percorso()));  // a folder
}

TEST(Lettori, SoloGliElenchiBenNominatiELeggibili) {
  CartellaTemporanea t;
  const fs::path& s = t.percorso();
  prova::scrivi(s / "pubblica-2025-06-07.json", R"({"libri": []})");
  prova::scrivi(s / "pubblica-2025-05-31.json", R"("qualsiasi JSON")");
  prova::scrivi(s / "pubblica-2025-06-14.fatto", R"({"libri": []})");
  prova::scrivi(s / "Pubblica-2025-06-21.json", R"({"libri": []})");
  prova::scrivi(s / "pubblica-7-giugno.json", R"({"libri": []})");
  prova::scrivi(s / "pubblica-2025-02-30.json", R"({"libri": []})");
  prova::scrivi(s / "pubblica-2025-06-28.json", R"({"libri": [)");
  prova::scrivi(s / "pubblica-2025-07-05.json.json", R"({"libri": []})");
  fs::create_directories(s / "pubblica-2025-07-12.json");
  auto elenchi = leggi_elenchi_pubblica(s);
  ASSERT_EQ(elenchi.size(), 2u);
  EXPECT_EQ(elenchi[0].sabato, d("2025-05-31"));
  EXPECT_EQ(elenchi[0].contenuto, json("qualsiasi JSON"));
  EXPECT_EQ(elenchi[1].sabato, d("2025-06-07"));
  EXPECT_TRUE(leggi_elenchi_pubblica(s / "non-esiste").empty());
}

// ---- The plan -----------------------------------------------------------------------------

TEST(Piano, SenzaFontiIlPianoRispondeComunque) {
  FontiPiano f;
  f.oggi = d("2025-06-04");
  f.elenchi = {elenco("2025-06-07", {approvato("A1", "Lumbrosa", "Dal sabato")})};
  auto p = piano_pubblicazioni(f);
  EXPECT_THAT(p.mancanti,
              testing::ElementsAre("elenco dei libri del server", "piano delle pubblicazioni"));
  ASSERT_EQ(p.confermate.size(), 1u);
  EXPECT_EQ(p.confermate[0],
            libro_piano("A1", "Dal sabato", "", "Lumbrosa", "", d("2025-06-08"), "confermata"));
  EXPECT_TRUE(p.preparazione.empty());
  EXPECT_TRUE(p.idee.empty());

  f.libri.emplace();
  p = piano_pubblicazioni(f);
  EXPECT_THAT(p.mancanti, testing::ElementsAre("piano delle pubblicazioni"));
}

TEST(Piano, StatoDeiLibriConfermati) {
  struct Caso {
    const char* oggi;
    std::int32_t secondi;
    std::optional<std::string> ultima;
    std::optional<std::string> in_corso;
    const char* lumbrosa;
    const char* altra;
  } casi[] = {
      // Publication not started by the calendar: confirmed until Sunday 08:00.
      {"2025-06-07", ORE(23, 0), std::nullopt, std::nullopt, "confermata", "confermata"},
      {"2025-06-08", ORE(7, 59, 59), std::nullopt, std::nullopt, "confermata", "confermata"},
      {"2025-06-08", ORE(8, 0), std::nullopt, std::nullopt, "non_partita", "non_partita"},
      {"2025-06-09", 0, std::nullopt, std::nullopt, "non_partita", "non_partita"},
      {"2025-06-08", ORE(3, 0), "2025-05-31", std::nullopt, "confermata", "confermata"},
      // Started: before 01:30, while it runs, then over.
      {"2025-06-08", ORE(1, 29, 59), "2025-06-07", std::nullopt, "confermata", "confermata"},
      {"2025-06-08", ORE(2, 0), "2025-06-07", "Pubblicazione: Lumbrosa", "in_corso", "confermata"},
      {"2025-06-08", ORE(1, 0), "2025-06-07", "Pubblicazione: Lumbrosa", "in_corso", "confermata"},
      {"2025-06-08", ORE(2, 0), "2025-06-07", "Pubblicazione: Altra", "confermata", "in_corso"},
      {"2025-06-08", ORE(2, 0), "2025-06-07", "Pubblicazione", "confermata", "confermata"},
      {"2025-06-08", ORE(2, 0), "2025-06-07", "Pubblicazione: lumbrosa", "confermata", "confermata"},
      {"2025-06-08", ORE(2, 0), "2025-06-07", std::nullopt, "non_partita", "non_partita"},
      {"2025-06-08", ORE(2, 0), "2025-06-07", "Controllo giornaliero", "non_partita", "non_partita"},
      {"2025-06-08", ORE(2, 0), "2025-06-07", "Email: Pubblicazione", "non_partita", "non_partita"},
      {"2025-06-10", 0, "2025-06-07", "Pubblicazione: Lumbrosa", "in_corso", "confermata"},
  };
  for (const auto& c : casi) {
    FontiPiano f = fonti(c.oggi, c.secondi);
    f.ultima_pubblicazione = c.ultima;
    f.in_corso = c.in_corso;
    f.elenchi = {elenco("2025-06-07", {approvato("A1", "Lumbrosa"), approvato("A2", "Altra")})};
    auto p = piano_pubblicazioni(f);
    std::string chi = std::string(c.oggi) + " " + std::to_string(c.secondi) + " " +
                      c.ultima.value_or("-") + " " + c.in_corso.value_or("-");
    ASSERT_EQ(p.confermate.size(), 2u) << chi;
    EXPECT_EQ(p.confermate[0].stato, c.lumbrosa) << chi;
    EXPECT_EQ(p.confermate[1].stato, c.altra) << chi;
  }
}

TEST(Piano, ConfermatiConIDatiDelServerEDelPiano) {
  FontiPiano f = fonti("2025-06-04", ORE(12, 0));
  f.libri = Lista{libro("A1", "pronta", "2025-06-11", "Marchio server", "Azienda server"),
             json{{"codice", "A3"}, {"titolo", ""}, {"marchio", "da decidere (forse X)"}}};
  f.piano = Lista{idea("A2", "2025-06-11", "", "Marchio piano"), idea("A3", "2025-06-11")};
  f.elenchi = {elenco("2025-05-31", {approvato("A1", "Lumbrosa")}),
               elenco("2025-06-07",
                      {approvato("A1", "Lumbrosa", "Titolo elenco"), approvato("A2", "Birba", "TE"),
                       approvato("A3", ""), json("non un oggetto")})};
  auto p = piano_pubblicazioni(f);
  EXPECT_THAT(codici(p.confermate),
              testing::ElementsAre("A1@2025-06-01", "A1@2025-06-08", "A2@2025-06-08",
                                   "A3@2025-06-08", "@2025-06-08"));
  // The server's title and imprint first, then the plan's; the list's own firm always.
  EXPECT_EQ(p.confermate[1],
            libro_piano("A1", "T A1", "Marchio server", "Lumbrosa", "cartaceo", d("2025-06-08"),
                        "confermata"));
  EXPECT_EQ(p.confermate[2], libro_piano("A2", "Idea A2", "Marchio piano", "Birba", "ebook",
                                         d("2025-06-08"), "confermata"));
  EXPECT_EQ(p.confermate[3], libro_piano("A3", "Idea A3", "da decidere", "", "ebook",
                                         d("2025-06-08"), "confermata"));
  EXPECT_EQ(p.confermate[4].azienda, "da decidere");
  // A confirmed book is in no other group.
  EXPECT_TRUE(p.preparazione.empty());
  EXPECT_TRUE(p.idee.empty());
}

TEST(Piano, ElenchiSenzaLibriContanoPerLUltimaDomenica) {
  FontiPiano f = fonti("2025-06-04", ORE(12, 0));
  f.libri = Lista{libro("P1", "approvata", "2025-06-11")};
  f.elenchi = {ElencoSabato{d("2025-06-14"), json("non un oggetto")},
               ElencoSabato{d("2025-06-07"), json{{"libri", "no"}}}};
  auto p = piano_pubblicazioni(f);
  EXPECT_TRUE(p.confermate.empty());
  // The Sunday of 2025-06-11 is 06-15, the Sunday of an existing list: not fixed yet.
  EXPECT_THAT(codici(p.preparazione), testing::ElementsAre("P1@-"));
}

TEST(Piano, LibriInPreparazione) {
  FontiPiano f = fonti("2025-06-04", ORE(12, 0));  // Wednesday: N is 06-08
  f.libri = Lista{
      libro("B9", "pronta", "2025-06-18"),        // Wednesday -> 06-22
      libro("B10", "in_produzione", "2025-06-22"),  // Sunday -> itself
      libro("C1", "approvata", "2025-06-01"),     // before N
      libro("C0", "approvata", "giugno"),         // no date
      libro("D1", "proposta", "2025-06-22"),      // not in preparation
      libro("D2", "Pronta", "2025-06-22"),        // states are exact
      libro("E1", "pronta", "2025-06-08"),        // the Sunday of the list below
      libro("F1", "pronta", "2025-06-29"),        // live in the plan
      libro("B9", "approvata", "2025-06-11"),     // a second B9: the first was taken
      libro("Y", "pronta", "0000-01-01"),
      libro("Z", "pronta", "9999-12-31"),
      libro("W", "pronta", "99999999-01-01"),
      libro("V", "pronta", "-1-01-01"),
  };
  f.piano = Lista{idea("F1", "2025-06-29", "live")};
  f.elenchi = {elenco("2025-06-07", {})};  // its Sunday 06-08 is taken
  auto p = piano_pubblicazioni(f);
  EXPECT_THAT(codici(p.preparazione),
              testing::ElementsAre("B10@2025-06-22", "B9@2025-06-22", "Z@10000-01-02", "C0@-",
                                   "C1@-", "E1@-", "V@-", "W@-", "Y@-"));
  EXPECT_EQ(p.preparazione[1], libro_piano("B9", "T B9", "", "", "cartaceo", d("2025-06-22"),
                                           "pronta"));
}

TEST(Piano, Idee) {
  FontiPiano f = fonti("2025-06-04", ORE(12, 0));  // N is 06-08; the bound is 07-06
  f.libri = Lista{libro("S2", "proposta", "", "Marchio noto", "Lumbrosa"),
                  libro("S1", "approvata", "", "Marchio noto", ""),
             libro("S3", "pronta", "2025-06-15")};
  f.piano = Lista{
      idea("I1", "2025-07-06", "", "Marchio noto"),  // 28 days after N
      idea("I2", "2025-07-07"),                      // its Sunday is 35 days on
      idea("I3", "2025-06-07"),                      // its Sunday is 06-08 = N
      idea("S1", "2025-06-20"),                      // a server book in preparation
      idea("S2", "2025-06-20"),                      // a server proposal: still an idea
      idea("S3", "2025-06-20", "live"),              // live: neither idea nor preparation
      idea("I4", "2025-05-31"),                      // its Sunday 06-01 is before N
      idea("I5", "giugno"),
      idea("I6", "2025-06-20", "Live"),              // only "live" counts
      idea("I7", "2025-06-19", "", "prima"),          // same id and Sunday as the next one:
      idea("I7", "2025-06-22", "", "poi"),            // the later entry wins
      idea("I8", "9999-12-31"),
  };
  auto p = piano_pubblicazioni(f);
  EXPECT_THAT(codici(p.idee),
              testing::ElementsAre("I3@2025-06-08", "I6@2025-06-22", "I7@2025-06-22",
                                   "S2@2025-06-22", "I1@2025-07-06"));
  EXPECT_THAT(codici(p.preparazione), testing::ElementsAre("S1@-"));
  // The firm of an idea comes from the server's books of the same imprint, even when empty.
  EXPECT_EQ(p.idee[4].azienda, "da decidere");
  EXPECT_EQ(p.idee[2].marchio, "poi");
  EXPECT_EQ(p.idee[2].azienda, "da decidere");
  EXPECT_EQ(p.idee[0], libro_piano("I3", "Idea I3", "B", "", "ebook", d("2025-06-08"), "idea"));
}

TEST(Piano, IdeeDopoLUltimaDomenicaConfermata) {
  FontiPiano f = fonti("2025-06-04", ORE(12, 0));
  f.libri = Lista{libro("X", "proposta", "", "B", "Lumbrosa")};
  f.piano = Lista{idea("I1", "2025-06-14"), idea("I2", "2025-06-16"), idea("A1", "2025-06-29")};
  f.elenchi = {elenco("2025-06-14", {approvato("A1", "Lumbrosa")})};  // Sunday 06-15
  auto p = piano_pubblicazioni(f);
  EXPECT_THAT(codici(p.idee), testing::ElementsAre("I2@2025-06-22"));
  EXPECT_EQ(p.idee[0].azienda, "Lumbrosa");
}

TEST(Piano, DomenicaDalleUnaEMezza) {
  FontiPiano f = fonti("2025-06-08", ORE(1, 29, 59));
  f.piano = Lista{idea("I1", "2025-06-08")};
  EXPECT_THAT(codici(piano_pubblicazioni(f).idee), testing::ElementsAre("I1@2025-06-08"));
  f.secondi = ORE(1, 30);
  EXPECT_TRUE(piano_pubblicazioni(f).idee.empty());
}

TEST(Piano, CodiciStraniEdElementiNonOggetti) {
  FontiPiano f = fonti("2025-06-04", ORE(12, 0));
  f.libri = Lista{json(5), json{{"stato", "pronta"}}, libro("", "approvata"), json::array(),
             libro("A", "pronta", "2025-06-11"), libro("A", "proposta")};
  f.piano = Lista{json("x"), json{{"date", "2025-06-11"}}, idea("A", "2025-06-11")};
  auto p = piano_pubblicazioni(f);
  // The empty code is a code like any other: the first book without one takes it.
  EXPECT_THAT(codici(p.preparazione), testing::ElementsAre("A@2025-06-15", "@-"));
  // libri_per_codice keeps the last "A" (a proposal), so the plan's "A" stays an idea;
  // the plan's entry without an id finds the empty-code book in preparation.
  EXPECT_THAT(codici(p.idee), testing::ElementsAre());
}

TEST(Piano, InJsonConChiaviInOrdine) {
  PianoPubblicazioni p;
  p.mancanti = {"piano delle pubblicazioni"};
  p.idee = {libro_piano("C", "T", "M", "A", "F", d("2025-06-08"), "idea")};
  EXPECT_EQ(in_json(p).dump(),
            R"({"confermate":[],"idee":[{"azienda":"A","codice":"C","formato":"F","giorno":"2025-06-08",)"
            R"("marchio":"M","ora":"01:30","stato":"idea","titolo":"T"}],"mancanti":["piano delle )"
            R"(pubblicazioni"],"preparazione":[]})");
}

}  // namespace
}  // namespace velarco
