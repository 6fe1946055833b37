#include "engine/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(time, ticks_are_milliseconds_since_local_midnight) {
  EXPECT_EQ(time_ticks_per_second(), 1000u);
  // Retry when a second boundary falls between the readings, or lies within
  // a few milliseconds of the tick: the seconds come from time(), which may
  // run on the kernel's coarse clock and lag the precise one by a tick.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::int32_t s = time_seconds(), m = time_minutes(), h = time_hours();
    const std::uint32_t t = time_ticks();
    if (time_seconds() != s || t % 1000 < 20 || t % 1000 > 980) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      continue;
    }
    EXPECT_EQ(t / 1000, static_cast<std::uint32_t>(h * 3600 + m * 60 + s));
    EXPECT_LT(t, 86400000u);
    EXPECT_GE(h, 0);
    EXPECT_LE(h, 23);
    EXPECT_LE(m, 59);
    EXPECT_LE(s, 60);
    return;
  }
  FAIL() << "the clock kept crossing second boundaries";
}

// Elapsed ticks: forward across the counter's wrap (Windows' tick count after
// 49.7 days), none when the clock went back (local midnight on Linux, a
// clock set back an hour).
TEST(time, elapsed_ticks_count_forward_only) {
  struct tick_case {
    std::uint32_t earlier, now, elapsed;
  };
  constexpr tick_case cases[] = {
      {1000, 1020, 20},
      {5, 5, 0},
      {0xFFFFFFF0u, 0x10u, 0x20u},                 // the counter wrapped
      {86399990u, 5u, 0},                          // midnight on Linux
      {36000000u, 36000000u - 3600000u + 16u, 0},  // one hour back
      {0, 0x7FFFFFFFu, 0x7FFFFFFFu},               // the longest forward step
      {0, 0x80000000u, 0},
  };
  for (const tick_case& c : cases)
    EXPECT_EQ(time_ticks_elapsed(c.earlier, c.now), c.elapsed) << c.earlier << " -> " << c.now;
  static_assert(time_ticks_elapsed(10, 5) == 0);
}
