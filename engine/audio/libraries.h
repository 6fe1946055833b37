// The audio layer's calls into libopenmpt and ALSA's libasound, through one
// table of function pointers per library. The lists below are the only place
// that names the entry points. The Windows program links libopenmpt
// statically and its table holds the linked functions. The Linux program
// opens the libraries at run time, only when music is asked for, so it
// starts on desktops that have neither.
#pragma once

#include <libopenmpt/libopenmpt.h>
#if !defined(_WIN32) && defined(SOLVANE_AUDIO_ALSA)
#include <alsa/asoundlib.h>
#endif

#define AUDIO_OPENMPT_CALLS(X)                    \
  X(openmpt_module_create_from_memory2)           \
  X(openmpt_module_destroy)                       \
  X(openmpt_module_read_interleaved_float_stereo) \
  X(openmpt_module_set_position_seconds)          \
  X(openmpt_module_set_repeat_count)              \
  X(openmpt_log_func_silent)                      \
  X(openmpt_error_func_ignore)

#define AUDIO_ALSA_CALLS(X)    \
  X(snd_lib_error_set_handler) \
  X(snd_pcm_open)              \
  X(snd_pcm_set_params)        \
  X(snd_pcm_get_params)        \
  X(snd_pcm_drop)              \
  X(snd_pcm_close)             \
  X(snd_pcm_writei)            \
  X(snd_pcm_wait)              \
  X(snd_pcm_recover)           \
  X(snd_strerror)

#define AUDIO_CALL_MEMBER(name) decltype(&::name) name = nullptr;

struct openmpt_calls {
  AUDIO_OPENMPT_CALLS(AUDIO_CALL_MEMBER)
};

#ifdef _WIN32
// The statically linked library.
#define AUDIO_CALL_LINKED(name) &::name,
inline constexpr openmpt_calls linked_openmpt{AUDIO_OPENMPT_CALLS(AUDIO_CALL_LINKED)};
#undef AUDIO_CALL_LINKED
#else
#ifdef SOLVANE_AUDIO_ALSA
struct alsa_calls {
  AUDIO_ALSA_CALLS(AUDIO_CALL_MEMBER)
};
#endif

// Where the Linux program looks for libraries of its own: the folder "lib"
// beside the program (make_issue --bundle puts libopenmpt there).
constexpr const char* AUDIO_CARRIED_FOLDER = "lib";
constexpr const char* AUDIO_OPENMPT_LIBRARY = "libopenmpt.so.0";
constexpr const char* AUDIO_ALSA_LIBRARY = "libasound.so.2";

struct loaded_library;
void library_close(loaded_library& lib);

// A shared library opened at run time, with the libraries of the program's
// own lib/ folder it was loaded after; all are closed with the object.
struct loaded_library {
  static constexpr int MAX_CARRIED = 16;
  void* handle = nullptr;
  void* carried[MAX_CARRIED] = {};
  int carried_count = 0;

  loaded_library() = default;
  ~loaded_library() { library_close(*this); }
  loaded_library(const loaded_library&) = delete;
  loaded_library& operator=(const loaded_library&) = delete;
};

// Fills the table from the library: first the program's own lib/ copy
// (opened after the other libraries there, which it may need), then the
// system's; a copy counts only when it has every entry point of the list.
// False when neither does: nothing stays open, the table is left as it was
// and `why` holds the loader's message (the lib/ copy's, when there is one).
bool audio_open_openmpt(loaded_library& lib, openmpt_calls& calls, char* why, int why_size);
#ifdef SOLVANE_AUDIO_ALSA
bool audio_open_alsa(loaded_library& lib, alsa_calls& calls, char* why, int why_size);
#endif
#endif

#undef AUDIO_CALL_MEMBER
