// The job worker: the one thread that runs the long jobs, strictly one at a time in the
// order they were sent.
#pragma once

#include "archivio/app.h"
#include "archivio/guscio.h"

namespace velarco {

// Takes each message in turn and runs its job to the end. Returns once every sending end
// is gone and nothing is left in the channel.
void esegui_lavori(Contesto& app, RicevitoreLavori ricevitore);

// One message's job (exposed for tests).
void esegui_lavoro(Contesto& app, const Lavoro& lavoro);

}  // namespace velarco
