// The audio layer's calls on the memory output: loading, the channel's
// states, playing once, stopping, pausing and the volume slides.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/audio/audio_support.h"
#include "tests/engine/audio/module_writer.h"
#ifdef SOLVANE_TEST_VORBIS
#include <libopenmpt/libopenmpt.h>

#include "tests/engine/audio/vorbis_module_writer.h"
#endif

namespace {

// BASS_MUSIC_AUTOFREE releases a channel once it stops or ends, which is why the tests below
// expect BASS_ChannelPlay to fail on a handle that has finished.
constexpr DWORD FLAGS = BASS_MUSIC_RAMPS | BASS_MUSIC_AUTOFREE;

using audio_layer = memory_audio;

TEST_F(audio_layer, unreadable_or_undecodable_data_gives_no_channel) {
  EXPECT_EQ(BASS_MusicLoad(0, "missing.mo3", 0, 0, FLAGS, 0), 0u);
  std::FILE* f = std::fopen("noise.mo3", "wb");
  std::fputs("this is not a tracker module", f);
  std::fclose(f);
  EXPECT_EQ(BASS_MusicLoad(0, "noise.mo3", 0, 0, FLAGS, 0), 0u);
  // The file is 1084 + 1024 + 32 = 2140 bytes long, so offset 100000 leaves nothing to read.
  write_module("short.mod", 4, 1);
  EXPECT_EQ(BASS_MusicLoad(0, "short.mod", 100000, 0, FLAGS, 0), 0u);  // offset past the end
  EXPECT_EQ(BASS_MusicLoad(0, nullptr, 0, 0, FLAGS, 0), 0u);
  // Calls on channels that do not exist fail quietly.
  EXPECT_EQ(BASS_ChannelIsActive(0), BASS_ACTIVE_STOPPED);
  EXPECT_FALSE(BASS_ChannelPlay(1234, 0));
  EXPECT_FALSE(BASS_ChannelStop(0));
  EXPECT_FALSE(BASS_ChannelPause(0));
  EXPECT_FALSE(BASS_ChannelSlideAttributes(0, -1, -2, -101, 200));
  EXPECT_EQ(BASS_ChannelIsSliding(0), 0u);
}

TEST_F(audio_layer, channel_states_from_load_to_stop) {
  // 64 rows * 31 ticks * 20 ms = 39.7 s, so the track does not reach its own end, which would also
  // read as STOPPED, while the states are checked.
  write_module("long.mod", 64, 31);  // about 40 s
  const HMUSIC h = BASS_MusicLoad(0, "long.mod", 0, 0, FLAGS, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);  // loaded, not started
  EXPECT_FALSE(BASS_ChannelPause(h));                       // nothing to pause
  ASSERT_TRUE(BASS_ChannelPlay(h, 0));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
  wait_frames(4410);
  ASSERT_TRUE(BASS_ChannelPause(h));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);  // paused still counts as active
  ASSERT_TRUE(BASS_ChannelPlay(h, 0));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
  ASSERT_TRUE(BASS_ChannelStop(h));
  // A self-releasing channel is gone once stopped; its handle is not reused.
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  EXPECT_FALSE(BASS_ChannelPlay(h, 0));
  const HMUSIC next = BASS_MusicLoad(0, "long.mod", 0, 0, FLAGS, 0);
  EXPECT_NE(next, 0u);
  EXPECT_NE(next, h);
}

TEST_F(audio_layer, a_track_plays_once_and_is_released_at_its_end) {
  // 5 rows * 2 ticks * 20 ms = 200 ms, or 8820 frames at 44100 Hz.
  write_module("short.mod", 5, 2);  // 200 ms
  const HMUSIC h = BASS_MusicLoad(0, "short.mod", 0, 0, FLAGS, 0);
  ASSERT_TRUE(BASS_ChannelPlay(h, 0));
  // Taken after the start, so frames mixed between the two calls go uncounted; the player's tail
  // keeps the total above the lower bound.
  const std::uint64_t start = audio_memory_frames_mixed();
  ASSERT_TRUE(wait_until([&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED; }));
  const std::uint64_t played = audio_memory_frames_mixed() - start;
  // 200 ms of rows, and the player's tail of about 100 ms after the last row.
  EXPECT_GE(played, 8820u);
  // The last term is slack for mixing and polling: 8820 + 4410 + 4410 = 17640 frames, or 400 ms.
  EXPECT_LE(played, 8820u + 4410u + 10 * 441u);
  EXPECT_FALSE(BASS_ChannelPlay(h, 0));  // released
  // Then silence.
  take_all();
  wait_frames(2205);
  const auto pcm = take_all();
  // rms returns 0.0 for a count of zero, so an empty capture would otherwise pass as silence.
  ASSERT_FALSE(pcm.empty());
  EXPECT_EQ(rms(pcm, 0, pcm.size() / 2), 0.0);
}

