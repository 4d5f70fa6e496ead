#include "archivio/chiavi.h"

#include <filesystem>

#include "archivio/stato.h"
#include "archivio/testo.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

namespace fs = std::filesystem;

namespace {

constexpr const char* FILE_CHIAVE = "token.dat";
constexpr const char* FILE_TOKEN = "claude.dat";
// Written first under these names, then renamed over the file: a planted link is replaced.
constexpr const char* NUOVA_CHIAVE = "token.nuovo";
constexpr const char* NUOVO_TOKEN = "claude.nuovo";

// A protected file turned back into trimmed, non-empty UTF-8 text, or none.
std::optional<std::string> leggi_protetto(const fs::path& file) {
  auto protetti = piattaforma::leggi_file(file);
  if (!protetti) return std::nullopt;
  auto chiaro = piattaforma::sproteggi(*protetti);
  if (!chiaro || !utf8_valido(*chiaro)) return std::nullopt;
  std::string testo = rifila(*chiaro);
  if (testo.empty()) return std::nullopt;
  return testo;
}

// Length of the UTF-8 sequence at `i` and its code point (the text is valid UTF-8).
std::size_t decodifica(std::string_view t, std::size_t i, char32_t& c) {
  auto b = static_cast<unsigned char>(t[i]);
  if (b < 0x80) {
    c = b;
    return 1;
  }
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n && i + k < t.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
  }
  return n;
}

fs::path file_token_scrivania() {
  fs::path relativo = fs::path("App") / piattaforma::percorso("token claude velarco.txt");
  auto scrivania = piattaforma::cartella_nota(piattaforma::CartellaNota::Scrivania);
  return scrivania ? *scrivania / relativo : relativo;
}

}  // namespace

std::optional<std::string> leggi_chiave() { return leggi_protetto(cartella_dati() / FILE_CHIAVE); }

std::expected<void, std::string> salva_chiave(std::string_view chiave) {
  const fs::path cartella = cartella_dati();
  if (auto creata = piattaforma::crea_cartelle(cartella); !creata) {
    return std::unexpected(creata.error());
  }
  if (!utf8_valido(chiave)) return std::unexpected(std::string("the key is not valid UTF-8 text"));
  auto protetta = piattaforma::proteggi(rifila(chiave));
  if (!protetta) return std::unexpected(protetta.error());
  return piattaforma::sostituisci_file(cartella / FILE_CHIAVE, cartella / NUOVA_CHIAVE, *protetta,
                                       true);
}

std::optional<std::string> cerca_token_claude(std::string_view testo) {
  std::size_t i = 0;
  while (i < testo.size()) {
    char32_t c = 0;
    std::size_t n = decodifica(testo, i, c);
    if (spazio_unicode(c)) {
      i += n;
      continue;
    }
    std::size_t inizio = i;
    while (i < testo.size()) {
      n = decodifica(testo, i, c);
      if (spazio_unicode(c)) break;
      i += n;
    }
    std::string_view parola = testo.substr(inizio, i - inizio);
    if (parola.starts_with(PREFISSO_TOKEN_CLAUDE)) return std::string(parola);
  }
  return std::nullopt;
}

std::optional<std::string> token_claude() {
  const fs::path cartella = cartella_dati();
  const fs::path copia = cartella / FILE_TOKEN;
  if (auto testo = piattaforma::leggi_file(file_token_scrivania()); testo && utf8_valido(*testo)) {
    if (auto token = cerca_token_claude(*testo)) {
      // The folder is not created here, and a failed write only costs the fallback copy.
      auto protetto = piattaforma::proteggi(*token);
      (void)piattaforma::sostituisci_file(copia, cartella / NUOVO_TOKEN,
                                          protetto ? *protetto : std::string(), true);
      return token;
    }
  }
  return leggi_protetto(copia);
}

}  // namespace velarco
