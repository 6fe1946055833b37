// Tiny four-channel ProTracker modules for the audio tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One pattern of `rows` rows (1..64) at `speed` ticks per row and 125 BPM
// (20 ms per tick), so it lasts rows * speed * 20 ms. Channel 0 holds a
// looped square wave of amplitude `level` (0..127) from the first row on.
std::vector<std::uint8_t> make_module(int rows, int speed, int level = 100);
void write_module(const std::string& path, int rows, int speed, int level = 100);
