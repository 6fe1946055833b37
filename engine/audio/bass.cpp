// The audio layer: music channels decoded by libopenmpt, mixed on the layer's
// own thread into 16-bit stereo blocks for the output (winmm's waveOut on
// Windows, ALSA's default device on Linux, or a memory capture for tests).
// The channel table, the capture and the stop flag are shared with the mixer
// and guarded by one lock; the main thread only issues the calls of bass.h.
// Every buffer is allocated on the main thread (the memory manager is
// single-threaded); the mixer allocates nothing itself.
#include "engine/audio/bass.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/audio/audio.h"
#include "engine/audio/libraries.h"
#include "engine/debug_log.h"
#include "engine/memory.h"

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#else
#include <chrono>
#include <mutex>
#include <thread>
#endif

namespace {

// ---- lock and thread: std on Linux, Win32 with MinGW's win32 threads ----
#ifdef _WIN32
struct audio_lock {
  CRITICAL_SECTION cs;
  audio_lock() { InitializeCriticalSection(&cs); }
  ~audio_lock() { DeleteCriticalSection(&cs); }
  void lock() { EnterCriticalSection(&cs); }
  void unlock() { LeaveCriticalSection(&cs); }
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
constexpr int WAVE_BUFFERS = 4;

struct audio_state {
  audio_lock lock;
  // Main thread only.
  bool started = false;
  bool memory_output = false;       // of the running output
  bool want_memory_output = false;  // for the next BASS_Init
  DWORD next_handle = 1;
  std::int32_t load_failures = 0;  // consecutive; limits the log lines
#ifdef _WIN32
  HANDLE thread = nullptr;
  HWAVEOUT wave = nullptr;
  HANDLE wave_event = nullptr;
  WAVEHDR headers[WAVE_BUFFERS] = {};
#else
  std::thread thread;
  // Opened at the first BASS_Init that needs them, closed with the state.
  loaded_library openmpt_library;
  openmpt_calls openmpt;
#ifdef SOLVANE_AUDIO_ALSA
  loaded_library alsa_library;
  alsa_calls alsa;
  snd_pcm_t* pcm = nullptr;
  std::uint32_t pcm_frames = 0;  // the device's buffer
#endif
#endif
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
  std::int16_t* out = nullptr;  // WAVE_BUFFERS * block * 2 (device) or block * 2 (memory)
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

audio_state& state() {
  static audio_state s;
  return s;
}

// libopenmpt's calls: linked into the Windows program, opened by the Linux one.
#ifdef _WIN32
const openmpt_calls& mpt() {
  return linked_openmpt;
}
#else
const openmpt_calls& mpt() {
  return state().openmpt;
}
#ifdef SOLVANE_AUDIO_ALSA
const alsa_calls& alsa() {
  return state().alsa;
}
#endif
#endif

channel* find(audio_state& s, DWORD handle) {
  if (handle == 0) return nullptr;
  for (channel& c : s.channels)
    if (c.handle == handle) return &c;
  return nullptr;
}

// A channel that has ended or been stopped; self-releasing ones leave the table.
void end_channel(channel& c) {
  c.state = play_state::stopped;
  c.vol.active = false;
  c.bal.active = false;
  c.stop_after_slide = false;
  if (c.flags & BASS_MUSIC_AUTOFREE) {
    mpt().openmpt_module_destroy(c.mod);
    c = channel{};
  }
}

// Ends a slide that has run its course; true when it stops the channel.
bool finish_slides(channel& c) {
  if (c.vol.active && c.vol.done >= c.vol.total) {
    c.vol.active = false;
    c.volume = c.vol.to;
    if (c.stop_after_slide) {
      end_channel(c);
      return true;
    }
  }
  if (c.bal.active && c.bal.done >= c.bal.total) {
    c.bal.active = false;
    c.pan = c.bal.to;
  }
  return false;
}

// Mixes one block of every playing channel into s.mix; advances slides of
// playing and paused channels by the block. Called with the lock held.
void mix_block(audio_state& s) {
  const std::uint32_t n = s.block;
  std::fill(s.mix, s.mix + 2 * n, 0.0f);
  for (channel& c : s.channels) {
    if (c.handle == 0 || c.state == play_state::stopped) continue;
    if (c.state == play_state::playing) {
      const std::size_t got = mpt().openmpt_module_read_interleaved_float_stereo(
          c.mod, static_cast<std::int32_t>(s.freq), n, s.decoded);
      for (std::size_t i = 0; i < got; ++i) {
        const auto k = static_cast<std::uint32_t>(i);
        const float v = c.vol.active ? c.vol.at(k) : c.volume;
        const float p = c.bal.active ? c.bal.at(k) : c.pan;
        const float left = p > 0.0f ? 1.0f - p : 1.0f;
        const float right = p < 0.0f ? 1.0f + p : 1.0f;
        s.mix[2 * i] += s.decoded[2 * i] * v * left;
        s.mix[2 * i + 1] += s.decoded[2 * i + 1] * v * right;
      }
      if (got < n) {
        end_channel(c);
        continue;
      }
    }
    if (c.vol.active) c.vol.done = std::min(c.vol.total, c.vol.done + n);
    if (c.bal.active) c.bal.done = std::min(c.bal.total, c.bal.done + n);
    finish_slides(c);
  }
}

void to_pcm(const float* in, std::int16_t* out, std::uint32_t samples) {
  for (std::uint32_t i = 0; i < samples; ++i) {
    const float v = std::clamp(in[i], -1.0f, 1.0f) * 32767.0f;
    out[i] = static_cast<std::int16_t>(v);
  }
}

// Memory output: the block goes to the capture ring, oldest frames dropped.
void capture_block(audio_state& s) {
  for (std::uint32_t i = 0; i < s.block; ++i) {
    std::uint32_t slot;
    if (s.capture_count < AUDIO_MEMORY_FRAMES) {
      slot = (s.capture_start + s.capture_count) % AUDIO_MEMORY_FRAMES;
      ++s.capture_count;
    } else {
      slot = s.capture_start;
      s.capture_start = (s.capture_start + 1) % AUDIO_MEMORY_FRAMES;
    }
    s.capture[2 * slot] = s.out[2 * i];
    s.capture[2 * slot + 1] = s.out[2 * i + 1];
  }
}

// One block of every channel as 16-bit PCM into `out`; the lock is held.
void mix_pcm(audio_state& s, std::int16_t* out) {
  mix_block(s);
  to_pcm(s.mix, out, 2 * s.block);
  s.frames_mixed += s.block;
}

// Device output: one block for the device.
void mix_into(audio_state& s, std::int16_t* out) {
  lock_guard g(s.lock);
  mix_pcm(s, out);
}

void memory_step(audio_state& s) {
  lock_guard g(s.lock);
  mix_pcm(s, s.out);
  capture_block(s);
}

// Memory output, paced like a device: one block per block duration.
void memory_loop(audio_state& s) {
#ifdef _WIN32
  const DWORD step_ms = s.block * 1000 / s.freq;
  while (!s.quit.load()) {
    memory_step(s);
    Sleep(step_ms);
  }
#else
  using clock = std::chrono::steady_clock;
  const auto step = std::chrono::microseconds(std::uint64_t{s.block} * 1000000 / s.freq);
  auto next = clock::now();
  while (!s.quit.load()) {
    memory_step(s);
    next += step;
    const auto now = clock::now();
    // After a long stall, start pacing afresh instead of catching up in a burst.
    if (now > next + 10 * step) next = now;
    std::this_thread::sleep_until(next);
  }
#endif
}

#ifdef _WIN32
// A device that takes sound faster than it plays it (a null device) would
// otherwise run the music, and the slides, ahead of time: the mixer never
// gets further ahead of the clock than the queued buffers.
void wave_loop(audio_state& s) {
  int i = 0;
  const ULONGLONG start = GetTickCount64();
  const std::uint64_t ahead = std::uint64_t{WAVE_BUFFERS} * s.block;
  std::uint64_t mixed = 0;
  while (!s.quit.load()) {
    WAVEHDR& h = s.headers[i];
    if (!(h.dwFlags & WHDR_DONE)) {
      WaitForSingleObject(s.wave_event, 20);
      continue;
    }
    const std::uint64_t due = (GetTickCount64() - start) * s.freq / 1000 + ahead;
    if (mixed >= due) {
      Sleep(2);
      continue;
    }
    mixed += s.block;
    h.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    mix_into(s, reinterpret_cast<std::int16_t*>(h.lpData));
    waveOutWrite(s.wave, &h, sizeof h);
    i = (i + 1) % WAVE_BUFFERS;
  }
}

DWORD WINAPI mixer_thread(LPVOID) {
  audio_state& s = state();
  if (s.memory_output)
    memory_loop(s);
  else
    wave_loop(s);
  return 0;
}

bool open_device(audio_state& s) {
  WAVEFORMATEX fmt = {};
  fmt.wFormatTag = WAVE_FORMAT_PCM;
  fmt.nChannels = 2;
  fmt.nSamplesPerSec = s.freq;
  fmt.wBitsPerSample = 16;
  fmt.nBlockAlign = 4;
  fmt.nAvgBytesPerSec = s.freq * 4;
  s.wave_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!s.wave_event) return false;
  if (waveOutOpen(&s.wave, WAVE_MAPPER, &fmt, reinterpret_cast<DWORD_PTR>(s.wave_event), 0,
                  CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    s.wave = nullptr;
    CloseHandle(s.wave_event);
    s.wave_event = nullptr;
    return false;
  }
  for (int i = 0; i < WAVE_BUFFERS; ++i) {
    WAVEHDR& h = s.headers[i];
    h = WAVEHDR{};
    h.lpData = reinterpret_cast<LPSTR>(s.out + std::size_t{2} * s.block * i);
    h.dwBufferLength = s.block * 4;
    waveOutPrepareHeader(s.wave, &h, sizeof h);
    h.dwFlags |= WHDR_DONE;  // free to fill
  }
  return true;
}

void close_device(audio_state& s) {
  if (!s.wave) return;
  waveOutReset(s.wave);
  for (WAVEHDR& h : s.headers) waveOutUnprepareHeader(s.wave, &h, sizeof h);
  waveOutClose(s.wave);
  s.wave = nullptr;
  CloseHandle(s.wave_event);
  s.wave_event = nullptr;
}

// waveOut's loop reports no errors of its own.
const char* device_error_text(int) {
  return "";
}

bool start_thread(audio_state& s) {
  s.thread = CreateThread(nullptr, 0, mixer_thread, nullptr, 0, nullptr);
  return s.thread != nullptr;
}

void join_thread(audio_state& s) {
  WaitForSingleObject(s.thread, INFINITE);
  CloseHandle(s.thread);
  s.thread = nullptr;
}
#else
#ifdef SOLVANE_AUDIO_ALSA
// Failures come back as return values; the library's own messages on
// stderr would only repeat them.
void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

// The default device, non-blocking, with about 100 ms of buffer.
bool open_device(audio_state& s) {
  alsa().snd_lib_error_set_handler(alsa_quiet);
  snd_pcm_t* pcm = nullptr;
  if (alsa().snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
    return false;
  snd_pcm_uframes_t buffer = 0, period = 0;
  if (alsa().snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                s.freq, 1, 100000) < 0 ||
      alsa().snd_pcm_get_params(pcm, &buffer, &period) < 0) {
    alsa().snd_pcm_close(pcm);
    return false;
  }
  s.pcm = pcm;
  s.pcm_frames = static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(buffer, 1u << 20));
  return true;
}

void close_device(audio_state& s) {
  if (!s.pcm) return;
  alsa().snd_pcm_drop(s.pcm);
  alsa().snd_pcm_close(s.pcm);
  s.pcm = nullptr;
}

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
  const std::uint64_t ahead = std::uint64_t{s.pcm_frames} + s.block;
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
    const snd_pcm_sframes_t n = alsa().snd_pcm_writei(s.pcm, s.out + std::size_t{2} * done, left);
    if (n >= 0) {
      done += static_cast<std::uint32_t>(n);
      left -= static_cast<std::uint32_t>(n);
      continue;
    }
    if (n == -EAGAIN) {
      device_paces = true;
      alsa().snd_pcm_wait(s.pcm, 20);
      continue;
    }
    // An underrun or a suspend is recovered; anything else ends the output.
    const int err = alsa().snd_pcm_recover(s.pcm, static_cast<int>(n), 1);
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

const char* device_error_text(int err) {
  return alsa().snd_strerror(err);
}
#else
bool open_device(audio_state&) {
  return false;
}  // built without ALSA: no device
void close_device(audio_state&) {}
void alsa_loop(audio_state&) {}
const char* device_error_text(int) {
  return "";
}
#endif

bool start_thread(audio_state& s) {
  s.thread = std::thread([&s] {
    if (s.memory_output)
      memory_loop(s);
    else
      alsa_loop(s);
  });
  return true;
}

void join_thread(audio_state& s) {
  s.thread.join();
}
#endif

// A program that ends without BASS_Free: the mixer stops before the state
// goes away (its buffers are left to the memory manager's final release).
audio_state::~audio_state() {
  if (!started) return;
  quit.store(true);
  join_thread(*this);
  close_device(*this);
}

// The libraries the output needs: libopenmpt always, libasound for ALSA's
// device; one log line naming the one that cannot be opened.
#ifdef _WIN32
bool open_libraries(audio_state&) {
  return true;
}
#else
bool open_libraries(audio_state& s) {
  char why[512];
  if (!s.openmpt_library.handle &&
      !audio_open_openmpt(s.openmpt_library, s.openmpt, why, sizeof why)) {
    dprint("audio: cannot load %s (%s); music stays silent\n", AUDIO_OPENMPT_LIBRARY, why);
    return false;
  }
#ifdef SOLVANE_AUDIO_ALSA
  if (!s.memory_output && !s.alsa_library.handle &&
      !audio_open_alsa(s.alsa_library, s.alsa, why, sizeof why)) {
    dprint("audio: cannot load %s (%s); music stays silent\n", AUDIO_ALSA_LIBRARY, why);
    return false;
  }
#endif
  return true;
}
#endif

// Logs, once, the device error the mixer met.
void report_device_error(audio_state& s) {
  const int err = s.device_error.load();
  if (err == 0 || s.device_error_logged) return;
  s.device_error_logged = true;
  dprint("audio: sound output failed (%s); music stays silent\n", device_error_text(err));
}

void release_buffers(audio_state& s) {
  mem_free(s.mix);
  mem_free(s.decoded);
  mem_free(s.out);
  mem_free(s.capture);
  s.mix = s.decoded = nullptr;
  s.out = s.capture = nullptr;
}

// Reads the file's bytes from `offset` (`length` 0: to the end) into a new
// block; null when it cannot be read.
std::uint8_t* read_file(const char* path, DWORD offset, DWORD length, std::uint32_t& size) {
  constexpr long max_size = 64L << 20;  // far beyond any tracker module
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  std::uint8_t* data = nullptr;
  long end = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
  if (end >= 0 && static_cast<std::uint64_t>(offset) <= static_cast<std::uint64_t>(end)) {
    long want = end - static_cast<long>(offset);
    if (length != 0) want = std::min(want, static_cast<long>(length));
    if (want > 0 && want <= max_size && std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) {
      data =
          static_cast<std::uint8_t*>(mem_new(0, static_cast<std::uint32_t>(want), "music file", 0));
      if (data && std::fread(data, 1, static_cast<std::size_t>(want), f) !=
                      static_cast<std::size_t>(want)) {
        mem_free(data);
        data = nullptr;
      }
      size = static_cast<std::uint32_t>(want);
    }
  }
  std::fclose(f);
  return data;
}

}  // namespace

void audio_use_memory_output(bool on) {
  state().want_memory_output = on;
}

std::uint32_t audio_memory_take(std::int16_t* out, std::uint32_t max_frames) {
  audio_state& s = state();
  if (!s.started || !s.capture) return 0;
  lock_guard g(s.lock);
  const std::uint32_t n = std::min(max_frames, s.capture_count);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t slot = (s.capture_start + i) % AUDIO_MEMORY_FRAMES;
    out[2 * i] = s.capture[2 * slot];
    out[2 * i + 1] = s.capture[2 * slot + 1];
  }
  s.capture_start = (s.capture_start + n) % AUDIO_MEMORY_FRAMES;
  s.capture_count -= n;
  return n;
}

