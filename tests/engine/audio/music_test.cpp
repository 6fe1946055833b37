// The music operations as the Linux program runs them with "sound 1", on the
// audio layer's memory output: the cycle, the end-of-track advance, the digit
// keys and a missing track; without the option they do nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer/music.h"
#include "engine/main_loop.h"
#include "tests/engine/audio/audio_support.h"
#include "tests/engine/audio/module_writer.h"

// The operations' state.
extern std::int32_t current_track;
extern HMUSIC music_channel;

namespace {

std::string track(int n) {
  return "data/m0" + std::to_string(n) + ".mo3";
}

// Each case runs on the memory output and on ALSA's null device, the Linux
// program's real output.
struct music : testing::TestWithParam<const char*> {
  static bool on_memory() { return std::string(GetParam()) == "memory"; }
  void SetUp() override {
    std::filesystem::create_directory("data");
    current_track = -1;
    music_channel = 0;
    option_values[OPTION_SOUND] = 1;
    if (on_memory()) {
      audio_use_memory_output(true);
    } else {
      use_alsa_config(ALSA_NULL_DEVICE);
    }
    music_init();
    ASSERT_EQ(log_messages().at(0),
              on_memory() ? "audio: memory output started" : "audio: sound output started");
  }
  void TearDown() override {
    music_close();
    option_values[OPTION_SOUND] = -1;
    audio_use_memory_output(false);
  }
  // Six tracks; `long_tracks` last about 40 s, the others 200 ms.
  static void write_tracks(std::vector<int> long_tracks = {}) {
    for (int n = 0; n < 6; ++n) {
      const bool is_long =
          std::find(long_tracks.begin(), long_tracks.end(), n) != long_tracks.end();
      write_module(track(n), is_long ? 64 : 5, is_long ? 31 : 2);
    }
  }
  // Redraw passes every 2 ms until `count` channels have been started;
  // returns the track of each start (a failed load counts, as -1 - track).
  static std::vector<int> passes_until_starts(std::size_t count) {
    std::vector<int> starts;
    HMUSIC seen = music_channel;
    const bool ok = wait_until(
        [&] {
          const std::int32_t before = current_track;
          music_control();
          if (music_channel != seen || current_track != before) {
            starts.push_back(music_channel != 0 ? current_track : -1 - current_track);
            seen = music_channel;
          }
          return starts.size() >= count;
        },
        8000);
    EXPECT_TRUE(ok);
    return starts;
  }
};

TEST_P(music, tracks_follow_each_other_in_an_endless_cycle) {
  write_tracks();
  const std::uint64_t start = audio_memory_frames_mixed();
  EXPECT_EQ(passes_until_starts(8), (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 1}));
  // Each track played to its end (200 ms) before the next began.
  EXPECT_GE(audio_memory_frames_mixed() - start, 7u * (8820u - 441u));
  EXPECT_EQ(BASS_ChannelIsActive(music_channel), BASS_ACTIVE_PLAYING);
}

TEST_P(music, a_missing_track_is_skipped_on_the_next_pass) {
  write_tracks();
  std::filesystem::remove(track(2));
  EXPECT_EQ(passes_until_starts(5), (std::vector<int>{0, 1, -1 - 2, 3, 4}));
}

TEST_P(music, with_no_track_every_pass_tries_the_next) {
  for (int pass = 0; pass < 7; ++pass) {
    music_control();
    EXPECT_EQ(current_track, pass % 6);
    EXPECT_EQ(music_channel, 0u);
  }
  // A key with no channel returns at once and leaves the music to the loop.
  change_track(3);
  EXPECT_EQ(current_track, 2);
}

