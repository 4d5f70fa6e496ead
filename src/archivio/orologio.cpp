#include "archivio/orologio.h"

#include <thread>

namespace velarco {

namespace ch = std::chrono;

namespace {

class OrologioReale final : public Orologio {
 public:
  std::int64_t adesso_ms() override { return piattaforma::adesso_ms(); }
  std::int64_t monotono_ms() override {
    return ch::duration_cast<ch::milliseconds>(ch::steady_clock::now().time_since_epoch())
        .count();
  }
  piattaforma::OraLocale ora_locale() override { return piattaforma::ora_locale(); }
  bool dormi(ch::milliseconds durata) override {
    std::this_thread::sleep_for(durata);
    return true;
  }
};

}  // namespace

Orologio& orologio_reale() {
  static OrologioReale reale;
  return reale;
}

std::int64_t OrologioManuale::adesso_ms() {
  std::lock_guard b(blocco_);
  return adesso_;
}

std::int64_t OrologioManuale::monotono_ms() {
  std::lock_guard b(blocco_);
  return monotono_;
}

piattaforma::OraLocale OrologioManuale::ora_locale() {
  return piattaforma::ora_locale_di(adesso_ms());
}

bool OrologioManuale::dormi(ch::milliseconds durata) {
  std::unique_lock b(blocco_);
  ++sonni_;
  ultimo_ = durata;
  if (fermo_) return false;
  const std::int64_t sveglia = monotono_ + durata.count();
  if (automatico_) {
    adesso_ += sveglia - monotono_;
    monotono_ = sveglia;
    return true;
  }
  ++dormienti_;
  cambiato_.notify_all();
  cambiato_.wait(b, [&] { return fermo_ || monotono_ >= sveglia; });
  --dormienti_;
  cambiato_.notify_all();
  return !fermo_;
}

void OrologioManuale::avanza(ch::milliseconds durata) {
  std::lock_guard b(blocco_);
  adesso_ += durata.count();
  monotono_ += durata.count();
  cambiato_.notify_all();
}

void OrologioManuale::imposta_ms(std::int64_t ms_unix) {
  std::lock_guard b(blocco_);
  adesso_ = ms_unix;
}

bool OrologioManuale::attendi_dormienti(int quanti, ch::milliseconds limite) {
  std::unique_lock b(blocco_);
  return cambiato_.wait_for(b, limite, [&] { return dormienti_ >= quanti; });
}

void OrologioManuale::ferma() {
  std::lock_guard b(blocco_);
  fermo_ = true;
  cambiato_.notify_all();
}

int OrologioManuale::sonni() const {
  std::lock_guard b(blocco_);
  return sonni_;
}

ch::milliseconds OrologioManuale::ultimo_sonno() const {
  std::lock_guard b(blocco_);
  return ultimo_;
}

}  // namespace velarco
