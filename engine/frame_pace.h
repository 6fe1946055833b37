// Paced frames ("pace 1" in the option file): the main loop draws and
// presents at most once per display refresh, and the device waits on its
// input until the next frame is due instead of polling every millisecond.
// The device starts pacing once it knows the display's refresh rate; until
// then (and always without the option) every redraw pass draws as before.
// Animation is unaffected: it follows the elapsed ticks of the frames drawn.
#pragma once

#include <cstdint>

// The refresh rate taken when the display does not tell one, in mHz.
constexpr std::uint32_t PACE_DEFAULT_MHZ = 60000;

// A monotonic clock in microseconds, for the frame deadlines.
std::uint64_t pace_clock_us();

// Device start: with "pace 1" turns pacing on at refresh_mhz (millihertz;
// 0 or a rate outside 10..1000 Hz takes PACE_DEFAULT_MHZ) and logs the rate
// and where it came from ("device: frames paced at 60.000 Hz (XRandR)").
// Without the option it does nothing and logs nothing.
void pace_start(std::uint32_t refresh_mhz, const char* source);
// Device end: pacing off.
void pace_stop();
// Non-zero while pacing is on.
std::int32_t pace_active();
// The refresh period in microseconds (0 while pacing is off).
std::uint64_t pace_period_us();

// Main loop: whether a frame may be drawn at `now`.
bool pace_due(std::uint64_t now);
// Main loop: a frame was drawn at `now`; the next one is due one period
// after the last deadline (or after `now` when that lies behind).
void pace_drawn(std::uint64_t now);
// Devices: microseconds until the next frame is due (0: due now).
std::uint64_t pace_wait_us(std::uint64_t now);
