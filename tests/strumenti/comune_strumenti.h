// Small helpers shared by the helper programs: UTF-8 arguments and environment on both OSes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#endif

namespace strumenti {

#ifdef _WIN32
inline std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}
inline std::wstring larga(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
#endif

inline std::optional<std::string> variabile(const char* nome) {
#ifdef _WIN32
  const wchar_t* v = _wgetenv(larga(nome).c_str());
  if (!v) return std::nullopt;
  return utf8(v);
#else
  const char* v = std::getenv(nome);
  if (!v) return std::nullopt;
  return std::string(v);
#endif
}

inline std::filesystem::path percorso(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string testo(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace strumenti

// Each tool defines principale(); the entry point hands it the arguments in UTF-8.
int principale(const std::vector<std::string>& argomenti);

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Bytes out exactly as written: no CR added before LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> a;
  for (int i = 1; i < argc; ++i) a.push_back(strumenti::utf8(argv[i]));
  return principale(a);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  return principale(a);
}
#endif