std::uint64_t audio_memory_frames_mixed() {
  audio_state& s = state();
  if (!s.started) return 0;
  lock_guard g(s.lock);
  return s.frames_mixed;
}

BOOL BASS_Init(int device, DWORD freq, DWORD /*flags*/, void* /*win*/, const void* /*clsid*/) {
  audio_state& s = state();
  if (s.started) {
    dprint("audio: already started\n");
    return 0;
  }
  if (device != -1 && device != 1) {  // -1: the default output, 1: the first
    dprint("audio: no output device %d\n", static_cast<std::int32_t>(device));
    return 0;
  }
  if (freq < 8000 || freq > 192000) freq = 44100;
  s.freq = freq;
  s.memory_output = s.want_memory_output;
  if (!open_libraries(s)) return 0;
  // Memory: 10 ms blocks. Device: four 25 ms buffers (100 ms of latency).
  s.block = s.memory_output ? freq / 100 : freq / 40;
  const std::uint32_t out_frames = s.memory_output ? s.block : s.block * WAVE_BUFFERS;
  s.mix = static_cast<float*>(mem_new(0, s.block * 2 * sizeof(float), "audio mix", 0));
  s.decoded = static_cast<float*>(mem_new(0, s.block * 2 * sizeof(float), "audio decode", 0));
  s.out =
      static_cast<std::int16_t*>(mem_new(0, out_frames * 2 * sizeof(std::int16_t), "audio out", 0));
  if (s.memory_output)
    s.capture = static_cast<std::int16_t*>(
        mem_new(0, AUDIO_MEMORY_FRAMES * 2 * sizeof(std::int16_t), "audio capture", 0));
  if (!s.mix || !s.decoded || !s.out || (s.memory_output && !s.capture)) {
    release_buffers(s);
    return 0;
  }
  if (!s.memory_output && !open_device(s)) {
    dprint("audio: no sound output; music stays silent\n");
    release_buffers(s);
    return 0;
  }
  s.capture_start = s.capture_count = 0;
  s.frames_mixed = 0;
  s.load_failures = 0;
  s.device_error.store(0);
  s.device_error_logged = false;
  s.quit.store(false);
  if (!start_thread(s)) {
    dprint("audio: the mixer thread could not start\n");
    close_device(s);
    release_buffers(s);
    return 0;
  }
  s.started = true;
  dprint(s.memory_output ? "audio: memory output started\n" : "audio: sound output started\n");
  return 1;
}

