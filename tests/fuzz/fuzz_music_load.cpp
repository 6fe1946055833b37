// Music channels from arbitrary bytes: the audio layer's file and memory
// loading (offset and length handling) and the module decoder behind it,
// then a stop. The layer runs on its memory output.
#include <cstdint>
#include <cstdio>

#include "engine/audio/audio.h"
#include "engine/audio/bass.h"
#include "engine/debug_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    hide_debug();
    audio_use_memory_output(true);
    return BASS_Init(-1, 44100, 0, nullptr, nullptr) != 0;
  }();
  if (!started || size < 2) return 0;
  // First byte: offset into the rest; second: a length limit (0: all).
  const DWORD offset = data[0] % 16;
  const DWORD length = data[1];
  const std::uint8_t* body = data + 2;
  const auto body_size = static_cast<DWORD>(size - 2);
  if (std::FILE* f = std::fopen("fuzz.mo3", "wb")) {
    std::fwrite(body, 1, body_size, f);
    std::fclose(f);
    const HMUSIC h =
        BASS_MusicLoad(0, "fuzz.mo3", offset, length, BASS_MUSIC_RAMPS | BASS_MUSIC_AUTOFREE, 0);
    BASS_ChannelStop(h);
  }
  if (offset <= body_size) {
    const HMUSIC h = BASS_MusicLoad(1, body, offset, body_size - offset, BASS_MUSIC_AUTOFREE, 0);
    BASS_ChannelPlay(h, 0);
    BASS_ChannelStop(h);
  }
  return 0;
}
