// Without the audio layer (no libopenmpt) the Linux program plays no music;
// asked to with "sound 1", it says so once.
#include "app/viewer/music.h"
#include "engine/debug_log.h"
#include "engine/main_loop.h"

void music_init() {
  if (get_option(OPTION_SOUND) > 0) dprint("audio: no sound output; music stays silent\n");
}
void music_close() {}
void music_control() {}
void change_track(std::int32_t /*n*/) {}
