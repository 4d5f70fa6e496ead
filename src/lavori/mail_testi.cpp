#include "lavori/mail_testi.h"

#include <algorithm>
#include <array>
#include <utility>

#include "archivio/testo.h"

namespace velarco {

namespace {

constexpr std::string_view ASSENTE = "—";
constexpr std::string_view SENZA_TESTO = "(testo non disponibile)";
constexpr std::size_t LIMITE_TESTO = 12000;
constexpr std::size_t LIMITE_NOTIFICA = 200;

std::string o_trattino(const std::optional<std::string>& campo) {
  return campo && !campo->empty() ? *campo : std::string(ASSENTE);
}

std::string elenco(const std::vector<std::string>& voci) {
  if (voci.empty()) return std::string(ASSENTE);
  std::string r;
  for (const auto& v : voci) {
    if (!r.empty()) r += ", ";
    r += v;
  }
  return r;
}

}  // namespace

std::string riempi_prompt_mail(std::string_view modello, const Mail& mail, std::string_view browser,
                               std::string_view esito) {
  const std::array<std::pair<std::string_view, std::string>, 11> valori = {{
      {"{browser}", std::string(browser)},
      {"{id}", std::to_string(mail.id)},
      {"{tipo}", mail.tipo},
      {"{account}", o_trattino(mail.account)},
      {"{mittente}", o_trattino(mail.mittente)},
      {"{oggetto}", o_trattino(mail.oggetto)},
      {"{libri}", elenco(mail.libri)},
      {"{asin}", elenco(mail.asin)},
      {"{pri}", elenco(mail.pri)},
      {"{esito}", std::string(esito)},
      {"{testo}", accorcia(mail.testo.value_or(std::string(SENZA_TESTO)), LIMITE_TESTO)},
  }};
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

std::string corpo_notifica_gestita(const Mail& mail, std::string_view nota) {
  return accorcia(mail.account.value_or("") + " · " + std::string(nota), LIMITE_NOTIFICA);
}

std::string corpo_notifica_da_ruvello(std::string_view nota) {
  return accorcia(std::string(nota) + "\nApri Velarco → In attesa di te.", LIMITE_NOTIFICA);
}

}  // namespace velarco
