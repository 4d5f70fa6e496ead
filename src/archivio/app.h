// What the process keeps only in memory: the running job's text, the mail server's problem,
// the sending end of the job channel and the e-mails set aside. Each field has a lock of its
// own, held only for one copy, one replacement or one sender's sends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velarco {

// The job message.
struct Lavoro {
  struct Mail {
    std::int64_t id = 0;
    bool operator==(const Mail&) const = default;
  };
  struct Giornaliero {
    bool operator==(const Giornaliero&) const = default;
  };
  struct Pubblica {
    std::string sabato;  // "%Y-%m-%d"
    bool operator==(const Pubblica&) const = default;
  };
  using Tipo = std::variant<Mail, Giornaliero, Pubblica>;

  Lavoro(Mail m) : tipo(m) {}
  Lavoro(Giornaliero g) : tipo(g) {}
  Lavoro(Pubblica p) : tipo(std::move(p)) {}

  Tipo tipo;
  bool operator==(const Lavoro&) const = default;
};

namespace interno {
struct CanaleLavori;
}

// Sending end of the job channel: copyable; a send never blocks. The last copy to go
// tells the receiver that nothing more will come.
class MittenteLavori {
 public:
  MittenteLavori(const MittenteLavori& altro);
  MittenteLavori(MittenteLavori&& altro) noexcept;
  MittenteLavori& operator=(MittenteLavori altro) noexcept;
  ~MittenteLavori();

  // False when the receiving end is gone (the message is dropped); callers ignore it.
  bool invia(Lavoro lavoro) const;

 private:
  friend std::pair<MittenteLavori, class RicevitoreLavori> nuovo_canale();
  explicit MittenteLavori(std::shared_ptr<interno::CanaleLavori> canale);
  std::shared_ptr<interno::CanaleLavori> canale_;
};

// Receiving end: one only, not copyable. Messages come out in the order they were sent.
class RicevitoreLavori {
 public:
  RicevitoreLavori(RicevitoreLavori&&) noexcept = default;
  RicevitoreLavori& operator=(RicevitoreLavori&&) noexcept;
  RicevitoreLavori(const RicevitoreLavori&) = delete;
  RicevitoreLavori& operator=(const RicevitoreLavori&) = delete;
  ~RicevitoreLavori();

  // Waits for the next message; none once every sender is gone and the queue is empty.
  std::optional<Lavoro> ricevi();
  // The next message if one is queued, without waiting.
  std::optional<Lavoro> prova_ricevi();

 private:
  friend std::pair<MittenteLavori, RicevitoreLavori> nuovo_canale();
  explicit RicevitoreLavori(std::shared_ptr<interno::CanaleLavori> canale);
  void chiudi();
  std::shared_ptr<interno::CanaleLavori> canale_;
};

// A new unbounded first-in-first-out job channel.
std::pair<MittenteLavori, RicevitoreLavori> nuovo_canale();

// The mail server's current problem. dal_ms and avvisato mean nothing while testo is none.
struct ProblemaPosta {
  std::optional<std::string> testo;
  std::int64_t dal_ms = 0;  // ms since the Unix epoch, UTC
  bool avvisato = false;
  bool operator==(const ProblemaPosta&) const = default;
};

// One per process, created at start-up with the sending end of a new channel.
class App {
 public:
  explicit App(MittenteLavori lavori) : lavori_(std::move(lavori)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::optional<std::string> in_corso() const {
    std::lock_guard b(blocco_in_corso_);
    return in_corso_;
  }
  void imposta_in_corso(std::optional<std::string> testo) {
    std::lock_guard b(blocco_in_corso_);
    in_corso_ = std::move(testo);
  }

  ProblemaPosta problema_posta() const {
    std::lock_guard b(blocco_problema_);
    return problema_posta_;
  }
  void imposta_problema_posta(ProblemaPosta problema) {
    std::lock_guard b(blocco_problema_);
    problema_posta_ = std::move(problema);
  }
  // Read-and-change in one hold of the lock. `cambia` must do nothing that can block.
  template <typename F>
  auto modifica_problema_posta(F&& cambia) -> std::invoke_result_t<F, ProblemaPosta&> {
    std::lock_guard b(blocco_problema_);
    return std::forward<F>(cambia)(problema_posta_);
  }

  // One job; a failed send (the worker has ended) is dropped. True when it was queued.
  bool invia_lavoro(Lavoro lavoro) const {
    std::lock_guard b(blocco_lavori_);
    return lavori_.invia(std::move(lavoro));
  }
  // Several jobs under one hold of the lock, so that they stand together in the channel.
  void invia_lavori(std::vector<Lavoro> lavori) const {
    std::lock_guard b(blocco_lavori_);
    for (auto& l : lavori) lavori_.invia(std::move(l));
  }

  // An e-mail whose job returned without working on it (the key did not read, the state
  // file could not record the start), left queued with no job in the channel.
  void sospendi_mail(std::int64_t id) {
    std::lock_guard b(blocco_sospese_);
    sospese_.insert(id);
  }
  // A job for each e-mail set aside, which are then forgotten: each stands in the channel
  // once, and comes back here only if its job sets it aside again.
  void riprendi_mail_sospese() const {
    std::set<std::int64_t> ids;
    {
      std::lock_guard b(blocco_sospese_);
      ids.swap(sospese_);
    }
    if (ids.empty()) return;
    std::vector<Lavoro> lavori;
    for (std::int64_t id : ids) lavori.emplace_back(Lavoro::Mail{id});
    invia_lavori(std::move(lavori));
  }

 private:
  mutable std::mutex blocco_in_corso_;
  std::optional<std::string> in_corso_;
  mutable std::mutex blocco_problema_;
  ProblemaPosta problema_posta_;
  mutable std::mutex blocco_lavori_;
  MittenteLavori lavori_;
  mutable std::mutex blocco_sospese_;
  mutable std::set<std::int64_t> sospese_;
};

}  // namespace velarco
