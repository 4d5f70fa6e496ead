#include "lib/guscio/applicazione.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main() {
#if defined(__GLIBC__)
  // glibc gives every thread that allocates an arena of its own. These few threads allocate
  // little and seldom at once: one arena spares about 0.4 MiB of a program at rest.
  mallopt(M_ARENA_MAX, 1);
#endif
  return velarco::avvia_app();
}
