// The module player's calls as the viewer uses them: start and release the
// output, load a tracker module (MOD, XM, S3M, IT, MO3...) into a music
// channel, play, pause, stop and fade it out. Behind it: libopenmpt and a
// mixer on the layer's own thread (in the browser, WebAudio pulls the mixed
// blocks between passes of the main loop). All calls are made from one (the
// main) thread; the mixer shares only state guarded by the layer's lock.
#pragma once

#include <cstdint>

// 32-bit values; on Windows the very types of its headers, so both agree.
#ifdef _WIN32
using DWORD = unsigned long;
#else
using DWORD = std::uint32_t;
#endif
static_assert(sizeof(DWORD) == 4);
using BOOL = int;
using HMUSIC = DWORD;  // a music channel; 0 is no channel

// BASS_MusicLoad flags.
constexpr DWORD BASS_MUSIC_RAMP = 0x200;        // volume ramping (always on here)
constexpr DWORD BASS_MUSIC_RAMPS = 0x400;       // sensitive ramping (always on here)
constexpr DWORD BASS_MUSIC_AUTOFREE = 0x40000;  // release the channel when it ends or is stopped

// BASS_ChannelIsActive results.
constexpr DWORD BASS_ACTIVE_STOPPED = 0;
constexpr DWORD BASS_ACTIVE_PLAYING = 1;
constexpr DWORD BASS_ACTIVE_PAUSED = 3;

// BASS_ChannelIsSliding result bits.
constexpr DWORD BASS_SLIDE_FREQ = 1;
constexpr DWORD BASS_SLIDE_VOL = 2;
constexpr DWORD BASS_SLIDE_PAN = 4;

// Opens the output (`device` -1: the default one) at `freq` Hz, 16-bit
// stereo. `flags`, `win` and `clsid` are accepted and unused. Fails (0) when
// there is no output device or the layer is already started.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid);
// Stops the mixer, releases every channel and closes the output.
BOOL BASS_Free();

// Loads a module: `mem` 0 reads the file named by `file` from byte `offset`
// (`length` 0: to its end); `mem` non-zero takes `length` bytes at
// `file` + `offset`. `freq` is ignored (the output rate is used). Returns the
// new channel, stopped, or 0 when the layer is not started or the data cannot
// be read or decoded. The module plays once.
HMUSIC BASS_MusicLoad(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD flags,
                      DWORD freq);

// Starts or resumes the channel (`restart` non-zero: from its beginning).
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
// BASS_ACTIVE_PLAYING, BASS_ACTIVE_PAUSED, or BASS_ACTIVE_STOPPED (also for a
// channel that has ended, been stopped, released, or never existed).
DWORD BASS_ChannelIsActive(DWORD handle);
BOOL BASS_ChannelStop(DWORD handle);
// Pauses a playing channel; fails when it is not playing.
BOOL BASS_ChannelPause(DWORD handle);
// Slides the attributes over `time` ms of output: `freq` -1 keeps the rate
// (other values are accepted and ignored), `volume` 0..100 slides to that
// level, -1 keeps it, -2 slides to silence and then stops the channel;
// `pan` -100..100 slides the balance, -101 keeps it. A slide on a paused
// channel runs on (silently), so a fade-and-stop always completes.
BOOL BASS_ChannelSlideAttributes(DWORD handle, int freq, int volume, int pan, DWORD time);
// Bits BASS_SLIDE_VOL / BASS_SLIDE_PAN while those slides run; 0 otherwise.
DWORD BASS_ChannelIsSliding(DWORD handle);
