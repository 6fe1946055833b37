// The Linux output: ALSA's default device, written without blocking by the
// layer's mixer thread. libopenmpt and libasound are opened at run time, at
// the first BASS_Init that needs them, so the program runs without them.
#include <chrono>
#include <thread>

#include "engine/audio/mixer.h"
#include "engine/debug_log.h"

namespace audio {

namespace {

struct linux_device {
  std::thread thread;
  // Opened at the first BASS_Init that needs them, closed at the end.
  loaded_library openmpt_library;
  openmpt_calls openmpt;
#ifdef SOLVANE_AUDIO_ALSA
  loaded_library alsa_library;
  alsa_calls alsa;
  snd_pcm_t* pcm = nullptr;
  std::uint32_t pcm_frames = 0;  // the device's buffer
#endif
} dev;

#ifdef SOLVANE_AUDIO_ALSA
// Failures come back as return values; the library's own messages on
// stderr would only repeat them.
void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

// Device output: one block at a time, written without blocking. A device
// that takes sound faster than it plays it (ALSA's null device) never
// reports itself full: until it does, the mixer keeps no further ahead of
// the clock than the device's buffer and a block, so the music and the
// slides keep their pace. After an error the device cannot recover from,
// the mixer goes on at the clock's pace without output: silence, while the
// channels still play and end.
void alsa_loop(audio_state& s) {
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  const std::uint64_t ahead = std::uint64_t{dev.pcm_frames} + s.block;
  bool device_paces = false;
  bool writing = true;
  std::uint64_t mixed = 0;
  std::uint32_t done = 0;  // frames of the current block written
  std::uint32_t left = 0;  // frames of it still to write
  while (!s.quit.load()) {
    if (left == 0) {
      if (!device_paces) {
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count();
        const std::uint64_t due = static_cast<std::uint64_t>(us) * s.freq / 1000000 + ahead;
        if (mixed >= due) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
      }
      mix_into(s, s.out);
      mixed += s.block;
      done = 0;
      left = writing ? s.block : 0;
      continue;
    }
    const snd_pcm_sframes_t n =
        dev.alsa.snd_pcm_writei(dev.pcm, s.out + std::size_t{2} * done, left);
    if (n >= 0) {
      done += static_cast<std::uint32_t>(n);
      left -= static_cast<std::uint32_t>(n);
      continue;
    }
    if (n == -EAGAIN) {
      device_paces = true;
      dev.alsa.snd_pcm_wait(dev.pcm, 20);
      continue;
    }
    // An underrun or a suspend is recovered; anything else ends the output.
    const int err = dev.alsa.snd_pcm_recover(dev.pcm, static_cast<int>(n), 1);
    if (err < 0) {
      s.device_error.store(err);
      writing = false;
      device_paces = false;
      left = 0;
      start = clock::now();
      mixed = 0;
    }
  }
}

#else
void alsa_loop(audio_state&) {}
#endif

}  // namespace

const openmpt_calls& mpt() {
  return dev.openmpt;
}

// The libraries the output needs: libopenmpt always, libasound for ALSA's
// device; one log line naming the one that cannot be opened.
bool open_libraries(audio_state& s) {
  char why[512];
  if (!dev.openmpt_library.handle &&
      !audio_open_openmpt(dev.openmpt_library, dev.openmpt, why, sizeof why)) {
    dprint("audio: cannot load %s (%s); music stays silent\n", AUDIO_OPENMPT_LIBRARY, why);
    return false;
  }
#ifdef SOLVANE_AUDIO_ALSA
  if (!s.memory_output && !dev.alsa_library.handle &&
      !audio_open_alsa(dev.alsa_library, dev.alsa, why, sizeof why)) {
    dprint("audio: cannot load %s (%s); music stays silent\n", AUDIO_ALSA_LIBRARY, why);
    return false;
  }
#else
  (void)s;
#endif
  return true;
}

#ifdef SOLVANE_AUDIO_ALSA
// The default device, non-blocking, with about 100 ms of buffer.
bool open_device(audio_state& s) {
  dev.alsa.snd_lib_error_set_handler(alsa_quiet);
  snd_pcm_t* pcm = nullptr;
  if (dev.alsa.snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
    return false;
  snd_pcm_uframes_t buffer = 0, period = 0;
  if (dev.alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                  s.freq, 1, 100000) < 0 ||
      dev.alsa.snd_pcm_get_params(pcm, &buffer, &period) < 0) {
    dev.alsa.snd_pcm_close(pcm);
    return false;
  }
  dev.pcm = pcm;
  dev.pcm_frames = static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(buffer, 1u << 20));
  return true;
}

void close_device(audio_state&) {
  if (!dev.pcm) return;
  dev.alsa.snd_pcm_drop(dev.pcm);
  dev.alsa.snd_pcm_close(dev.pcm);
  dev.pcm = nullptr;
}

const char* device_error_text(int err) {
  return dev.alsa.snd_strerror(err);
}
#else
bool open_device(audio_state&) {
  return false;
}  // built without ALSA: no device
void close_device(audio_state&) {}
const char* device_error_text(int) {
  return "";
}
#endif

bool start_mixer(audio_state& s) {
  dev.thread = std::thread([&s] {
    if (s.memory_output)
      memory_loop(s);
    else
      alsa_loop(s);
  });
  return true;
}

void stop_mixer(audio_state& s) {
  s.quit.store(true);
  dev.thread.join();
}

}  // namespace audio

bool audio_mix_ahead() {
  return false;  // the mixer thread keeps the device fed
}

bool audio_player_waiting() {
  return false;
}
