// Inside the audio layer: the channel table and mixer of bass.cpp, and what
// each output gives it. One output is built per platform:
//   output_win32.cpp  winmm's waveOut, a mixer thread, libopenmpt linked in;
//   output_linux.cpp  ALSA's default device, a mixer thread, libopenmpt and
//                     libasound opened at run time;
//   output_web.cpp    the browser's WebAudio, no thread (the browser pulls
//                     the mixed blocks), libopenmpt in a wasm module of its own.
// The memory output (tests) runs on the mixer thread of the first two.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/audio/bass.h"
#include "engine/audio/libraries.h"

#ifdef _WIN32
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <mutex>
#endif

namespace audio {

// The lock that guards what the mixer thread shares with the main thread.
#if defined(_WIN32)
struct audio_lock {
  CRITICAL_SECTION cs;
  audio_lock() { InitializeCriticalSection(&cs); }
  ~audio_lock() { DeleteCriticalSection(&cs); }
  audio_lock(const audio_lock&) = delete;
  audio_lock& operator=(const audio_lock&) = delete;
  void lock() { EnterCriticalSection(&cs); }
  void unlock() { LeaveCriticalSection(&cs); }
};
#elif defined(__EMSCRIPTEN__)
struct audio_lock {  // one thread: nothing to guard
  void lock() {}
  void unlock() {}
};
#else
using audio_lock = std::mutex;
#endif

struct lock_guard {
  explicit lock_guard(audio_lock& l) : l_(l) { l_.lock(); }
  ~lock_guard() { l_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  audio_lock& l_;
};

enum class play_state { stopped, playing, paused };

struct slide {
  bool active = false;
  float from = 0.0f;
  float to = 0.0f;
  std::uint32_t total = 0;  // frames
  std::uint32_t done = 0;

  float at(std::uint32_t offset) const {
    if (total == 0) return to;
    const std::uint32_t pos = std::min(total, done + offset);
    return from + (to - from) * (static_cast<float>(pos) / static_cast<float>(total));
  }
};

struct channel {
  DWORD handle = 0;  // 0: free slot
  openmpt_module* mod = nullptr;
  DWORD flags = 0;
  play_state state = play_state::stopped;
  float volume = 1.0f;  // 0..1
  float pan = 0.0f;     // -1 (left) .. 1 (right)
  slide vol;
  slide bal;
  bool stop_after_slide = false;
};

constexpr int MAX_CHANNELS = 16;
// A device's output: blocks of 25 ms, DEVICE_BLOCKS of them in `out`.
constexpr int DEVICE_BLOCKS = 4;

struct audio_state {
  audio_lock lock;
  // Main thread only.
  bool started = false;
  bool memory_output = false;       // of the running output
  bool want_memory_output = false;  // for the next BASS_Init
  DWORD next_handle = 1;
  std::int32_t load_failures = 0;  // consecutive; limits the log lines
  std::atomic<bool> quit{false};
  // A device error met by the mixer (which then goes on silently); the main
  // thread logs it once.
  std::atomic<int> device_error{0};
  bool device_error_logged = false;
  // Fixed while started.
  DWORD freq = 44100;
  std::uint32_t block = 441;    // frames per mixed block
  float* mix = nullptr;         // block * 2
  float* decoded = nullptr;     // block * 2
  std::int16_t* out = nullptr;  // DEVICE_BLOCKS * block * 2 (device) or block * 2 (memory)
  // Shared with the mixer (under `lock`).
  channel channels[MAX_CHANNELS];
  std::int16_t* capture = nullptr;  // ring of AUDIO_MEMORY_FRAMES stereo frames
  std::uint32_t capture_start = 0;
  std::uint32_t capture_count = 0;
  std::uint64_t frames_mixed = 0;

  audio_state() = default;
  audio_state(const audio_state&) = delete;
  audio_state& operator=(const audio_state&) = delete;
  ~audio_state();
};

audio_state& state();

// ---- the mixer (bass.cpp)

// One block of every channel as 16-bit PCM into `out`, under the lock.
void mix_into(audio_state& s, std::int16_t* out);
#ifndef __EMSCRIPTEN__
// The memory output's loop on the mixer thread, paced like a device, until
// s.quit.
void memory_loop(audio_state& s);
#endif

// ---- each output (output_*.cpp)

// libopenmpt's entry points.
const openmpt_calls& mpt();
// Makes libopenmpt (and the device's library) ready; false, with one log
// line, when one is missing.
bool open_libraries(audio_state& s);
// Opens the device for s.freq Hz 16-bit stereo, s.block frames a block,
// with s.out allocated; false when there is none.
bool open_device(audio_state& s);
void close_device(audio_state& s);
// Starts and stops the mixing (the mixer thread, where there is one).
bool start_mixer(audio_state& s);
void stop_mixer(audio_state& s);
const char* device_error_text(int err);

}  // namespace audio
