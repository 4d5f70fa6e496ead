#include "lavori/mail_testi.h"

#include <algorithm>
#include <array>
#include <utility>

#include "archivio/testo.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

namespace {

constexpr std::string_view ASSENTE = "—";
constexpr std::string_view SENZA_TESTO = "(testo non disponibile)";
constexpr std::size_t LIMITE_TESTO = 12000;
constexpr std::size_t LIMITE_NOTIFICA = 200;
// A one-line field (subject, sender, a joined list) keeps at most this many characters: far
// more than any real one, small beside the command line's limit.
constexpr std::size_t LIMITE_CAMPO = 500;

// The line breaks a reader may take for a new line: CR, LF, VT, FF, NEL, U+2028, U+2029.
// Gives the length in bytes of the one at `i`, or 0 (CR LF counts as one).
std::size_t a_capo(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\r') return s.substr(i).starts_with("\r\n") ? 2 : 1;
  if (c == '\n' || c == 0x0B || c == 0x0C) return 1;
  const std::string_view resto = s.substr(i);
  if (resto.starts_with("\xC2\x85")) return 2;
  if (resto.starts_with("\xE2\x80\xA8") || resto.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

// A field that stands inside one line of the prompt: no NUL (no command line can carry one)
// and every line break a blank, so that it can never begin a line of its own.
std::string una_riga(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\0') {
      ++i;
    } else if (std::size_t n = a_capo(s, i)) {
      r += ' ';
      i += n;
    } else {
      r += s[i++];
    }
  }
  return r;
}

// The e-mail's text between the data block's marker lines: NULs go, and a line of the text
// that, trimmed, equals a marker line gets "> " in front (as a quoted line in an e-mail), so
// that it can neither end the block early nor open a second one.
std::string testo_nel_blocco(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t fine = i;
    std::size_t n = 0;
    while (fine < s.size() && (n = a_capo(s, fine)) == 0) ++fine;
    std::string riga;
    for (char c : s.substr(i, fine - i))
      if (c != '\0') riga += c;
    const std::string rifilata = rifila(riga);
    if (rifilata == MARCA_INIZIO_TESTO || rifilata == MARCA_FINE_TESTO) r += "> ";
    r += riga;
    if (fine >= s.size()) break;
    r.append(s.substr(fine, n));
    i = fine + n;
  }
  return r;
}

std::string campo(const std::optional<std::string>& valore, std::size_t limite) {
  if (!valore || valore->empty()) return std::string(ASSENTE);
  std::string r = accorcia(una_riga(*valore), limite);
  return r.empty() ? std::string(ASSENTE) : r;
}

std::string elenco(const std::vector<std::string>& voci, std::size_t limite) {
  if (voci.empty()) return std::string(ASSENTE);
  std::string r;
  for (const auto& v : voci) {
    if (!r.empty()) r += ", ";
    r += v;
    // Enough for the cut below, however many items follow.
    if (r.size() > 4 * limite + 4) break;
  }
  return accorcia(una_riga(r), limite);
}

// One fill in a single scan: a value put in is never searched again.
std::string riempi(std::string_view modello,
                   const std::array<std::pair<std::string_view, std::string>, 11>& valori) {
  std::string r;
  r.reserve(modello.size() + valori[10].second.size());
  std::size_t da = 0;
  while (da < modello.size()) {
    std::size_t graffa = modello.find('{', da);
    if (graffa == std::string_view::npos) break;
    r.append(modello, da, graffa - da);
    da = graffa;
    const auto trovato = std::ranges::find_if(
        valori, [&](const auto& v) { return modello.substr(graffa).starts_with(v.first); });
    if (trovato == valori.end()) {
      r += '{';
      da += 1;
    } else {
      r += trovato->second;
      da += trovato->first.size();
    }
  }
  r.append(modello.substr(std::min(da, modello.size())));
  return r;
}

}  // namespace

std::size_t unita_riga_comando(std::string_view argomento) {
  const std::string citato = piattaforma::cita_argomento_windows(argomento);
  std::size_t unita = 0;
  for (unsigned char c : citato) {
    // One unit per code point (each lead byte), two for those beyond the BMP (4-byte leads).
    if ((c & 0xC0) != 0x80) ++unita;
    if (c >= 0xF0) ++unita;
  }
  return unita;
}

std::string riempi_prompt_mail(std::string_view modello, const Mail& mail, std::string_view browser,
                               std::string_view esito) {
  const std::string testo =
      testo_nel_blocco(mail.testo ? std::string_view(*mail.testo) : SENZA_TESTO);
  auto prompt = [&](std::size_t limite_campo, std::size_t limite_testo) {
    const std::array<std::pair<std::string_view, std::string>, 11> valori = {{
        {"{browser}", accorcia(una_riga(browser), limite_campo)},
        {"{id}", std::to_string(mail.id)},
        {"{tipo}", accorcia(una_riga(mail.tipo), limite_campo)},
        {"{account}", campo(mail.account, limite_campo)},
        {"{mittente}", campo(mail.mittente, limite_campo)},
        {"{oggetto}", campo(mail.oggetto, limite_campo)},
        {"{libri}", elenco(mail.libri, limite_campo)},
        {"{asin}", elenco(mail.asin, limite_campo)},
        {"{pri}", elenco(mail.pri, limite_campo)},
        {"{esito}", std::string(esito)},
        {"{testo}", accorcia(testo, limite_testo)},
    }};
    return riempi(modello, valori);
  };
  auto entra = [](const std::string& p) { return unita_riga_comando(p) <= LIMITE_PROMPT_UTF16; };

  std::string r = prompt(LIMITE_CAMPO, LIMITE_TESTO);
  if (entra(r)) return r;
  // Too long for a command line: the text gives way first, then the one-line fields. Each
  // search keeps the longest cut that fits (the prompt only grows with its limit).
  auto piu_lungo = [&](std::size_t massimo, auto&& con_limite) {
    std::size_t basso = 0, alto = massimo;
    while (basso < alto) {
      const std::size_t medio = basso + (alto - basso + 1) / 2;
      if (entra(con_limite(medio))) {
        basso = medio;
      } else {
        alto = medio - 1;
      }
    }
    return basso;
  };
  if (entra(prompt(LIMITE_CAMPO, 0))) {
    return prompt(LIMITE_CAMPO,
                  piu_lungo(LIMITE_TESTO, [&](std::size_t n) { return prompt(LIMITE_CAMPO, n); }));
  }
  // Still too long with no text at all (a template that repeats the fields many times, or a
  // huge override): the fields shrink too; what remains is the template's own length.
  return prompt(piu_lungo(LIMITE_CAMPO, [&](std::size_t n) { return prompt(n, 0); }), 0);
}

std::string corpo_notifica_gestita(const Mail& mail, std::string_view nota) {
  return accorcia(mail.account.value_or("") + " · " + std::string(nota), LIMITE_NOTIFICA);
}

std::string corpo_notifica_da_ruvello(std::string_view nota) {
  return accorcia(std::string(nota) + "\nApri Velarco → In attesa di te.", LIMITE_NOTIFICA);
}

}  // namespace velarco
