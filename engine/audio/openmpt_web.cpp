// The module player of the web program: libopenmpt built as a wasm module of
// its own (openmpt_web.js, openmpt_web.wasm), which the page fetches only for
// an issue with music. web_audio.js drives it with these calls and with
// libopenmpt's own openmpt_module_destroy, _set_position_seconds and
// _set_repeat_count.
#include <emscripten.h>
#include <libopenmpt/libopenmpt.h>

#include <cstdint>
#include <cstdlib>

namespace {

float* samples = nullptr;  // the last read's interleaved stereo frames
std::size_t sample_frames = 0;

}  // namespace

extern "C" {

// A module from `size` bytes at `data` (which the caller frees), or null.
// Logging and error reports stay silent: a file the player cannot read is
// simply no module.
EMSCRIPTEN_KEEPALIVE openmpt_module* solvane_mpt_create(const void* data, std::size_t size) {
  return openmpt_module_create_from_memory2(data, size, openmpt_log_func_silent, nullptr,
                                            openmpt_error_func_ignore, nullptr, nullptr, nullptr,
                                            nullptr);
}

// Reads up to `frames` frames at `rate` Hz into the sample buffer
// (solvane_mpt_samples); returns the frames read, 0 at the end or when the
// buffer cannot grow.
EMSCRIPTEN_KEEPALIVE std::size_t solvane_mpt_read(openmpt_module* mod, std::int32_t rate,
                                                  std::size_t frames) {
  if (frames > sample_frames) {
    float* grown = static_cast<float*>(std::realloc(samples, frames * 2 * sizeof(float)));
    if (!grown) return 0;
    samples = grown;
    sample_frames = frames;
  }
  return openmpt_module_read_interleaved_float_stereo(mod, rate, frames, samples);
}

EMSCRIPTEN_KEEPALIVE float* solvane_mpt_samples() {
  return samples;
}

}  // extern "C"
