// Per-user data protection: a random 32-byte key of this user, kept in the Secret Service,
// seals the data with libsodium's secretbox (nonce followed by the sealed bytes). Without a
// reachable, unlocked Secret Service both directions fail: nothing is ever kept in the clear,
// and no unlock prompt is ever shown.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

namespace {

constexpr std::size_t MISURA_CHIAVE = crypto_secretbox_KEYBYTES;
static_assert(MISURA_CHIAVE == 32);

const SecretSchema* schema_chiave() {
  static const SecretSchema schema = {"com.ferrodin.Velarco.ChiaveFileProtetti",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"programma", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"uso", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// One caller at a time: the key is made at most once even when two threads protect together.
std::mutex blocco_chiave;
std::once_flag sodium_pronto;

void prepara_sodium() {
  std::call_once(sodium_pronto, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  });
}

// The key bytes, wiped when they go.
struct Chiave {
  unsigned char byte[MISURA_CHIAVE];
  Chiave() { sodium_memzero(byte, sizeof byte); }
  ~Chiave() { sodium_memzero(byte, sizeof byte); }
  Chiave(const Chiave&) = delete;
  Chiave& operator=(const Chiave&) = delete;
};

struct LiberaErrore {
  void operator()(GError* e) const { g_error_free(e); }
};
struct LiberaOggetto {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct LiberaValore {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct LiberaTabella {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct LiberaLista {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using Errore = std::unique_ptr<GError, LiberaErrore>;

// The texts reach the publisher's Italian window (the key form): each says what is missing.
// GLib's own message, in English, is kept only for a failure that has no plainer cause.
std::string testo_errore_servizio(const char* cosa, GError* e) {
  std::string testo =
      std::string("il servizio dei portachiavi (Secret Service) non risponde ") + cosa;
  if (e && e->message) testo += std::string(" (") + e->message + ")";
  return testo;
}

// Connecting fails for want of a bus or of a service on it, else for some other reason.
std::string testo_errore_connessione(GError* e) {
  if (e && e->domain == G_IO_ERROR) {
    return "manca la sessione D-Bus dell'utente, in cui il servizio dei portachiavi (Secret "
           "Service) risponde";
  }
  if (e && e->domain == G_DBUS_ERROR &&
      (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || e->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
       e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND)) {
    return "manca il servizio dei portachiavi (Secret Service) nella sessione: avvia un "
           "portachiavi, ad esempio gnome-keyring";
  }
  return testo_errore_servizio("alla connessione", e);
}

std::unique_ptr<GHashTable, LiberaTabella> attributi() {
  std::unique_ptr<GHashTable, LiberaTabella> t(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(t.get(), const_cast<char*>("programma"), const_cast<char*>("velarco"));
  g_hash_table_insert(t.get(), const_cast<char*>("uso"), const_cast<char*>("file-protetti"));
  return t;
}

std::expected<SecretService*, std::string> servizio() {
  GError* e = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e);
  Errore errore(e);
  if (!s) return std::unexpected(testo_errore_connessione(e));
  return s;
}

// Decodes the stored text form of the key; false when it is not 32 bytes of base64.
bool decodifica(const char* testo, std::size_t lunghezza, Chiave& chiave) {
  std::size_t scritti = 0;
  if (sodium_base642bin(chiave.byte, sizeof chiave.byte, testo, lunghezza, nullptr, &scritti,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  return scritti == sizeof chiave.byte;
}

enum class Trovata { Si, No };

// The key out of a stored value; damaged when it is not 32 bytes of base64.
std::expected<Trovata, std::string> da_valore(SecretValue* valore, Chiave& chiave) {
  gsize lunghezza = 0;
  const gchar* testo = secret_value_get(valore, &lunghezza);
  if (!decodifica(testo, lunghezza, chiave)) {
    return std::unexpected(
        std::string("la chiave dei file protetti nel servizio dei portachiavi (Secret Service) è "
                    "danneggiata"));
  }
  return Trovata::Si;
}

// The usual road: one search and one read over the bus, with no object per item (each would
// cost the bus a round of calls and signal matches, and the book-states sender asks every 20 s).
// No when no unlocked item holds the key; cerca() then tells a locked keyring from no key.
std::expected<Trovata, std::string> leggi_sbloccata(SecretService* s, Chiave& chiave) {
  GError* e = nullptr;
  auto attr = attributi();
  std::unique_ptr<SecretValue, LiberaValore> valore(
      secret_service_lookup_sync(s, schema_chiave(), attr.get(), nullptr, &e));
  Errore errore(e);
  if (e) return std::unexpected(testo_errore_servizio("alla ricerca della chiave", e));
  if (!valore) return Trovata::No;
  return da_valore(valore.get(), chiave);
}

// Looks the key up without ever unlocking anything (no prompt).
std::expected<Trovata, std::string> cerca(SecretService* s, Chiave& chiave) {
  GError* e = nullptr;
  auto attr = attributi();
  std::unique_ptr<GList, LiberaLista> elementi(secret_service_search_sync(
      s, schema_chiave(), attr.get(), SECRET_SEARCH_LOAD_SECRETS, nullptr, &e));
  Errore errore(e);
  if (e) return std::unexpected(testo_errore_servizio("alla ricerca della chiave", e));
  bool bloccata = false;
  for (GList* l = elementi.get(); l; l = l->next) {
    auto* elemento = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(elemento)) {
      bloccata = true;
      continue;
    }
    std::unique_ptr<SecretValue, LiberaValore> valore(secret_item_get_secret(elemento));
    if (!valore) continue;
    return da_valore(valore.get(), chiave);
  }
  if (bloccata)
    return std::unexpected(
        std::string("il portachiavi che tiene la chiave dei file protetti è bloccato: sbloccalo"));
  return Trovata::No;
}

// Makes a new key and stores it in the default collection, which must exist and be unlocked.
std::expected<void, std::string> crea(SecretService* s) {
  GError* e = nullptr;
  std::unique_ptr<SecretCollection, LiberaOggetto> raccolta(secret_collection_for_alias_sync(
      s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e));
  Errore errore(e);
  if (e)
    return std::unexpected(testo_errore_servizio("all'apertura del portachiavi predefinito", e));
  if (!raccolta) {
    return std::unexpected(std::string(
        "manca un portachiavi predefinito nel servizio dei portachiavi (Secret Service): creane "
        "uno, ad esempio «Login», e sbloccalo"));
  }
  if (secret_collection_get_locked(raccolta.get())) {
    return std::unexpected(std::string("il portachiavi predefinito è bloccato: sbloccalo"));
  }

  Chiave nuova;
  randombytes_buf(nuova.byte, sizeof nuova.byte);
  const std::size_t misura =
      sodium_base64_ENCODED_LEN(MISURA_CHIAVE, sodium_base64_VARIANT_ORIGINAL);
  std::unique_ptr<char[]> testo(new char[misura]);
  sodium_bin2base64(testo.get(), misura, nuova.byte, sizeof nuova.byte,
                    sodium_base64_VARIANT_ORIGINAL);
  std::unique_ptr<SecretValue, LiberaValore> valore(
      secret_value_new(testo.get(), -1, "text/plain"));
  sodium_memzero(testo.get(), misura);

  auto attr = attributi();
  std::unique_ptr<SecretItem, LiberaOggetto> elemento(secret_item_create_sync(
      raccolta.get(), schema_chiave(), attr.get(), "Velarco: chiave dei file protetti",
      valore.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &e));
  errore.reset(e);
  if (!elemento) return std::unexpected(testo_errore_servizio("al salvataggio della chiave", e));
  return {};
}

// The key of this user; made on first use only when `crea_se_manca`.
// Held while a first key is made, so that two processes of this user meeting an empty
// keyring at once do not each store a key of their own (the later would replace the other's
// and leave what it sealed unreadable). Best effort: without a usable lock file, go on.
class BloccoCreazione {
 public:
  BloccoCreazione() {
    std::string file;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
      file = std::string(runtime) + "/velarco-portachiavi.lock";
    } else {
      file = "/tmp/velarco-portachiavi-" + std::to_string(::getuid()) + ".lock";
    }
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_uid != ::getuid())) {
      ::close(fd_);
      fd_ = -1;
    }
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~BloccoCreazione() {
    if (fd_ >= 0) ::close(fd_);
  }
  BloccoCreazione(const BloccoCreazione&) = delete;
  BloccoCreazione& operator=(const BloccoCreazione&) = delete;

 private:
  int fd_ = -1;
};

// The key of this user; made on first use only when `crea_se_manca`.
std::expected<void, std::string> ottieni_chiave(Chiave& chiave, bool crea_se_manca) {
  auto s = servizio();
  if (!s) return std::unexpected(s.error());
  std::unique_ptr<SecretService, LiberaOggetto> tieni(*s);
  auto trovata = leggi_sbloccata(*s, chiave);
  if (!trovata) return std::unexpected(trovata.error());
  if (*trovata == Trovata::Si) return {};
  trovata = cerca(*s, chiave);
  if (!trovata) return std::unexpected(trovata.error());
  if (*trovata == Trovata::Si) return {};
  if (!crea_se_manca) {
    return std::unexpected(std::string(
        "manca la chiave dei file protetti nel servizio dei portachiavi (Secret Service)"));
  }
  BloccoCreazione blocco;
  trovata = cerca(*s, chiave);  // another process may have made it meanwhile
  if (!trovata) return std::unexpected(trovata.error());
  if (*trovata == Trovata::Si) return {};
  if (auto fatto = crea(*s); !fatto) return fatto;
  // Read back what is stored, so that every caller seals with the same key.
  trovata = cerca(*s, chiave);
  if (!trovata) return std::unexpected(trovata.error());
  if (*trovata == Trovata::No) {
    return std::unexpected(std::string("la chiave dei file protetti non si salva nel portachiavi"));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> proteggi(std::string_view dati) {
  prepara_sodium();
  Chiave chiave;
  {
    std::lock_guard blocco(blocco_chiave);
    if (auto ok = ottieni_chiave(chiave, true); !ok) return std::unexpected(ok.error());
  }
  std::string uscita(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + dati.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(uscita.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(dati.data()), dati.size(), nonce,
                        chiave.byte);
  return uscita;
}

std::expected<std::string, std::string> sproteggi(std::string_view protetti) {
  prepara_sodium();
  constexpr std::size_t minimo = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  if (protetti.size() < minimo) {
    return std::unexpected(std::string("i dati non sono dati protetti (troppo corti)"));
  }
  Chiave chiave;
  {
    std::lock_guard blocco(blocco_chiave);
    if (auto ok = ottieni_chiave(chiave, false); !ok) return std::unexpected(ok.error());
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(protetti.data());
  std::string uscita(protetti.size() - minimo, '\0');
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(uscita.data()), nonce + crypto_secretbox_NONCEBYTES,
          protetti.size() - crypto_secretbox_NONCEBYTES, nonce, chiave.byte) != 0) {
    return std::unexpected(
        std::string("i dati non sono protetti per questo utente, o sono stati alterati"));
  }
  return uscita;
}

}  // namespace velarco::piattaforma
