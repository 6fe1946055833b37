// The music played through the audio layer: the six tracks one after another
// in an endless cycle; "0" pauses, "1" to "6" fade the current track out and
// select another. The Windows program always plays; the Linux and the web
// programs only with "sound 1" in the option file, and are otherwise silent
// and leave the audio layer untouched.
#include <cstdint>

#include "app/issue/issue.h"
#include "app/viewer/music.h"
#include "engine/audio/audio.h"
#include "engine/audio/bass.h"
#include "engine/main_loop.h"
#include "engine/time.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

const char* tracks[6] = {issue::tracks[0], issue::tracks[1], issue::tracks[2],
                         issue::tracks[3], issue::tracks[4], issue::tracks[5]};
std::int32_t tracks_num = issue::track_count;
static_assert(issue::track_count == 6);
std::int32_t current_track = -1;
HMUSIC music_channel = 0;

namespace {

constexpr DWORD MUSIC_FLAGS = BASS_MUSIC_RAMPS | BASS_MUSIC_AUTOFREE;  // 0x40400
static_assert(MUSIC_FLAGS == 0x40400);
constexpr DWORD FADE_MS = 200;
// The fade is waited for at most this long, so a slide the layer never
// reports finished cannot hold up the main loop.
constexpr std::uint32_t FADE_WAIT_MS = 300;

bool music_on = false;  // set by music_init

void sleep_1ms() {
#ifdef _WIN32
  Sleep(1);
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
}

}  // namespace

void music_init() {
#ifdef _WIN32
  music_on = true;
#else
  music_on = get_option(OPTION_SOUND) > 0;
#endif
  if (music_on) BASS_Init(-1, 44100, 0, nullptr, nullptr);
}

void music_close() {
  if (music_on) BASS_Free();
  music_on = false;
}

void music_control() {
  if (!music_on) return;
  if (audio_player_waiting()) return;  // the browser's player joins when it arrives
  if (music_channel != 0 && BASS_ChannelIsActive(music_channel) != 0) return;
  current_track = current_track + 1;
  if (current_track >= tracks_num) current_track = 0;
  if (music_channel != 0) BASS_ChannelStop(music_channel);
  music_channel = BASS_MusicLoad(0, tracks[current_track], 0, 0, MUSIC_FLAGS, 0);
  BASS_ChannelPlay(music_channel, 0);
}

void change_track(std::int32_t n) {
  if (!music_on) return;
  if (n == 255) {
    BASS_ChannelPause(music_channel);
    return;
  }
  if (n == current_track || n < 0 || n > tracks_num - 1) return;
  current_track = n - 1;
  BASS_ChannelSlideAttributes(music_channel, -1, -2, -101, FADE_MS);
  const std::uint32_t start = time_ticks();
  // An output without a mixer thread (the browser's) mixes the fade ahead
  // instead of waiting for it.
  while (BASS_ChannelIsSliding(music_channel) != 0 && time_ticks() - start < FADE_WAIT_MS)
    if (!audio_mix_ahead()) sleep_1ms();
}
