#include "archivio/record.h"

#include <array>

#include "archivio/decodifica.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

using decodifica::Json;
using decodifica::metti;
namespace d = decodifica;

namespace {

using Esito = std::expected<void, std::string>;

Esito errore_interno() { return std::unexpected(std::string("internal error: no such field")); }

Json lista(const std::vector<std::string>& l) {
  Json a = Json::array();
  for (const auto& t : l) a.push_back(t);
  return a;
}

}  // namespace

Impostazioni impostazioni_predefinite() {
  Impostazioni imp;
  const auto documenti = piattaforma::cartella_nota(piattaforma::CartellaNota::Documenti);
  if (!documenti) {
    imp.cartella = "New project";
    return imp;
  }
  std::string base = piattaforma::testo_percorso(*documenti);
#ifdef _WIN32
  const bool separatore_finale = base.ends_with('\\') || base.ends_with('/');
  constexpr char separatore = '\\';
#else
  const bool separatore_finale = base.ends_with('/');
  constexpr char separatore = '/';
#endif
  if (!separatore_finale) base += separatore;
  imp.cartella = base + "New project";
  return imp;
}

std::expected<Impostazioni, std::string> decodifica_impostazioni(const Json& valore) {
  static constexpr std::array<std::string_view, 4> chiavi = {"cartella", "oraGiornaliera",
                                                             "oraSabato", "avvioAutomatico"};
  Impostazioni r;
  auto visti = d::campi(valore, "Impostazioni", chiavi, false, [&](std::size_t i, const Json& v) {
    switch (i) {
      case 0:
        return metti(r.cartella, d::testo(v));
      case 1:
        return metti(r.oraGiornaliera, d::testo(v));
      case 2:
        return metti(r.oraSabato, d::testo(v));
      case 3:
        return metti(r.avvioAutomatico, d::booleano(v));
    }
    return errore_interno();
  });
  if (!visti) return std::unexpected(std::move(visti.error()));
  // Only a missing folder needs the system's Documents folder.
  if (!(*visti & 1u)) r.cartella = impostazioni_predefinite().cartella;
  return r;
}

std::expected<Mail, std::string> decodifica_mail(const Json& valore) {
  static constexpr std::array<std::string_view, 11> chiavi = {
      "id",    "tipo", "stato", "account", "mittente", "oggetto",
      "libri", "asin", "pri",   "nota",    "testo"};
  Mail r;
  auto visti = d::campi(valore, "Mail", chiavi, false, [&](std::size_t i, const Json& v) {
    switch (i) {
      case 0:
        return metti(r.id, d::intero<std::int64_t>(v));
      case 1:
        return metti(r.tipo, d::testo(v));
      case 2:
        return metti(r.stato, d::testo(v));
      case 3:
        return metti(r.account, d::testo_o_null(v));
      case 4:
        return metti(r.mittente, d::testo_o_null(v));
      case 5:
        return metti(r.oggetto, d::testo_o_null(v));
      case 6:
        return metti(r.libri, d::lista_testi(v));
      case 7:
        return metti(r.asin, d::lista_testi(v));
      case 8:
        return metti(r.pri, d::lista_testi(v));
      case 9:
        return metti(r.nota, d::testo_o_null(v));
      case 10:
        return metti(r.testo, d::testo_o_null(v));
    }
    return errore_interno();
  });
  if (!visti) return std::unexpected(std::move(visti.error()));
  return r;
}

std::expected<Mail, std::string> decodifica_mail(std::string_view testo) {
  auto valore = leggi_json_rigoroso(testo);
  if (!valore) return std::unexpected(std::move(valore.error()));
  return decodifica_mail(*valore);
}

std::expected<Processo, std::string> decodifica_processo(const Json& valore) {
  static constexpr std::array<std::string_view, 2> chiavi = {"pid", "avvio"};
  Processo r;
  auto visti = d::campi(valore, "Processo", chiavi, true, [&](std::size_t i, const Json& v) {
    switch (i) {
      case 0:
        return metti(r.pid, d::intero<std::uint32_t>(v));
      case 1:
        return metti(r.avvio, d::intero<std::uint64_t>(v));
    }
    return errore_interno();
  });
  if (!visti) return std::unexpected(std::move(visti.error()));
  return r;
}

