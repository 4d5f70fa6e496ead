// A fake mail-forwarding server for the e-mail road: the long poll (records after `after`,
// else a short wait and an empty list), the fetch of one record, the state reports and the
// book list. A test can hold one kind of request unanswered, to kill the program while it
// waits there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "supporto/server_prova.h"

namespace velarco::prova {

struct Rapporto {
  std::int64_t id = 0;
  nlohmann::json corpo;  // {"stato": ..., "nota": ...}
  bool risposto = true;  // false: held, never answered
};

class ServerPosta {
 public:
  // True for a request that must be held (once: the hold is then cleared).
  using Trattieni = std::function<bool(const RichiestaRicevuta&)>;

  ServerPosta() : server_([this](const RichiestaRicevuta& r) { return rispondi(r); }) {}

  std::string indirizzo() const { return server_.indirizzo(); }
  std::vector<RichiestaRicevuta> richieste() const { return server_.richieste(); }

  // A record the long poll hands out and the fetch answers with.
  void aggiungi(nlohmann::json record) {
    std::lock_guard b(blocco_);
    posta_.push_back(std::move(record));
  }
  void trattieni(Trattieni t) {
    std::lock_guard b(blocco_);
    trattieni_ = std::move(t);
    trattenuta_ = false;
  }
  bool trattenuta() const {
    std::lock_guard b(blocco_);
    return trattenuta_;
  }
  std::vector<Rapporto> rapporti() const {
    std::lock_guard b(blocco_);
    return rapporti_;
  }
  // The states reported for `id`, answered ones only, in order.
  std::vector<std::string> stati(std::int64_t id) const {
    std::vector<std::string> r;
    for (const auto& x : rapporti())
      if (x.id == id && x.risposto) r.push_back(x.corpo.value("stato", ""));
    return r;
  }

 private:
  static RispostaFinta json(const nlohmann::json& corpo, int stato = 200) {
    RispostaFinta r;
    r.stato = stato;
    r.motivo = stato == 200 ? "OK" : "Not Found";
    r.corpo = corpo.dump();
    r.intestazioni = {{"Content-Type", "application/json"}};
    return r;
  }

  RispostaFinta rispondi(const RichiestaRicevuta& r) {
    bool tieni = false;
    {
      std::lock_guard b(blocco_);
      if (trattieni_ && trattieni_(r)) {
        tieni = true;
        trattieni_ = nullptr;
        trattenuta_ = true;
      }
    }
    const std::string& d = r.destinazione;
    if (r.metodo == "POST" && d.starts_with("/mail/")) {
      std::lock_guard b(blocco_);
      rapporti_.push_back(
          {std::stoll(d.substr(6)), nlohmann::json::parse(r.corpo, nullptr, false), !tieni});
    }
    if (tieni) {
      RispostaFinta nessuna;
      nessuna.nessuna_risposta = true;
      return nessuna;
    }
    if (d.starts_with("/libri")) return json(nlohmann::json::array());
    if (d.starts_with("/mail?")) {
      auto a = d.find("after=");
      std::int64_t dopo = std::stoll(d.substr(a + 6));
      nlohmann::json nuove = nlohmann::json::array();
      {
        std::lock_guard b(blocco_);
        for (const auto& m : posta_)
          if (m["id"].get<std::int64_t>() > dopo) nuove.push_back(m);
      }
      // A long poll with nothing new holds the client a little, as the real one does.
      if (nuove.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return json(nuove);
    }
    if (r.metodo == "GET" && d.starts_with("/mail/")) {
      std::int64_t id = std::stoll(d.substr(6));
      std::lock_guard b(blocco_);
      for (const auto& m : posta_)
        if (m["id"].get<std::int64_t>() == id) return json(m);
      return json({{"errore", "non trovata"}}, 404);
    }
    return json(nlohmann::json::object());
  }

  mutable std::mutex blocco_;
  std::vector<nlohmann::json> posta_;
  std::vector<Rapporto> rapporti_;
  Trattieni trattieni_;
  bool trattenuta_ = false;
  ServerProva server_;  // last: it stops before the members its handler uses
};

}  // namespace velarco::prova
