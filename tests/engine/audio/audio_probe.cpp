// The Windows build's module player, checked under Wine: its libopenmpt
// names the MP3 and Vorbis decoders among its features, and a module whose
// sample is Vorbis-compressed plays sound (not silence) through the audio
// layer's memory output. Prints what it found; exit code 0 when all holds.
#include <libopenmpt/libopenmpt.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/audio/bass.h"
#include "tests/engine/audio/vorbis_module_writer.h"

namespace {

std::string library_string(const char* key) {
  const char* s = openmpt_get_string(key);
  std::string out = s ? s : "";
  openmpt_free_string(s);
  return out;
}

bool has_word(const std::string& text, const std::string& word) {
  return (" " + text + " ").find(" " + word + " ") != std::string::npos;
}

}  // namespace

int main() {
  int failures = 0;
  const std::string features = library_string("library_features");
  std::printf("audio_probe: libopenmpt %s features: %s\n",
              library_string("library_version").c_str(), features.c_str());
  for (const char* want : {"+MPG123", "+VORBIS"})
    if (!has_word(features, want)) {
      std::printf("audio_probe: FAIL: %s missing\n", want);
      ++failures;
    }

  const std::vector<std::uint8_t> mod = make_vorbis_module();
  openmpt_module* m = openmpt_module_create_from_memory2(
      mod.data(), mod.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const char* type = m ? openmpt_module_get_metadata(m, "type_long") : nullptr;
  std::printf("audio_probe: Vorbis module read as: %s\n", type ? type : "(nothing)");
  if (!type || std::strcmp(type, "OggMod FastTracker 2") != 0) ++failures;
  openmpt_free_string(type);
  if (m) openmpt_module_destroy(m);
  audio_use_memory_output(true);
  if (mod.empty() || !BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
    std::printf("audio_probe: FAIL: no module or no memory output\n");
    return 1;
  }
  const HMUSIC h = BASS_MusicLoad(1, mod.data(), 0, static_cast<DWORD>(mod.size()),
                                  BASS_MUSIC_RAMPS | BASS_MUSIC_AUTOFREE, 0);
  if (h == 0 || !BASS_ChannelPlay(h, 0)) {
    std::printf("audio_probe: FAIL: the Vorbis module does not load\n");
    ++failures;
  } else {
    // Half a second of output, waited for by the mixed frames (at most 30 s).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (audio_memory_frames_mixed() < 22050 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::int16_t> pcm(2 * 22050);
    const std::uint32_t got = audio_memory_take(pcm.data(), 22050);
    double sum = 0;
    for (std::uint32_t i = 0; i < 2 * got; ++i) sum += double(pcm[i]) * pcm[i];
    const double rms = got ? std::sqrt(sum / (2.0 * got)) : 0.0;
    std::printf("audio_probe: Vorbis sample: %u frames, level %.0f\n", got, rms);
    if (got < 11025 || rms < 500) {
      std::printf("audio_probe: FAIL: the Vorbis sample is silent\n");
      ++failures;
    }
  }
  BASS_Free();
  std::printf(failures ? "audio_probe: FAILED\n" : "audio_probe: ok\n");
  return failures ? 1 : 0;
}
