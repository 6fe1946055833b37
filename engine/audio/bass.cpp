// The audio layer: music channels decoded by libopenmpt, mixed into 16-bit
// stereo blocks for the output (output_*.cpp: waveOut on Windows, ALSA's
// default device on Linux, WebAudio in the browser) or a memory capture for
// tests. On Windows and Linux the mixer runs on the layer's own thread; the
// channel table, the capture and the stop flag are shared with it and
// guarded by one lock; the main thread only issues the calls of bass.h.
// Every buffer is allocated on the main thread (the memory manager is
// single-threaded); the mixer allocates nothing itself.
#include "engine/audio/bass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/audio/audio.h"
#include "engine/audio/mixer.h"
#include "engine/debug_log.h"
#include "engine/memory.h"

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <chrono>
#include <thread>
#endif

namespace audio {

audio_state& state() {
  static audio_state s;
  return s;
}

namespace {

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

// One block of every channel as 16-bit PCM into `out`; the lock is held.
void mix_pcm(audio_state& s, std::int16_t* out) {
  mix_block(s);
  to_pcm(s.mix, out, 2 * s.block);
  s.frames_mixed += s.block;
}

#ifndef __EMSCRIPTEN__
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

void memory_step(audio_state& s) {
  lock_guard g(s.lock);
  mix_pcm(s, s.out);
  capture_block(s);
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

void mix_into(audio_state& s, std::int16_t* out) {
  lock_guard g(s.lock);
  mix_pcm(s, out);
}

#ifndef __EMSCRIPTEN__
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

#endif

// A program that ends without BASS_Free: the mixer stops before the state
// goes away (its buffers are left to the memory manager's final release).
audio_state::~audio_state() {
  if (!started) return;
  stop_mixer(*this);
  close_device(*this);
}

}  // namespace audio

using namespace audio;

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
  const std::uint32_t out_frames = s.memory_output ? s.block : s.block * DEVICE_BLOCKS;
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
  if (!start_mixer(s)) {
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
  stop_mixer(s);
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
