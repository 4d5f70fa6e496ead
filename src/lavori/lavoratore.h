// The job worker: the one thread that runs the long jobs, strictly one at a time in the
// order they were sent.
#pragma once

#include <functional>

#include "archivio/app.h"
#include "archivio/guscio.h"

namespace velarco {

// Takes each message in turn and runs its job to the end. Returns once every sending end
// is gone and nothing is left in the channel.
void esegui_lavori(Contesto& app, RicevitoreLavori ricevitore);

// One message's job (exposed for tests).
void esegui_lavoro(Contesto& app, const Lavoro& lavoro);

// The worker's loop with another runner of the jobs (tests).
using EsecutoreLavori = std::function<void(Contesto&, const Lavoro&)>;
void esegui_lavori(Contesto& app, RicevitoreLavori ricevitore, const EsecutoreLavori& esegui);

// Runs one job. What outside data can raise inside it (a file, a reply or a text the JSON
// writer refuses, a file-system error, a size too large to allocate) ends that job only:
// an "errore" line, the running-job text cleared, the tray and window refreshed. Any other
// exception is a fault of the program itself and goes on up.
void esegui_al_riparo(Contesto& app, const Lavoro& lavoro, const std::function<void()>& corpo);

}  // namespace velarco
