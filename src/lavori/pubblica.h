// The Sunday publication of the books approved in the Saturday session: one Claude run per
// account with books, through the local bridge.
#pragma once

#include <string>

#include "archivio/guscio.h"
#include "lavori/elenco_pubblica.h"

namespace velarco {

// Runs on the job worker for Lavoro::Pubblica; `sabato` is "%Y-%m-%d".
void pubblica_libri(Contesto& app, const std::string& sabato);

}  // namespace velarco
