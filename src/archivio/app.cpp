#include "archivio/app.h"

namespace velarco {

namespace interno {

struct CanaleLavori {
  std::mutex blocco;
  std::condition_variable arrivato;
  std::deque<Lavoro> coda;
  std::size_t mittenti = 0;
  bool ricevitore = true;
};

}  // namespace interno

MittenteLavori::MittenteLavori(std::shared_ptr<interno::CanaleLavori> canale)
    : canale_(std::move(canale)) {
  std::lock_guard b(canale_->blocco);
  ++canale_->mittenti;
}

MittenteLavori::MittenteLavori(const MittenteLavori& altro) : canale_(altro.canale_) {
  if (canale_) {
    std::lock_guard b(canale_->blocco);
    ++canale_->mittenti;
  }
}

MittenteLavori::MittenteLavori(MittenteLavori&& altro) noexcept
    : canale_(std::move(altro.canale_)) {}

MittenteLavori& MittenteLavori::operator=(MittenteLavori altro) noexcept {
  std::swap(canale_, altro.canale_);
  return *this;
}

MittenteLavori::~MittenteLavori() {
  if (!canale_) return;
  bool ultimo;
  {
    std::lock_guard b(canale_->blocco);
    ultimo = --canale_->mittenti == 0;
  }
  if (ultimo) canale_->arrivato.notify_all();
}

bool MittenteLavori::invia(Lavoro lavoro) const {
  if (!canale_) return false;
  {
    std::lock_guard b(canale_->blocco);
    if (!canale_->ricevitore) return false;
    canale_->coda.push_back(std::move(lavoro));
  }
  canale_->arrivato.notify_one();
  return true;
}

RicevitoreLavori::RicevitoreLavori(std::shared_ptr<interno::CanaleLavori> canale)
    : canale_(std::move(canale)) {}

RicevitoreLavori& RicevitoreLavori::operator=(RicevitoreLavori&& altro) noexcept {
  if (this != &altro) {
    chiudi();
    canale_ = std::move(altro.canale_);
  }
  return *this;
}

RicevitoreLavori::~RicevitoreLavori() { chiudi(); }

void RicevitoreLavori::chiudi() {
  if (!canale_) return;
  std::deque<Lavoro> scartati;  // destroyed outside the lock
  {
    std::lock_guard b(canale_->blocco);
    canale_->ricevitore = false;
    scartati.swap(canale_->coda);
  }
  canale_.reset();
}

std::optional<Lavoro> RicevitoreLavori::ricevi() {
  if (!canale_) return std::nullopt;
  std::unique_lock b(canale_->blocco);
  canale_->arrivato.wait(b, [&] { return !canale_->coda.empty() || canale_->mittenti == 0; });
  if (canale_->coda.empty()) return std::nullopt;
  Lavoro l = std::move(canale_->coda.front());
  canale_->coda.pop_front();
  return l;
}

std::optional<Lavoro> RicevitoreLavori::prova_ricevi() {
  if (!canale_) return std::nullopt;
  std::lock_guard b(canale_->blocco);
  if (canale_->coda.empty()) return std::nullopt;
  Lavoro l = std::move(canale_->coda.front());
  canale_->coda.pop_front();
  return l;
}

std::pair<MittenteLavori, RicevitoreLavori> nuovo_canale() {
  auto canale = std::make_shared<interno::CanaleLavori>();
  return {MittenteLavori(canale), RicevitoreLavori(canale)};
}

}  // namespace velarco
