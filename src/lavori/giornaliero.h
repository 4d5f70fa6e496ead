// The daily check of sales and advertising: one Claude run per account, then the closing run.
#pragma once

#include "archivio/guscio.h"

namespace velarco {

// Runs on the job worker for Lavoro::Giornaliero.
void esegui_controllo_giornaliero(Contesto& app);

}  // namespace velarco