TEST_P(music, key_3_fades_track_0_out_then_plays_track_2_then_track_3) {
  write_tracks({0});
  music_control();
  ASSERT_EQ(current_track, 0);
  const HMUSIC first = music_channel;
  wait_frames(4410);
  const std::uint64_t before = audio_memory_frames_mixed();
  change_track(2);
  // Returned once the fade was over: about 200 ms of output later, stopped.
  const std::uint64_t faded = audio_memory_frames_mixed() - before;
  EXPECT_GE(faded, 8820u);
  EXPECT_LE(faded, 8820u + 10 * 441u);
  EXPECT_EQ(BASS_ChannelIsActive(first), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(current_track, 1);
  EXPECT_EQ(passes_until_starts(2), (std::vector<int>{2, 3}));
}

TEST_P(music, keys_for_the_current_track_or_missing_tracks_do_nothing) {
  write_tracks({0});
  music_control();
  const HMUSIC first = music_channel;
  for (int n : {0, 6, 7, 8, -1}) {  // "1" on track 0, "7" to "9", and below 0
    change_track(n);
    EXPECT_EQ(current_track, 0) << n;
    EXPECT_EQ(BASS_ChannelIsSliding(first), 0u) << n;
    EXPECT_EQ(BASS_ChannelIsActive(first), BASS_ACTIVE_PLAYING) << n;
  }
  music_control();
  EXPECT_EQ(music_channel, first);
}

TEST_P(music, key_0_pauses_and_a_digit_then_starts_its_track) {
  write_tracks({0, 4});
  music_control();
  const HMUSIC first = music_channel;
  wait_frames(4410);
  change_track(255);
  EXPECT_EQ(BASS_ChannelIsActive(first), BASS_ACTIVE_PAUSED);
  // The paused channel counts as active: the loop leaves it alone, silent.
  take_all();
  for (int pass = 0; pass < 20; ++pass) {
    music_control();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(music_channel, first);
  EXPECT_EQ(current_track, 0);
  if (on_memory()) {
    const auto pcm = take_all();
    ASSERT_GT(pcm.size(), 2u * 2205u);
    EXPECT_EQ(rms(pcm, 441, pcm.size() / 2 - 441), 0.0);
  }
  // "5": the paused track is faded (silently) and track 4 starts.
  change_track(4);
  EXPECT_EQ(BASS_ChannelIsActive(first), BASS_ACTIVE_STOPPED);
  music_control();
  EXPECT_EQ(current_track, 4);
  EXPECT_EQ(BASS_ChannelIsActive(music_channel), BASS_ACTIVE_PLAYING);
}

constexpr const char* OUTPUTS[] = {"memory",
#ifdef SOLVANE_AUDIO_ALSA
                                   "alsa_null"
#endif
};
INSTANTIATE_TEST_SUITE_P(outputs, music, testing::ValuesIn(OUTPUTS),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(music_without_output, the_operations_run_silently_without_blocking) {
  std::filesystem::create_directory("data");
  for (int n = 0; n < 6; ++n) write_module(track(n), 5, 2);
  current_track = -1;
  music_channel = 0;
  option_values[OPTION_SOUND] = 1;
  use_alsa_config(ALSA_NO_DEVICE);
  music_init();  // no device: fails with one log line
  for (int pass = 0; pass < 3; ++pass) music_control();
  EXPECT_EQ(music_channel, 0u);
  change_track(255);
  change_track(4);
  music_close();
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"audio: no sound output; music stays silent"}));
}

TEST(music_without_the_option, the_operations_leave_the_layer_alone) {
  std::filesystem::create_directory("data");
  for (int n = 0; n < 6; ++n) write_module(track(n), 5, 2);
  for (const std::int32_t value : {-1, 0}) {  // not given, "sound 0"
    current_track = -1;
    music_channel = 0;
    option_values[OPTION_SOUND] = value;
    audio_use_memory_output(true);
    music_init();
    music_control();
    change_track(3);
    change_track(255);
    EXPECT_EQ(current_track, -1) << value;
    EXPECT_EQ(music_channel, 0u) << value;
    EXPECT_FALSE(BASS_Free()) << value;  // never started
    music_close();
    audio_use_memory_output(false);
  }
  EXPECT_FALSE(std::filesystem::exists("log.txt"));
}

}  // namespace
