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