TEST_F(audio_layer, a_track_loads_from_memory_at_an_offset) {
  std::vector<std::uint8_t> bytes(16, 0xee);
  const auto mod = make_module(5, 2);
  bytes.insert(bytes.end(), mod.begin(), mod.end());
  // The length counts from the offset: it is the module's size without the 16 filler bytes.
  const HMUSIC h = BASS_MusicLoad(1, bytes.data(), 16, static_cast<DWORD>(mod.size()), FLAGS, 0);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(BASS_ChannelPlay(h, 0));
  // Read from offset 0, the filler moves the M.K. tag from byte 1080 to 1096, so the data is no
  // longer a module.
  EXPECT_EQ(BASS_MusicLoad(1, bytes.data(), 0, static_cast<DWORD>(bytes.size()), FLAGS, 0), 0u);
}

#ifdef SOLVANE_TEST_VORBIS
TEST_F(audio_layer, a_vorbis_compressed_sample_plays_sound) {
  const std::vector<std::uint8_t> mod = make_vorbis_module();
  ASSERT_FALSE(mod.empty());
  // The reader takes it for what it is: an XM with Ogg Vorbis samples.
  openmpt_module* m = openmpt_module_create_from_memory2(
      mod.data(), mod.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  const char* type = openmpt_module_get_metadata(m, "type_long");
  EXPECT_STREQ(type, "OggMod FastTracker 2");
  openmpt_free_string(type);
  openmpt_module_destroy(m);
  const HMUSIC h = BASS_MusicLoad(1, mod.data(), 0, static_cast<DWORD>(mod.size()), FLAGS, 0);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(h, 0));
  wait_frames(22050);
  const auto pcm = take_all();
  // rms divides by the count it is given even when pcm is shorter, so this count must not exceed
  // the frames waited for above.
  EXPECT_GT(rms(pcm, 0, 22050), 500.0);
}
#endif

TEST_F(audio_layer, a_fade_to_silence_falls_over_its_duration_then_stops) {
  write_module("long.mod", 64, 31);
  const HMUSIC h = BASS_MusicLoad(0, "long.mod", 0, 0, FLAGS, 0);
  ASSERT_TRUE(BASS_ChannelPlay(h, 0));
  wait_frames(4410);
  // Empties the capture just before the slide, because the position of the last sound is counted
  // from here.
  take_all();
  ASSERT_TRUE(BASS_ChannelSlideAttributes(h, -1, -2, -101, 200));
  EXPECT_EQ(BASS_ChannelIsSliding(h), BASS_SLIDE_VOL);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
  ASSERT_TRUE(wait_until([&] { return BASS_ChannelIsSliding(h) == 0; }));
  // Checked once, with no further wait: the channel must already be stopped when the slide reports
  // its end.
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  wait_frames(2205);
  const auto pcm = take_all();
  const std::size_t frames = pcm.size() / 2;
  std::size_t last = 0;  // one past the last frame with sound
  for (std::size_t i = 0; i < frames; ++i)
    if (pcm[2 * i] != 0 || pcm[2 * i + 1] != 0) last = i + 1;
  // 8820 frames of fade, plus what was mixed before the slide began.
  EXPECT_GE(last, 8820u - 441u);  // the last steps round to 0
  EXPECT_LE(last, 8820u + 10 * 441u);
  EXPECT_GE(frames, last + 2205);  // silence after it
  // The level falls window by window, from loud to nearly nothing.
  const std::size_t fade_start = last - 8820 > last ? 0 : last - 8820;
  std::vector<double> level;
  // Windows of 882 frames (20 ms): a full fade of 8820 frames gives ten, and the shortest accepted
  // one, 8379 frames, gives nine.
  for (std::size_t w = fade_start; w + 882 <= last; w += 882) level.push_back(rms(pcm, w, 882));
  ASSERT_GE(level.size(), 9u);
  EXPECT_GT(level.front(), 3000.0);
  // The 2% allowance is there because the square wave does not fall at the same phase in each
  // window.
  for (std::size_t i = 1; i < level.size(); ++i) EXPECT_LT(level[i], level[i - 1] * 1.02) << i;
  // If the fall is linear, the last of ten windows has about 6% of the first one's level, well
  // inside this limit.
  EXPECT_LT(level.back(), level.front() * 0.15);
}

