// The calendar: the daily check, the Saturday session and the Sunday publication, each at
// most once per date.
#pragma once

#include "archivio/guscio.h"

namespace velarco {

// The thread's body; returns only when the context's clock is stopped (tests).
void segui_calendario(Contesto& app);

}  // namespace velarco
