// The audio layer's own controls, beside the player calls of bass.h.
#pragma once

#include <cstdint>

// Chooses the output of the next BASS_Init: true sends the mixed sound to a
// memory buffer instead of a device (paced in real time like a device, on
// the same mixer thread); false (the default) uses the platform's device.
void audio_use_memory_output(bool on);

// Memory output: copies up to `max_frames` captured stereo frames
// (interleaved 16-bit left, right) into `out` and removes them from the
// capture; returns the number copied. The capture holds the last
// AUDIO_MEMORY_FRAMES frames not yet taken (older ones are dropped).
std::uint32_t audio_memory_take(std::int16_t* out, std::uint32_t max_frames);
// Memory output: frames mixed since BASS_Init (taken or not).
std::uint64_t audio_memory_frames_mixed();

constexpr std::uint32_t AUDIO_MEMORY_FRAMES = 44100 * 20;

// For an output without a thread of its own (the browser's): mixes one more
// block ahead of the output's clock, so a caller that waits for the music
// (a fade) can wait without sleeping; false when nothing was mixed (the
// output has its own mixer thread, is not started, or is far enough ahead).
bool audio_mix_ahead();

// True while the music cannot start yet: the browser's module player is
// still on its way (it is fetched beside the page and joins when it
// arrives), or it failed to arrive (said once in the log). Always false
// where the player is linked or loaded at BASS_Init.
bool audio_player_waiting();
