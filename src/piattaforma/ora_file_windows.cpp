// The last-write time of a file on Windows: the file system's 100 ns units since 1601.
#include <windows.h>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace ch = std::chrono;

std::expected<ch::system_clock::time_point, std::string> ora_scrittura(
    const std::filesystem::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA dati{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &dati))
    return std::unexpected(testo_errore_os(static_cast<int>(GetLastError())));
  const std::uint64_t dal_1601 =
      (static_cast<std::uint64_t>(dati.ftLastWriteTime.dwHighDateTime) << 32) |
      dati.ftLastWriteTime.dwLowDateTime;
  constexpr std::int64_t DAL_1601_AL_1970 = 116444736000000000;  // in 100 ns units
  const ch::duration<std::int64_t, std::ratio<1, 10000000>> dal_1970(
      static_cast<std::int64_t>(dal_1601) - DAL_1601_AL_1970);
  return ch::system_clock::time_point(ch::duration_cast<ch::system_clock::duration>(dal_1970));
}

}  // namespace velarco::piattaforma
