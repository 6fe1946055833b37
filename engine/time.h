// Millisecond ticks and the local time of day.
#pragma once

#include <cstdint>

// Current tick count in milliseconds; only differences are meaningful.
// Linux: milliseconds since local midnight (0 .. 86399999).
std::uint32_t time_ticks();
std::uint32_t time_ticks_per_second();  // 1000
std::int32_t time_seconds();            // local time, 0..60
std::int32_t time_minutes();            // local time, 0..59
std::int32_t time_hours();              // local time, 0..23

// Ticks from `earlier` to `now`, in wrapped unsigned arithmetic so that a
// wrap of the counter still counts forward. A difference that went backwards
// (the clock stepped back, or local midnight on Linux) counts as no time.
constexpr std::uint32_t time_ticks_elapsed(std::uint32_t earlier, std::uint32_t now) {
  const std::uint32_t d = now - earlier;
  return d > 0x7FFFFFFFu ? 0u : d;
}
