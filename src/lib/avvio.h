// Start-up without the GUI: the steps of the setup step that need no window, the queue's
// resume, the four threads, and the page bridge's message format. The wx shell calls these;
// tests call them with a recording shell.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "archivio/app.h"
#include "archivio/guscio.h"

namespace velarco {

inline constexpr std::string_view NOME_PROGRAMMA = "Velarco";
inline constexpr std::string_view ARGOMENTO_NASCOSTO = "--nascosto";

// True when one of the arguments (without the program name) is exactly "--nascosto".
bool avvio_nascosto(const std::vector<std::string>& argomenti);

// Test mode: VELARCO_DATI set (any valid text). No single-instance guard, no start-at-login.
bool modo_prova();

// The Desktop file the key is imported from: App/"token velarco-mail.txt" on the Desktop,
// relative to the working folder when the system has no Desktop.
std::filesystem::path file_chiave_scrivania();

// When no key is stored: stores the trimmed text of the Desktop file, when it has one.
// Every failure is silent and the file stays where it is.
void importa_chiave();

// Outside test mode, turns start-at-login on when the setting says so; never turns it off.
void registra_avvio_automatico();

// Sends the e-mails left in the queue to the job worker, in queue order, after one line
// in the activity log. An empty queue does nothing.
void riprendi_coda(Contesto& app);

// Starts the job worker (with the channel's receiving end), the mail poller, the calendar
// and the book-states sender, each with its own copy of `app`. Nobody waits for them:
// `app` must live as long as the process. A thread that cannot start throws.
void avvia_thread(const Contesto& app, RicevitoreLavori ricevitore);

// ---- Page bridge ----------------------------------------------------------------------
// The page posts {"id": n, "comando": "...", "argomenti": {...}} as a JSON text; the shell
// answers by running a script that settles the call's promise.

struct ChiamataPagina {
  std::int64_t id = 0;
  std::string comando;
  nlohmann::json argomenti = nlohmann::json::object();
};

// A call, or why the message is not one. `id` is kept when readable, so the error can
// still reach the caller; it is 0 when the message has none.
struct ChiamataErrata {
  std::int64_t id = 0;
  std::string errore;
};
std::expected<ChiamataPagina, ChiamataErrata> leggi_chiamata(std::string_view messaggio);

// The script that settles call `id` with the reply or the error text.
std::string script_risposta(std::int64_t id, const std::expected<nlohmann::json, std::string>& r);
// The script that hands the event `nome` (payload null) to the page's listeners.
std::string script_evento(std::string_view nome);
// The script injected at document start: the global invoke(command, args) and
// listen(event, callback), over the message handler `gestore`.
std::string script_ponte(std::string_view gestore);

// The page's content-security policy, with the base64 SHA-256 of its script.
std::string politica_contenuti(std::string_view hash_script);
// The page as served: its own "@CSP_HASH@" markers replaced by the hash, and the policy as a
// <meta http-equiv> tag, first thing in its head (so it holds even if the page had none).
std::string pagina_con_politica(std::string_view html, std::string_view hash_script);
// The MIME type a page asset is served with, from its name.
std::string tipo_mime(std::string_view nome);

}  // namespace velarco
