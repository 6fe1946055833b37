// Frame deadlines of "pace 1".
#include "engine/frame_pace.h"

#include "engine/debug_log.h"
#include "engine/main_loop.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__EMSCRIPTEN__)
#include <emscripten.h>
#else
#include <ctime>
#endif

namespace {

struct pace_state {
  std::int32_t active = 0;
  std::uint64_t period_us = 0;
  std::uint64_t next_us = 0;  // the next frame's deadline; 0: the first frame is due
};
pace_state pace;

}  // namespace

std::uint64_t pace_clock_us() {
#if defined(_WIN32)
  static LARGE_INTEGER frequency{};
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const std::uint64_t f = static_cast<std::uint64_t>(frequency.QuadPart);
  const std::uint64_t c = static_cast<std::uint64_t>(now.QuadPart);
  return c / f * 1000000u + c % f * 1000000u / f;
#elif defined(__EMSCRIPTEN__)
  return static_cast<std::uint64_t>(emscripten_get_now() * 1000.0);
#else
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
#endif
}

void pace_start(std::uint32_t refresh_mhz, const char* source) {
  pace = pace_state{};
  if (get_option(OPTION_PACE) != 1) return;
  if (refresh_mhz < 10000 || refresh_mhz > 1000000) {
    refresh_mhz = PACE_DEFAULT_MHZ;
    source = "rate unknown";
  }
  pace.active = 1;
  pace.period_us = (1000000000ull + refresh_mhz / 2) / refresh_mhz;
  // (The log knows only %d and %s: the thousandths are three digits of their own.)
  const std::int32_t part = static_cast<std::int32_t>(refresh_mhz % 1000);
  const char digits[4] = {static_cast<char>('0' + part / 100),
                          static_cast<char>('0' + part / 10 % 10),
                          static_cast<char>('0' + part % 10), '\0'};
  dprint("device: frames paced at %d.%s Hz (%s)\n", static_cast<std::int32_t>(refresh_mhz / 1000),
         digits, source);
}

void pace_stop() {
  pace = pace_state{};
}

std::int32_t pace_active() {
  return pace.active;
}

std::uint64_t pace_period_us() {
  return pace.period_us;
}

bool pace_due(std::uint64_t now) {
  return pace.active == 0 || now >= pace.next_us;
}

void pace_drawn(std::uint64_t now) {
  if (pace.active == 0) return;
  // Deadlines keep their cadence; a frame that came a whole period late
  // starts it anew from its own time.
  pace.next_us += pace.period_us;
  if (pace.next_us <= now) pace.next_us = now + pace.period_us;
}

std::uint64_t pace_wait_us(std::uint64_t now) {
  if (pace.active == 0 || now >= pace.next_us) return 0;
  return pace.next_us - now;
}
