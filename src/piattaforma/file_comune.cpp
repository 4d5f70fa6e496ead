// The parts of the file facilities that are the same on every OS.
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

BloccoFile::BloccoFile(BloccoFile&& o) noexcept : maniglia_(o.maniglia_) { o.maniglia_ = -1; }

BloccoFile& BloccoFile::operator=(BloccoFile&& o) noexcept {
  if (this != &o) {
    rilascia();
    maniglia_ = o.maniglia_;
    o.maniglia_ = -1;
  }
  return *this;
}

BloccoFile::~BloccoFile() { rilascia(); }

}  // namespace velarco::piattaforma