BOOL BASS_Free() {
  audio_state& s = state();
  if (!s.started) return 0;
  s.quit.store(true);
  join_thread(s);
  close_device(s);
  for (channel& c : s.channels) {
    if (c.handle != 0) mpt().openmpt_module_destroy(c.mod);
    c = channel{};
  }
  release_buffers(s);
  s.started = false;
  return 1;
}

HMUSIC BASS_MusicLoad(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD flags,
                      DWORD /*freq*/) {
  audio_state& s = state();
  if (!s.started || !file) return 0;
  std::uint8_t* owned = nullptr;
  const std::uint8_t* data;
  std::uint32_t size = 0;
  if (mem) {
    data = static_cast<const std::uint8_t*>(file) + offset;
    size = length;
  } else {
    owned = read_file(static_cast<const char*>(file), offset, length, size);
    data = owned;
  }
  openmpt_module* mod = nullptr;
  if (data && size > 0) {
    int error = 0;
    mod = mpt().openmpt_module_create_from_memory2(data, size, mpt().openmpt_log_func_silent,
                                                   nullptr, mpt().openmpt_error_func_ignore,
                                                   nullptr, &error, nullptr, nullptr);
  }
  mem_free(owned);  // the module keeps its own copy of what it needs
  if (!mod) {
    if (++s.load_failures <= 8)
      dprint("audio: cannot load music %s\n", mem ? "from memory" : static_cast<const char*>(file));
    return 0;
  }
  s.load_failures = 0;
  mpt().openmpt_module_set_repeat_count(mod, 0);  // play once
  if (!mem) dprint("audio: loaded %s\n", static_cast<const char*>(file));

  lock_guard g(s.lock);
  channel* slot = nullptr;
  for (channel& c : s.channels)
    if (c.handle == 0) {
      slot = &c;
      break;
    }
  if (!slot) {
    mpt().openmpt_module_destroy(mod);
    dprint("audio: no free music channel\n");
    return 0;
  }
  // Handles count up, skipping 0 and any still in use.
  DWORD h = s.next_handle;
  while (h == 0 || find(s, h)) ++h;
  s.next_handle = h + 1;
  *slot = channel{};
  slot->handle = h;
  slot->mod = mod;
  slot->flags = flags;
  return h;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  audio_state& s = state();
  if (!s.started) return 0;
  lock_guard g(s.lock);
  channel* c = find(s, handle);
  if (!c) return 0;
  if (restart) mpt().openmpt_module_set_position_seconds(c->mod, 0.0);
  c->state = play_state::playing;
  return 1;
}

