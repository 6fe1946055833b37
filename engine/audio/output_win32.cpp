// The Windows output: winmm's waveOut with DEVICE_BLOCKS buffers of one
// block each, filled by the layer's mixer thread; libopenmpt is linked in.
#include <windows.h>
#include <mmsystem.h>

#include "engine/audio/mixer.h"

namespace audio {

namespace {

struct waveout_device {
  HANDLE thread = nullptr;
  HWAVEOUT wave = nullptr;
  HANDLE wave_event = nullptr;
  WAVEHDR headers[DEVICE_BLOCKS] = {};
} dev;

// A device that takes sound faster than it plays it (a null device) would
// otherwise run the music, and the slides, ahead of time: the mixer never
// gets further ahead of the clock than the queued buffers.
void wave_loop(audio_state& s) {
  int i = 0;
  const ULONGLONG start = GetTickCount64();
  const std::uint64_t ahead = std::uint64_t{DEVICE_BLOCKS} * s.block;
  std::uint64_t mixed = 0;
  while (!s.quit.load()) {
    WAVEHDR& h = dev.headers[i];
    if (!(h.dwFlags & WHDR_DONE)) {
      WaitForSingleObject(dev.wave_event, 20);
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
    waveOutWrite(dev.wave, &h, sizeof h);
    i = (i + 1) % DEVICE_BLOCKS;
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

}  // namespace

const openmpt_calls& mpt() {
  return linked_openmpt;
}

// Linked in: always there.
bool open_libraries(audio_state&) {
  return true;
}

bool open_device(audio_state& s) {
  WAVEFORMATEX fmt = {};
  fmt.wFormatTag = WAVE_FORMAT_PCM;
  fmt.nChannels = 2;
  fmt.nSamplesPerSec = s.freq;
  fmt.wBitsPerSample = 16;
  fmt.nBlockAlign = 4;
  fmt.nAvgBytesPerSec = s.freq * 4;
  dev.wave_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!dev.wave_event) return false;
  if (waveOutOpen(&dev.wave, WAVE_MAPPER, &fmt, reinterpret_cast<DWORD_PTR>(dev.wave_event), 0,
                  CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    dev.wave = nullptr;
    CloseHandle(dev.wave_event);
    dev.wave_event = nullptr;
    return false;
  }
  for (int i = 0; i < DEVICE_BLOCKS; ++i) {
    WAVEHDR& h = dev.headers[i];
    h = WAVEHDR{};
    h.lpData = reinterpret_cast<LPSTR>(s.out + std::size_t{2} * s.block * i);
    h.dwBufferLength = s.block * 4;
    waveOutPrepareHeader(dev.wave, &h, sizeof h);
    h.dwFlags |= WHDR_DONE;  // free to fill
  }
  return true;
}

void close_device(audio_state&) {
  if (!dev.wave) return;
  waveOutReset(dev.wave);
  for (WAVEHDR& h : dev.headers) waveOutUnprepareHeader(dev.wave, &h, sizeof h);
  waveOutClose(dev.wave);
  dev.wave = nullptr;
  CloseHandle(dev.wave_event);
  dev.wave_event = nullptr;
}

// waveOut's loop reports no errors of its own.
const char* device_error_text(int) {
  return "";
}

bool start_mixer(audio_state&) {
  dev.thread = CreateThread(nullptr, 0, mixer_thread, nullptr, 0, nullptr);
  return dev.thread != nullptr;
}

void stop_mixer(audio_state& s) {
  s.quit.store(true);
  WaitForSingleObject(dev.thread, INFINITE);
  CloseHandle(dev.thread);
  dev.thread = nullptr;
}

}  // namespace audio

bool audio_mix_ahead() {
  return false;  // the mixer thread keeps the device fed
}

bool audio_player_waiting() {
  return false;
}
