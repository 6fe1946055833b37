// The browser's output: WebAudio (web_audio.js) plays the blocks the mixer
// hands it. There is no mixer thread: the browser pulls. Whenever the
// queue of WebAudio falls short of its target, web_audio.js calls
// audio_web_mix, between two passes of the program's loop (while it waits
// in emscripten_sleep); a caller that waits for a fade mixes ahead with
// audio_mix_ahead. libopenmpt is a wasm module of its own, openmpt_web.js
// and openmpt_web.wasm beside the page, fetched only when the music starts
// (an issue without music downloads none of it); its calls go through
// web_audio.js, which copies the module's bytes in and the samples out.
#include <emscripten.h>

#include <cstdint>

#include "engine/audio/audio.h"
#include "engine/audio/mixer.h"
#include "engine/debug_log.h"
#include "engine/time.h"

namespace {

// How long the music waits for the module player to arrive.
constexpr std::uint32_t PLAYER_WAIT_MS = 60000;
// audio_mix_ahead keeps the queue below this (ms of sound).
constexpr std::uint32_t AHEAD_LIMIT_MS = 1000;

// clang-format off
// The player: 0 while it loads, 1 ready, -1 failed (the reason into `why`).
EM_JS(int, web_player_state, (char* why, int why_size), {
  var a = Module.solvaneAudio;
  a.load_player();
  if (a.player_state() < 0) stringToUTF8(a.player_error(), why, why_size);
  return a.player_state();
});
EM_JS(int, web_audio_open, (int freq), { return Module.solvaneAudio.open(freq); });
EM_JS(void, web_audio_close, (), { Module.solvaneAudio.close(); });
EM_JS(void, web_audio_push, (const std::int16_t* pcm, int frames), {
  Module.solvaneAudio.push(HEAP16.subarray(pcm >> 1, (pcm >> 1) + 2 * frames));
});
EM_JS(int, web_audio_queued, (), { return Module.solvaneAudio.queued(); });

EM_JS(int, web_mpt_create, (const void* data, int size), {
  return Module.solvaneAudio.mpt_create(HEAPU8.subarray(data, data + size));
});
EM_JS(void, web_mpt_destroy, (int mod), { Module.solvaneAudio.mpt_destroy(mod); });
EM_JS(int, web_mpt_read, (int mod, int rate, int frames, float* out), {
  var got = Module.solvaneAudio.mpt_read(mod, rate, frames);
  if (got > 0) HEAPF32.set(Module.solvaneAudio.mpt_samples(got), out >> 2);
  return got;
});
EM_JS(double, web_mpt_set_position, (int mod, double seconds), {
  return Module.solvaneAudio.mpt_set_position(mod, seconds);
});
EM_JS(int, web_mpt_set_repeat, (int mod, int count), {
  return Module.solvaneAudio.mpt_set_repeat(mod, count);
});
// clang-format on

// libopenmpt's calls with its own signatures, on the player module. A
// module is known by its address in the player's memory.
int as_id(openmpt_module* mod) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(mod));
}

openmpt_module* create_from_memory2(const void* data, std::size_t size, openmpt_log_func, void*,
                                    openmpt_error_func, void*, int* error, const char** message,
                                    const openmpt_module_initial_ctl*) {
  if (error) *error = 0;
  if (message) *message = nullptr;
  if (size > 0x7FFFFFFFu) return nullptr;
  const int id = web_mpt_create(data, static_cast<int>(size));
  return reinterpret_cast<openmpt_module*>(static_cast<std::uintptr_t>(id));
}

void destroy(openmpt_module* mod) {
  web_mpt_destroy(as_id(mod));
}

std::size_t read_float_stereo(openmpt_module* mod, std::int32_t rate, std::size_t count,
                              float* out) {
  if (count > 0x100000u) count = 0x100000u;
  const int got = web_mpt_read(as_id(mod), rate, static_cast<int>(count), out);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

double set_position_seconds(openmpt_module* mod, double seconds) {
  return web_mpt_set_position(as_id(mod), seconds);
}

int set_repeat_count(openmpt_module* mod, std::int32_t count) {
  return web_mpt_set_repeat(as_id(mod), count);
}

// The player logs nothing and ignores errors itself (web_audio.js); these
// stand in for its functions of the same names.
void log_silent(const char*, void*) {}
int error_ignore(int, void*) {
  return 0;
}

constexpr openmpt_calls player_calls{create_from_memory2,  destroy,          read_float_stereo,
                                     set_position_seconds, set_repeat_count, log_silent,
                                     error_ignore};

bool device_open = false;

// The module player's arrival after BASS_Init.
enum player_wait_state { wait_none, wait_pending, wait_failed };
player_wait_state player_wait = wait_none;
std::uint32_t player_asked = 0;

}  // namespace

namespace audio {

const openmpt_calls& mpt() {
  return player_calls;
}

// The player may still be on its way: the program goes on (its first
// frames do not wait for it) and the music joins when it has arrived
// (audio_player_waiting).
bool open_libraries(audio_state&) {
  char why[256] = {};
  const int state = web_player_state(why, sizeof why);
  if (state == 0 && player_wait == wait_none) {
    player_wait = wait_pending;
    player_asked = time_ticks();
  }
  if (state >= 0) return true;
  dprint("audio: cannot load openmpt_web.js (%s); music stays silent\n", why);
  return false;
}

bool open_device(audio_state& s) {
  const int rate = web_audio_open(static_cast<int>(s.freq));
  if (rate <= 0) return false;
  // The browser may keep its own rate: the mixer follows it (the blocks
  // keep their size, allocated already).
  s.freq = static_cast<DWORD>(rate);
  device_open = true;
  return true;
}

void close_device(audio_state&) {
  if (!device_open) return;
  web_audio_close();
  device_open = false;
}

const char* device_error_text(int) {
  return "";
}

bool start_mixer(audio_state& s) {
  if (s.memory_output) {
    dprint("audio: the browser has no memory output\n");
    return false;
  }
  return true;
}

void stop_mixer(audio_state& s) {
  s.quit.store(true);
}

}  // namespace audio

using namespace audio;

// One block for WebAudio; 0 when the output is not running.
extern "C" EMSCRIPTEN_KEEPALIVE int audio_web_mix() {
  audio_state& s = state();
  if (!s.started || !device_open) return 0;
  mix_into(s, s.out);
  web_audio_push(s.out, static_cast<int>(s.block));
  return static_cast<int>(s.block);
}

bool audio_mix_ahead() {
  audio_state& s = state();
  if (!s.started || !device_open) return false;
  if (static_cast<std::uint64_t>(web_audio_queued()) >=
      std::uint64_t{s.freq} * AHEAD_LIMIT_MS / 1000)
    return false;
  return audio_web_mix() > 0;
}

bool audio_player_waiting() {
  if (player_wait == wait_none) return false;
  if (player_wait == wait_failed) return true;
  char why[256] = {};
  const int state = web_player_state(why, sizeof why);
  if (state == 1) {
    player_wait = wait_none;
    return false;
  }
  if (state == 0 && time_ticks() - player_asked < PLAYER_WAIT_MS) return true;
  player_wait = wait_failed;
  dprint("audio: cannot load openmpt_web.js (%s); music stays silent\n",
         state == 0 ? "it did not arrive in time" : why);
  return true;
}