DWORD BASS_ChannelIsActive(DWORD handle) {
  audio_state& s = state();
  if (!s.started) return BASS_ACTIVE_STOPPED;
  report_device_error(s);  // polled on every redraw pass
  lock_guard g(s.lock);
  const channel* c = find(s, handle);
  if (!c) return BASS_ACTIVE_STOPPED;
  switch (c->state) {
    case play_state::playing:
      return BASS_ACTIVE_PLAYING;
    case play_state::paused:
      return BASS_ACTIVE_PAUSED;
    default:
      return BASS_ACTIVE_STOPPED;
  }
}

BOOL BASS_ChannelStop(DWORD handle) {
  audio_state& s = state();
  if (!s.started) return 0;
  lock_guard g(s.lock);
  channel* c = find(s, handle);
  if (!c) return 0;
  end_channel(*c);
  return 1;
}

BOOL BASS_ChannelPause(DWORD handle) {
  audio_state& s = state();
  if (!s.started) return 0;
  lock_guard g(s.lock);
  channel* c = find(s, handle);
  if (!c || c->state != play_state::playing) return 0;
  c->state = play_state::paused;
  return 1;
}

BOOL BASS_ChannelSlideAttributes(DWORD handle, int /*freq*/, int volume, int pan, DWORD time) {
  audio_state& s = state();
  if (!s.started) return 0;
  lock_guard g(s.lock);
  channel* c = find(s, handle);
  if (!c) return 0;
  const auto frames = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{time} * s.freq / 1000, 0xffffffffu));
  const auto start = [&](slide& sl, float from, float to) {
    sl = slide{true, from, to, frames, 0};
  };
  if (volume == -2 || (volume >= 0 && volume <= 100)) {
    const float from = c->vol.active ? c->vol.at(0) : c->volume;
    start(c->vol, from, volume == -2 ? 0.0f : static_cast<float>(volume) / 100.0f);
    c->stop_after_slide = volume == -2;
  }
  if (pan >= -100 && pan <= 100) {
    const float from = c->bal.active ? c->bal.at(0) : c->pan;
    start(c->bal, from, static_cast<float>(pan) / 100.0f);
  }
  // A zero-length slide takes effect at once.
  if (frames == 0) {
    if (c->vol.active) c->vol.done = c->vol.total;
    if (c->bal.active) c->bal.done = c->bal.total;
    finish_slides(*c);
  }
  return 1;
}

DWORD BASS_ChannelIsSliding(DWORD handle) {
  audio_state& s = state();
  if (!s.started) return 0;
  lock_guard g(s.lock);
  const channel* c = find(s, handle);
  if (!c) return 0;
  return (c->vol.active ? BASS_SLIDE_VOL : 0) | (c->bal.active ? BASS_SLIDE_PAN : 0);
}
