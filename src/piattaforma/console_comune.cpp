// Console commands as text: the quoting rules of PowerShell and POSIX sh. No OS call here,
// so both interpreters' texts can be checked on either OS.
#include <stdexcept>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace {

bool parola_semplice(std::string_view s) {
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool nome_variabile(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (unsigned char c : s) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Backslashes before a double quote, or at the end where a closing quote follows, doubled;
// each double quote escaped: the inside of a quoted argument by the standard Windows rules.
std::string dentro_le_virgolette(std::string_view valore) {
  std::string r;
  std::size_t barre = 0;
  for (char c : valore) {
    if (c == '\\') {
      ++barre;
      continue;
    }
    r.append(c == '"' ? 2 * barre + 1 : barre, '\\');
    barre = 0;
    r += c;
  }
  r.append(2 * barre, '\\');
  return r;
}

// The same steps as argomento_per_powershell for one variable's value, done by PowerShell when
// the console runs (two branches: the value holds a blank or it does not).
std::string espressione_per_powershell(std::string_view variabile) {
  std::string t = "$";
  t += variabile;
  t += '_';
  std::string e = "$(";
  e += t;
  e += " = [string]$";
  e += variabile;
  e += R"PS( -replace '(\\*)"', '$1$1\"' -replace '(\\+)\z', '$1$1'; if ()PS";
  e += t;
  e += ".Contains(' ')) { ";
  e += t;
  e += " } else { '\"' + ";
  e += t;
  e += " + '\"' })";
  return e;
}

}  // namespace

std::string argomento_per_powershell(std::string_view valore) {
  // A blank: PowerShell wraps the value in quotes, so it goes as the inside of a quoted one.
  if (valore.find(' ') != std::string_view::npos) return dentro_le_virgolette(valore);
  // Nothing that the program's split could read otherwise: wrapped or not, it stays itself.
  if (!valore.empty() && valore.find_first_of("\"\t") == std::string_view::npos &&
      !valore.ends_with('\\'))
    return std::string(valore);
  // No blank, so PowerShell adds no quotes (even for other white space, now inside ours): the
  // quotes are ours. This also keeps an empty value, which PowerShell would drop.
  return '"' + dentro_le_virgolette(valore) + '"';
}

std::string raddoppia_apici(std::string_view testo) {
  std::string r;
  r.reserve(testo.size() + 8);
  for (std::size_t i = 0; i < testo.size(); ++i) {
    char c = testo[i];
    if (c == '\'') {
      r += "''";
      continue;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < testo.size() &&
        static_cast<unsigned char>(testo[i + 1]) == 0x80) {
      unsigned char t = static_cast<unsigned char>(testo[i + 2]);
      if (t >= 0x98 && t <= 0x9B) {
        std::string_view q = testo.substr(i, 3);
        r += q;
        r += q;
        i += 2;
        continue;
      }
    }
    r += c;
  }
  return r;
}

std::string cita_letterale(std::string_view testo, Interprete interprete) {
  std::string r = "'";
  if (interprete == Interprete::PowerShell) {
    r += raddoppia_apici(testo);
    r += '\'';
    return r;
  }
  for (char c : testo) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  r += "'";
  return r;
}

ComandoConsole::Argomento ComandoConsole::parola(std::string_view valore) {
  return {parola_semplice(valore) ? Argomento::Tipo::Parola : Argomento::Tipo::Testo,
          std::string(valore)};
}

ComandoConsole::Argomento ComandoConsole::testo(std::string_view valore) {
  return {Argomento::Tipo::Testo, std::string(valore)};
}

ComandoConsole::Argomento ComandoConsole::percorso(const std::filesystem::path& valore) {
  return {Argomento::Tipo::Testo, testo_percorso(valore)};
}

ComandoConsole::Argomento ComandoConsole::variabile(std::string_view nome) {
  if (!nome_variabile(nome)) throw std::invalid_argument("nome di variabile non valido");
  return {Argomento::Tipo::Variabile, std::string(nome)};
}

std::string ComandoConsole::arg(const Argomento& a) const {
  const bool ps = interprete_ == Interprete::PowerShell;
  switch (a.tipo) {
    case Argomento::Tipo::Parola:
      // A bare "--" is PowerShell's own end of parameters: swallowed when the program is a
      // script shim (as an npm-installed claude is), so it goes quoted.
      if (ps && a.valore == "--") return "'--'";
      return a.valore;
    case Argomento::Tipo::Testo:
      return ps ? cita_letterale(argomento_per_powershell(a.valore), interprete_)
                : cita_letterale(a.valore, interprete_);
    case Argomento::Tipo::Variabile:
      return ps ? espressione_per_powershell(a.valore) : "\"$" + a.valore + "\"";
  }
  return {};
}

ComandoConsole& ComandoConsole::leggi_file(std::string_view variabile,
                                           const std::filesystem::path& file) {
  if (!nome_variabile(variabile)) throw std::invalid_argument("nome di variabile non valido");
  std::string v(variabile);
  std::string f = cita_letterale(testo_percorso(file), interprete_);
  if (interprete_ == Interprete::PowerShell) {
    passi_.push_back("$" + v + " = Get-Content -Raw -Encoding UTF8 -LiteralPath " + f);
  } else {
    // The dot keeps the file's trailing line breaks, which $(…) would strip.
    passi_.push_back(v + "=$(cat -- " + f + "; printf .); " + v + "=${" + v + "%.}");
  }
  return *this;
}

ComandoConsole& ComandoConsole::esegui(const std::filesystem::path& programma,
                                       const std::vector<Argomento>& argomenti) {
  std::string s = interprete_ == Interprete::PowerShell ? "& " : "";
  std::filesystem::path p = programma;
  // sh would look a bare name up in PATH after the move into the folder, where an empty or
  // relative entry names that folder: it goes as the path found here. (PowerShell never runs
  // a bare name from the current folder, and finds script shims that this search does not.)
  if (interprete_ == Interprete::Sh && !p.has_parent_path()) {
    if (auto trovato = trova_programma(p)) p = *trovato;
  }
  s += cita_letterale(testo_percorso(p), interprete_);
  for (const auto& a : argomenti) {
    s += ' ';
    s += arg(a);
  }
  passi_.push_back(std::move(s));
  return *this;
}

std::string ComandoConsole::testo() const {
  std::string s;
  for (std::size_t i = 0; i < passi_.size(); ++i) {
    if (i > 0) s += "; ";
    s += passi_[i];
  }
  return s;
}

std::string script_console(const std::filesystem::path& cartella, std::string_view comando,
                           Interprete interprete) {
  std::string c = cita_letterale(testo_percorso(cartella), interprete);
  if (interprete == Interprete::PowerShell)
    return "Set-Location -LiteralPath " + c + "; " + std::string(comando);
  std::string s = "cd -- " + c;
  if (!comando.empty()) s += " && {\n" + std::string(comando) + "\n}";
  // Keep the console open once the command is done, as -NoExit does.
  s += "; exec \"${SHELL:-sh}\"";
  return s;
}

}  // namespace velarco::piattaforma