TEST_F(audio_layer, a_volume_slide_to_a_level_keeps_playing) {
  write_module("long.mod", 64, 31);
  const HMUSIC h = BASS_MusicLoad(0, "long.mod", 0, 0, FLAGS, 0);
  ASSERT_TRUE(BASS_ChannelPlay(h, 0));
  wait_frames(4410);
  take_all();
  ASSERT_TRUE(BASS_ChannelSlideAttributes(h, -1, 50, -101, 0));  // at once
  EXPECT_EQ(BASS_ChannelIsSliding(h), 0u);
  // There is no take_all after the slide here, so the capture can start with frames at the old
  // volume; the comparison below skips 882 frames for that reason.
  wait_frames(8820);
  const auto half = take_all();
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
  ASSERT_TRUE(BASS_ChannelSlideAttributes(h, -1, 100, -101, 0));
  // Throws away what was still mixed at half volume.
  take_all();
  wait_frames(8820);
  const auto full = take_all();
  const double a = rms(half, 882, 4410), b = rms(full, 882, 4410);
  // Comparing the two levels with each other keeps the test independent of how loud the module
  // itself is; volume 50 must halve the amplitude of volume 100.
  EXPECT_NEAR(a / b, 0.5, 0.05);
}

TEST_F(audio_layer, a_fade_on_a_paused_channel_still_ends_it) {
  write_module("long.mod", 64, 31);
  const HMUSIC h = BASS_MusicLoad(0, "long.mod", 0, 0, FLAGS, 0);
  ASSERT_TRUE(BASS_ChannelPlay(h, 0));
  ASSERT_TRUE(BASS_ChannelPause(h));
  // The fade has to advance although the paused channel gives no sound. If it waited for playback,
  // the wait below would run out after 3 s.
  ASSERT_TRUE(BASS_ChannelSlideAttributes(h, -1, -2, -101, 200));
  ASSERT_TRUE(wait_until([&] { return BASS_ChannelIsSliding(h) == 0; }));
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
}

// A plain TEST, because the memory_audio fixture would already have started the layer on the
// memory output.
TEST(audio_layer_without_output, init_fails_with_one_log_line_and_every_call_fails_quietly) {
  use_alsa_config(ALSA_NO_DEVICE);
  EXPECT_FALSE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
  write_module("short.mod", 5, 2);
  EXPECT_EQ(BASS_MusicLoad(0, "short.mod", 0, 0, FLAGS, 0), 0u);
  EXPECT_EQ(BASS_ChannelIsActive(1), BASS_ACTIVE_STOPPED);
  EXPECT_FALSE(BASS_Free());
  // The whole list is compared, so an extra line from the failed load or free would break the
  // test.
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"audio: no sound output; music stays silent"}));
  // A failed start must not block a later one, and the output has to be chosen before BASS_Init.
  audio_use_memory_output(true);
  ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
  EXPECT_FALSE(BASS_Init(-1, 44100, 0, nullptr, nullptr));  // already started
  EXPECT_TRUE(BASS_Free());
  audio_use_memory_output(false);
}

#ifdef SOLVANE_AUDIO_ALSA
// ALSA's null device takes sound as fast as it is given: the layer still
// plays in real time, so tracks and fades last what they should.
TEST(audio_layer_on_alsa, the_null_device_plays_at_the_pace_of_the_clock) {
  use_alsa_config(ALSA_NULL_DEVICE);
  ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"audio: sound output started"}));
  using clock = std::chrono::steady_clock;
  write_module("short.mod", 5, 2);  // 200 ms
  const HMUSIC h = BASS_MusicLoad(0, "short.mod", 0, 0, FLAGS, 0);
  ASSERT_TRUE(BASS_ChannelPlay(h, 0));
  auto t0 = clock::now();
  ASSERT_TRUE(wait_until([&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED; }, 10000));
  // Only a lower bound, as a busy machine may take longer; 180 ms leaves 20 ms of slack on the
  // nominal 200.
  EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(180));
  write_module("long.mod", 64, 31);
  const HMUSIC l = BASS_MusicLoad(0, "long.mod", 0, 0, FLAGS, 0);
  ASSERT_TRUE(BASS_ChannelPlay(l, 0));
  // This relies on the count of mixed frames advancing with ALSA output as well, not just with the
  // memory output.
  wait_frames(4410);
  ASSERT_TRUE(BASS_ChannelSlideAttributes(l, -1, -2, -101, 200));
  t0 = clock::now();
  ASSERT_TRUE(wait_until([&] { return BASS_ChannelIsSliding(l) == 0; }, 10000));
  EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(180));
  EXPECT_EQ(BASS_ChannelIsActive(l), BASS_ACTIVE_STOPPED);
  EXPECT_TRUE(BASS_Free());
}
#endif

// EXPECT_EXIT runs the block in a child process, so std::exit ends that one while the layer is
// still started. A crash or a hang during its exit handlers would keep the test from passing.
TEST(audio_layer_at_exit, a_program_ending_without_free_exits_cleanly) {
  EXPECT_EXIT(
      {
        audio_use_memory_output(true);
        BASS_Init(-1, 44100, 0, nullptr, nullptr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
