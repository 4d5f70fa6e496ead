// The mail poller: long-polls the mail server, queues new e-mails, sends one job for each.
#pragma once

#include "archivio/guscio.h"

namespace velarco {

// The thread's body; returns only when the context's clock is stopped (tests).
void sorveglia_posta(Contesto& app);

}  // namespace velarco