std::expected<MailInCoda, std::string> decodifica_mail_in_coda(const Json& valore) {
  static constexpr std::array<std::string_view, 4> chiavi = {"mail", "sessione", "processo",
                                                             "avvii"};
  MailInCoda r;
  auto visti = d::campi(valore, "MailInCoda", chiavi, false, [&](std::size_t i, const Json& v) {
    switch (i) {
      case 0:
        return metti(r.mail, decodifica_mail(v));
      case 1:
        return metti(r.sessione, d::testo_o_null(v));
      case 2:
        if (v.is_null()) {
          r.processo.reset();
          return Esito();
        }
        return metti(r.processo, decodifica_processo(v));
      case 3:
        return metti(r.avvii, d::intero<std::uint32_t>(v));
    }
    return errore_interno();
  });
  if (!visti) return std::unexpected(std::move(visti.error()));
  return r;
}

std::expected<Attesa, std::string> decodifica_attesa(const Json& valore) {
  static constexpr std::array<std::string_view, 4> chiavi = {"id", "titolo", "sessione",
                                                             "quandoMs"};
  Attesa r;
  auto visti = d::campi(valore, "Attesa", chiavi, true, [&](std::size_t i, const Json& v) {
    switch (i) {
      case 0:
        return metti(r.id, d::testo(v));
      case 1:
        return metti(r.titolo, d::testo(v));
      case 2:
        return metti(r.sessione, d::testo(v));
      case 3:
        return metti(r.quandoMs, d::intero<std::int64_t>(v));
    }
    return errore_interno();
  });
  if (!visti) return std::unexpected(std::move(visti.error()));
  return r;
}

std::expected<Voce, std::string> decodifica_voce(const Json& valore) {
  static constexpr std::array<std::string_view, 3> chiavi = {"quandoMs", "tipo", "testo"};
  Voce r;
  auto visti = d::campi(valore, "Voce", chiavi, true, [&](std::size_t i, const Json& v) {
    switch (i) {
      case 0:
        return metti(r.quandoMs, d::intero<std::int64_t>(v));
      case 1:
        return metti(r.tipo, d::testo(v));
      case 2:
        return metti(r.testo, d::testo(v));
    }
    return errore_interno();
  });
  if (!visti) return std::unexpected(std::move(visti.error()));
  return r;
}

Json in_json(const Impostazioni& v) {
  Json o = Json::object();
  o["cartella"] = v.cartella;
  o["oraGiornaliera"] = v.oraGiornaliera;
  o["oraSabato"] = v.oraSabato;
  o["avvioAutomatico"] = v.avvioAutomatico;
  return o;
}

Json in_json(const Mail& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["tipo"] = v.tipo;
  o["stato"] = v.stato;
  o["account"] = d::json_testo_o_null(v.account);
  o["mittente"] = d::json_testo_o_null(v.mittente);
  o["oggetto"] = d::json_testo_o_null(v.oggetto);
  o["libri"] = lista(v.libri);
  o["asin"] = lista(v.asin);
  o["pri"] = lista(v.pri);
  o["nota"] = d::json_testo_o_null(v.nota);
  o["testo"] = d::json_testo_o_null(v.testo);
  return o;
}

Json in_json(const Processo& v) {
  Json o = Json::object();
  o["pid"] = v.pid;
  o["avvio"] = v.avvio;
  return o;
}

Json in_json(const MailInCoda& v) {
  Json o = Json::object();
  o["mail"] = in_json(v.mail);
  o["sessione"] = d::json_testo_o_null(v.sessione);
  o["processo"] = v.processo ? in_json(*v.processo) : Json(nullptr);
  o["avvii"] = v.avvii;
  return o;
}

Json in_json(const Attesa& v) {
  Json o = Json::object();
  o["id"] = v.id;
  o["titolo"] = v.titolo;
  o["sessione"] = v.sessione;
  o["quandoMs"] = v.quandoMs;
  return o;
}

Json in_json(const Voce& v) {
  Json o = Json::object();
  o["quandoMs"] = v.quandoMs;
  o["tipo"] = v.tipo;
  o["testo"] = v.testo;
  return o;
}

}  // namespace velarco
