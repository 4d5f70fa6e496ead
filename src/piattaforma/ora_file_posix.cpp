// The last-write time of a file here: stat's nanoseconds.
#include <sys/stat.h>

#include <cerrno>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace ch = std::chrono;

std::expected<ch::system_clock::time_point, std::string> ora_scrittura(
    const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(testo_errore_os(errno));
  auto dal_1970 = ch::seconds(st.st_mtim.tv_sec) + ch::nanoseconds(st.st_mtim.tv_nsec);
  return ch::system_clock::time_point(ch::duration_cast<ch::system_clock::duration>(dal_1970));
}

}  // namespace velarco::piattaforma
