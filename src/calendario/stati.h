// The book-states sender: delivers the state files Claude writes and keeps the book list fresh.
#pragma once

#include "archivio/guscio.h"

namespace velarco {

// The thread's body; returns only when the context's clock is stopped (tests).
void consegna_stati_libri(Contesto& app);

}  // namespace velarco
