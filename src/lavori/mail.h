// The e-mail job: one queued Amazon e-mail handed to Claude, its outcome reported to the
// mail server, and the resume of an e-mail that a restart interrupted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "archivio/guscio.h"

namespace velarco {

// Runs on the job worker; returns when the Claude run has ended (which can take hours).
void gestisci_mail(Contesto& app, std::int64_t id);

struct EsitoMail {
  std::string stato;  // "gestita" or "da_ruvello"
  std::string nota;   // trimmed, at most 300 characters and "…"
  bool operator==(const EsitoMail&) const = default;
};
// An e-mail's outcome file, or none when it is missing or not a valid outcome.
std::optional<EsitoMail> leggi_esito_mail(const std::filesystem::path& file);

// Reports an e-mail's state to the server; the reply and any failure are dropped.
void segnala_stato_mail(const std::string& chiave, std::int64_t id, const std::string& stato,
                        const std::optional<std::string>& nota);
// "gestita" without a note; owns its arguments, so it can be a short thread's body.
void segnala_gestita(std::string chiave, std::int64_t id);

}  // namespace velarco
