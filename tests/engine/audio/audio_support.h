// Shared helpers of the audio tests: a started layer with memory output,
// ALSA's devices chosen by the test, bounded waits and the loudness of
// captured sound.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef SOLVANE_AUDIO_ALSA
#include <alsa/asoundlib.h>
#endif

#include "engine/audio/audio.h"
#include "engine/audio/bass.h"

struct memory_audio : testing::Test {
  void SetUp() override {
    audio_use_memory_output(true);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
  }
  void TearDown() override {
    BASS_Free();
    audio_use_memory_output(false);
  }
};

// ALSA's whole configuration for what follows in this process: a default
// device that takes sound and plays it nowhere, or one that cannot open.
constexpr const char* ALSA_NULL_DEVICE = "pcm.!default {\n  type null\n}\n";
constexpr const char* ALSA_NO_DEVICE = "pcm.!default {\n  type hw\n  card 99\n}\n";
inline void use_alsa_config(const char* text) {
  const std::string path = (std::filesystem::current_path() / "asound.conf").string();
  std::ofstream(path) << text;
  setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
#ifdef SOLVANE_AUDIO_ALSA
  snd_config_update_free_global();  // read afresh at the next open
#endif
}

// The messages of log.txt without their numbers.
inline std::vector<std::string> log_messages() {
  std::vector<std::string> out;
  std::ifstream f("log.txt");
  for (std::string line; std::getline(f, line);) out.push_back(line.substr(line.find(": ") + 2));
  return out;
}

// Polls `done` every 2 ms for at most `limit_ms`; true once it holds.
inline bool wait_until(const std::function<bool()>& done, int limit_ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until the mixer has produced `frames` more frames.
inline void wait_frames(std::uint64_t frames) {
  const std::uint64_t target = audio_memory_frames_mixed() + frames;
  ASSERT_TRUE(wait_until([&] { return audio_memory_frames_mixed() >= target; }));
}

// Everything captured so far (interleaved stereo).
inline std::vector<std::int16_t> take_all() {
  std::vector<std::int16_t> out(2 * std::size_t{AUDIO_MEMORY_FRAMES});
  out.resize(2 * std::size_t{audio_memory_take(out.data(), AUDIO_MEMORY_FRAMES)});
  return out;
}

// Root mean square of frames [from, from + count) over both sides.
inline double rms(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 2 * from; i < 2 * (from + count) && i < pcm.size(); ++i)
    sum += double(pcm[i]) * pcm[i];
  return count ? std::sqrt(sum / (2.0 * count)) : 0.0;
}
