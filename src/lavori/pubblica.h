// The Sunday publication of the books approved in the Saturday session.
#pragma once

#include <string>

#include "archivio/guscio.h"

namespace velarco {

// Runs on the job worker for Lavoro::Pubblica; `sabato` is "%Y-%m-%d".
void pubblica_libri(Contesto& app, const std::string& sabato);

}  // namespace velarco
