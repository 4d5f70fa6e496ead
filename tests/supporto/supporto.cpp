#include "supporto/supporto.h"

#include <fstream>
#include <random>
#include <sstream>

#include "piattaforma/piattaforma.h"

namespace velarco::prova {

namespace fs = std::filesystem;

CartellaTemporanea::CartellaTemporanea() {
  std::random_device caso;
  std::mt19937_64 gen(caso());
  for (;;) {
    std::ostringstream nome;
    nome << "velarco-prova-" << std::hex << gen();
    fs::path p = fs::temp_directory_path() / nome.str();
    if (fs::create_directory(p)) {
      percorso_ = p;
      return;
    }
  }
}

CartellaTemporanea::~CartellaTemporanea() {
  std::error_code ec;
  fs::permissions(percorso_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(percorso_, ec);
}

VariabileTemporanea::VariabileTemporanea(const char* nome, const std::optional<std::string>& valore)
    : nome_(nome), prima_(piattaforma::variabile(nome)) {
  piattaforma::imposta_variabile(nome, valore);
}

VariabileTemporanea::~VariabileTemporanea() { piattaforma::imposta_variabile(nome_.c_str(), prima_); }

ConDatiTemporanei::ConDatiTemporanei()
    : dati_(radice_.percorso() / "dati"),
      var_dati_("VELARCO_DATI", piattaforma::testo_percorso(dati_)) {}

std::string leggi(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void scrivi(const fs::path& p, const std::string& dati) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << dati;
}

bool pianta_collegamento(const fs::path& bersaglio, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(bersaglio, link, ec);
  return !ec;
}

std::string annidato(std::size_t livelli, const std::string& dentro) {
  return std::string(livelli, '[') + dentro + std::string(livelli, ']');
}

fs::path strumento(const std::string& nome) {
#ifdef _WIN32
  return fs::path(VELARCO_BIN_DIR) / (nome + ".exe");
#else
  return fs::path(VELARCO_BIN_DIR) / nome;
#endif
}

void GuscioFinto::mostra_notifica(const std::string& titolo, const std::string& corpo) {
  std::lock_guard b(blocco_);
  notifiche_.emplace_back(titolo, corpo);
}
bool GuscioFinto::imposta_tray(ImmagineTray immagine, const std::string& suggerimento) {
  std::lock_guard b(blocco_);
  if (!tray_presente) return false;
  tray_.push_back({immagine, suggerimento});
  return true;
}
void GuscioFinto::emetti_evento(const std::string& nome) {
  std::lock_guard b(blocco_);
  eventi_.push_back(nome);
}
void GuscioFinto::mostra_finestra() {
  std::lock_guard b(blocco_);
  ++finestre_;
}
std::vector<std::pair<std::string, std::string>> GuscioFinto::notifiche() const {
  std::lock_guard b(blocco_);
  return notifiche_;
}
std::vector<GuscioFinto::Tray> GuscioFinto::tray() const {
  std::lock_guard b(blocco_);
  return tray_;
}
std::vector<std::string> GuscioFinto::eventi() const {
  std::lock_guard b(blocco_);
  return eventi_;
}
int GuscioFinto::finestre() const {
  std::lock_guard b(blocco_);
  return finestre_;
}

}  // namespace velarco::prova
