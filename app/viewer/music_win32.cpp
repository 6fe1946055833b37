// The Windows program's music: the six tracks play one after another in an
// endless cycle through the audio layer; "0" pauses, "1" to "6" fade the
// current track out and select another. The only platform call is Sleep.
#include <cstdint>

#include "app/viewer/music.h"
#include "engine/audio/bass.h"
#include "engine/time.h"

#ifdef _WIN32
#include <windows.h>
#else
// Linux builds of this file (the tests) provide the platform's Sleep.
void Sleep(std::uint32_t milliseconds);
#endif

const char* tracks[6] = {"data/m00.mo3", "data/m01.mo3", "data/m02.mo3",
                         "data/m03.mo3", "data/m04.mo3", "data/m05.mo3"};
std::int32_t tracks_num = 6;
std::int32_t current_track = -1;
HMUSIC music_channel = 0;

namespace {

constexpr DWORD MUSIC_FLAGS = BASS_MUSIC_RAMPS | BASS_MUSIC_AUTOFREE;  // 0x40400
static_assert(MUSIC_FLAGS == 0x40400);
constexpr DWORD FADE_MS = 200;
// The fade is waited for at most this long, so a slide the layer never
// reports finished cannot hold up the main loop.
constexpr std::uint32_t FADE_WAIT_MS = 300;

}  // namespace

void music_init() {
  BASS_Init(-1, 44100, 0, nullptr, nullptr);
}

void music_close() {
  BASS_Free();
}

void music_control() {
  if (music_channel != 0 && BASS_ChannelIsActive(music_channel) != 0) return;
  current_track = current_track + 1;
  if (current_track >= tracks_num) current_track = 0;
  if (music_channel != 0) BASS_ChannelStop(music_channel);
  music_channel = BASS_MusicLoad(0, tracks[current_track], 0, 0, MUSIC_FLAGS, 0);
  BASS_ChannelPlay(music_channel, 0);
}

void change_track(std::int32_t n) {
  if (n == 255) {
    BASS_ChannelPause(music_channel);
    return;
  }
  if (n == current_track || n < 0 || n > tracks_num - 1) return;
  current_track = n - 1;
  BASS_ChannelSlideAttributes(music_channel, -1, -2, -101, FADE_MS);
  const std::uint32_t start = time_ticks();
  while (BASS_ChannelIsSliding(music_channel) != 0 && time_ticks() - start < FADE_WAIT_MS) Sleep(1);
}
