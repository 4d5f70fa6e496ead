#include <cctype>
#include <string_view>

#include "piattaforma/http_interno.h"

namespace velarco::piattaforma::http {

namespace {

bool inizia_senza_maiuscole(std::string_view testo, std::string_view prefisso) {
  if (testo.size() < prefisso.size()) return false;
  for (std::size_t i = 0; i < prefisso.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(testo[i])) != prefisso[i]) return false;
  }
  return true;
}

std::optional<std::string> difetto_indirizzo(std::string_view url) {
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) return "the address holds a blank, a control or a non-ASCII byte";
  }
  std::string_view resto;
  if (inizia_senza_maiuscole(url, "http://")) {
    resto = url.substr(7);
  } else if (inizia_senza_maiuscole(url, "https://")) {
    resto = url.substr(8);
  } else {
    return "the address does not begin with http:// or https://";
  }
  std::string_view autorita = resto.substr(0, resto.find_first_of("/?#"));
  if (auto chiocciola = autorita.rfind('@'); chiocciola != std::string_view::npos) {
    autorita.remove_prefix(chiocciola + 1);
  }
  std::string_view host = autorita;
  std::string_view porta;
  if (autorita.starts_with('[')) {
    auto chiusa = autorita.find(']');
    if (chiusa == std::string_view::npos) return "unclosed IPv6 literal";
    host = autorita.substr(0, chiusa + 1);
    std::string_view dopo = autorita.substr(chiusa + 1);
    if (!dopo.empty()) {
      if (dopo[0] != ':') return "bad text after the IPv6 literal";
      porta = dopo.substr(1);
    }
    if (host.size() <= 2) return "empty host";
  } else if (auto due_punti = autorita.find(':'); due_punti != std::string_view::npos) {
    host = autorita.substr(0, due_punti);
    porta = autorita.substr(due_punti + 1);
  }
  if (host.empty()) return "empty host";
  if (autorita.size() != host.size()) {
    if (porta.empty() || porta.size() > 5) return "invalid port";
    unsigned valore = 0;
    for (char c : porta) {
      if (c < '0' || c > '9') return "invalid port";
      valore = valore * 10 + static_cast<unsigned>(c - '0');
    }
    if (valore == 0 || valore > 65535) return "invalid port";
  }
  return std::nullopt;
}

bool testo_intestazione_valido(std::string_view testo) {
  for (char c : testo) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> difetto_richiesta(const RichiestaHttp& richiesta) {
  if (auto difetto = difetto_indirizzo(richiesta.url)) return difetto;
  if (richiesta.metodo.empty()) return "empty method";
  for (char c : richiesta.metodo) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return "invalid method";
  }
  for (const auto& [nome, valore] : richiesta.intestazioni) {
    if (nome.empty() || nome.find_first_of(": \t") != std::string::npos ||
        !testo_intestazione_valido(nome)) {
      return "invalid header name";
    }
    if (!testo_intestazione_valido(valore)) return "invalid header value";
  }
  if (richiesta.agente && !testo_intestazione_valido(*richiesta.agente)) {
    return "invalid user agent";
  }
  return std::nullopt;
}

std::string host_di(std::string_view url) {
  auto inizio = url.find("://");
  std::string_view resto = inizio == std::string_view::npos ? url : url.substr(inizio + 3);
  resto = resto.substr(0, resto.find_first_of("/?#"));
  if (auto chiocciola = resto.rfind('@'); chiocciola != std::string_view::npos)
    resto = resto.substr(chiocciola + 1);
  if (resto.starts_with('[')) return std::string(resto.substr(1, resto.find(']') - 1));
  return std::string(resto.substr(0, resto.find(':')));
}

bool host_locale(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  std::string h;
  for (char c : host) h += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (h == "localhost" || h == "localhost." || h == "::1") return true;
  // 127.a.b.c, each part a decimal number up to 255.
  if (!h.starts_with("127.")) return false;
  int parti = 0;
  for (std::size_t i = 0; i <= h.size();) {
    std::size_t j = h.find('.', i);
    if (j == std::string::npos) j = h.size();
    std::string_view parte = std::string_view(h).substr(i, j - i);
    if (parte.empty() || parte.size() > 3) return false;
    int n = 0;
    for (char c : parte) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n > 255) return false;
    ++parti;
    i = j + 1;
  }
  return parti == 4;
}

}  // namespace velarco::piattaforma::http
