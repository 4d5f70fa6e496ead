// The clock the threads and jobs decide by. Loops read it, step and sleep through it, so
// tests drive them with a manual clock in milliseconds instead of real minutes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "piattaforma/piattaforma.h"

namespace velarco {

class Orologio {
 public:
  virtual ~Orologio() = default;
  // Milliseconds since the Unix epoch, UTC.
  virtual std::int64_t adesso_ms() = 0;
  // Milliseconds of a clock that never steps (for waits and limits).
  virtual std::int64_t monotono_ms() = 0;
  // One reading of the local clock: date, weekday, seconds since midnight.
  virtual piattaforma::OraLocale ora_locale() = 0;
  // Sleeps for `durata`. False when the clock has been stopped: the loop that sleeps
  // returns. The real clock is never stopped.
  virtual bool dormi(std::chrono::milliseconds durata) = 0;
};

// The system's clock; one for the whole process.
Orologio& orologio_reale();

// A clock that moves only when told. A sleeper wakes when avanza() reaches its wake time,
// or at once in automatico mode (which moves the time itself). ora_locale() is the local
// reading of adesso_ms() in the process's time zone.
class OrologioManuale final : public Orologio {
 public:
  explicit OrologioManuale(std::int64_t inizio_ms = 0, bool automatico = false)
      : adesso_(inizio_ms), automatico_(automatico) {}

  std::int64_t adesso_ms() override;
  std::int64_t monotono_ms() override;
  piattaforma::OraLocale ora_locale() override;
  bool dormi(std::chrono::milliseconds durata) override;

  // Moves both clocks on and wakes the sleepers whose time has come.
  void avanza(std::chrono::milliseconds durata);
  // Sets the wall clock only (a step of the system's clock); the monotonic one stays.
  void imposta_ms(std::int64_t ms_unix);
  // Waits (real time, at most `limite`) until `quanti` threads sleep in dormi(); true when
  // they do. Lets a test know a loop has finished its pass.
  bool attendi_dormienti(int quanti = 1,
                         std::chrono::milliseconds limite = std::chrono::seconds(20));
  // Every later or current dormi() returns false at once.
  void ferma();
  // How many dormi() calls have been made, and the length of the last one.
  int sonni() const;
  std::chrono::milliseconds ultimo_sonno() const;

 private:
  mutable std::mutex blocco_;
  std::condition_variable cambiato_;
  std::int64_t adesso_;
  std::int64_t monotono_ = 0;
  bool automatico_;
  bool fermo_ = false;
  int dormienti_ = 0;
  int sonni_ = 0;
  std::chrono::milliseconds ultimo_{0};
};

}  // namespace velarco
