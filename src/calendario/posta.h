// The mail poller: long-polls the mail server, queues new e-mails, sends one job for each.
#pragma once

#include <chrono>

#include "archivio/guscio.h"
#include "posta/posta.h"

namespace velarco {

inline constexpr const char* TESTO_MANCA_CHIAVE =
    "Manca la chiave del server della posta (Impostazioni)";

// The thread's body; returns only when the context's clock is stopped (tests).
void sorveglia_posta(Contesto& app);
// The same loop with the long poll sent through `client` (tests give a short time-out).
void sorveglia_posta(Contesto& app, const ClientHttp& client);

// One pass of the loop; gives the pause that must follow it (none after a success).
std::chrono::milliseconds passo_posta(Contesto& app, const ClientHttp& client);

}  // namespace velarco
