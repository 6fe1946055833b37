// The music as the audio layer mixes it natively, for the browser tests to
// compare the web program's sound with:
//   render_music FILE FRAMES OUT
//                              the first FRAMES stereo frames that the memory
//                              output mixes from BASS_Init on, with FILE
//                              loaded and played at once, as raw 16-bit
//                              little-endian samples into OUT
// (The layer logs into log.txt, and to standard output, like the programs.)
//   render_music --vorbis-module OUT
//                              writes the test module with a Vorbis-compressed
//                              sample (when built with libvorbisenc)
// Exit status 0, or 1 with a line on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/bass.h"
#ifdef SOLVANE_TEST_VORBIS
#include "tests/engine/audio/vorbis_module_writer.h"
#endif

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "render_music: %s\n", what);
  return 1;
}

int write_vorbis_module(const char* out) {
#ifdef SOLVANE_TEST_VORBIS
  const std::vector<std::uint8_t> mod = make_vorbis_module();
  if (mod.empty()) return fail("the Vorbis encoder failed");
  std::FILE* f = std::fopen(out, "wb");
  if (!f) return fail("cannot write the module");
  const bool ok = std::fwrite(mod.data(), 1, mod.size(), f) == mod.size();
  return std::fclose(f) == 0 && ok ? 0 : fail("cannot write the module");
#else
  (void)out;
  return fail("built without libvorbisenc");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--vorbis-module") == 0)
    return write_vorbis_module(argv[2]);
  if (argc != 4) return fail("usage: render_music FILE FRAMES OUT | --vorbis-module OUT");
  const long frames = std::strtol(argv[2], nullptr, 10);
  if (frames <= 0 || frames > static_cast<long>(AUDIO_MEMORY_FRAMES)) return fail("bad FRAMES");
  audio_use_memory_output(true);
  if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) return fail("the audio layer did not start");
  const HMUSIC music = BASS_MusicLoad(0, argv[1], 0, 0, BASS_MUSIC_RAMPS | BASS_MUSIC_AUTOFREE, 0);
  if (!music || !BASS_ChannelPlay(music, 0)) return fail("cannot play the file");
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * 2);
  std::size_t got = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (got < static_cast<std::size_t>(frames)) {
    if (std::chrono::steady_clock::now() > end) return fail("the mixer stalled");
    got += audio_memory_take(pcm.data() + 2 * got, static_cast<std::uint32_t>(frames - got));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  BASS_Free();
  std::FILE* f = std::fopen(argv[3], "wb");
  if (!f) return fail("cannot write OUT");
  const bool ok = std::fwrite(pcm.data(), sizeof pcm[0], pcm.size(), f) == pcm.size();
  return std::fclose(f) == 0 && ok ? 0 : fail("cannot write OUT");
}
