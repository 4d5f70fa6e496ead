// Windows tests: HKEY_CURRENT_USER of this process mapped onto a fresh key of its own, so that
// tests running at the same time never meet in the Run value. The key is named by the
// environment variable VELARCO_PROVA_HKCU, which child processes inherit and reuse.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <random>
#include <string>

#include "piattaforma/piattaforma.h"

namespace velarco::prova {

class RegistroIsolato {
 public:
  RegistroIsolato() {
    auto nome = piattaforma::variabile("VELARCO_PROVA_HKCU");
    if (!nome) {
      nome = "Software\\VelarcoProve\\" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(std::random_device()());
      piattaforma::imposta_variabile("VELARCO_PROVA_HKCU", nome);
      proprio_ = true;
    }
    sottochiave_ = std::wstring(nome->begin(), nome->end());
    RegCreateKeyExW(HKEY_CURRENT_USER, sottochiave_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &chiave_, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, chiave_);
  }
  ~RegistroIsolato() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(chiave_);
    if (proprio_) {
      RegDeleteTreeW(HKEY_CURRENT_USER, sottochiave_.c_str());
      RegDeleteKeyW(HKEY_CURRENT_USER, sottochiave_.c_str());
      piattaforma::imposta_variabile("VELARCO_PROVA_HKCU", std::nullopt);
    }
  }
  RegistroIsolato(const RegistroIsolato&) = delete;
  RegistroIsolato& operator=(const RegistroIsolato&) = delete;

 private:
  std::wstring sottochiave_;
  HKEY chiave_ = nullptr;
  bool proprio_ = false;
};

}  // namespace velarco::prova
#endif
