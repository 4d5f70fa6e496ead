// The Windows command-line quoting as plain text, so it can be checked on either OS.
#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

std::string cita_argomento_windows(std::string_view argomento) {
  bool virgolette = argomento.empty() || argomento.find_first_of(" \t") != std::string_view::npos;
  std::string r;
  r.reserve(argomento.size() + 2);
  if (virgolette) r += '"';
  std::size_t barre = 0;
  for (char c : argomento) {
    if (c == '\\') {
      ++barre;
    } else {
      // n backslashes before a quote become 2n + 1: the doubled ones and the quote's escape.
      if (c == '"') r.append(barre + 1, '\\');
      barre = 0;
    }
    r += c;
  }
  if (virgolette) {
    // Trailing backslashes are doubled so that they do not escape the closing quote.
    r.append(barre, '\\');
    r += '"';
  }
  return r;
}

std::expected<std::string, std::string> riga_comando_windows(
    std::string_view programma, const std::vector<std::string>& argomenti) {
  if (programma.find('\0') != std::string_view::npos)
    return std::unexpected(std::string(ERRORE_NUL));
  // The program name is always quoted and never escaped: the C runtime reads argv[0] up to
  // the next quote, and a Windows path cannot hold one.
  std::string riga = "\"" + std::string(programma) + "\"";
  for (const auto& a : argomenti) {
    if (a.find('\0') != std::string::npos) return std::unexpected(std::string(ERRORE_NUL));
    riga += ' ';
    riga += cita_argomento_windows(a);
  }
  return riga;
}

// Moving hands the child over; the OS files release what the moved-from object no longer owns.
ProcessoFiglio::ProcessoFiglio(ProcessoFiglio&& o) noexcept
    : pid_(o.pid_), atteso_(o.atteso_), maniglia_(o.maniglia_) {
  o.pid_ = 0;
  o.atteso_ = true;
  o.maniglia_ = nullptr;
}

ProcessoFiglio& ProcessoFiglio::operator=(ProcessoFiglio&& o) noexcept {
  if (this != &o) {
    rilascia();
    pid_ = o.pid_;
    atteso_ = o.atteso_;
    maniglia_ = o.maniglia_;
    o.pid_ = 0;
    o.atteso_ = true;
    o.maniglia_ = nullptr;
  }
  return *this;
}

ProcessoFiglio::~ProcessoFiglio() { rilascia(); }

}  // namespace velarco::piattaforma
