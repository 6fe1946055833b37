// Windows tick source: the system's millisecond count since start-up, which
// wraps to 0 after 2^32 ms; callers only take differences.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "engine/time.h"

std::uint32_t time_ticks() {
  return static_cast<std::uint32_t>(GetTickCount());
}
