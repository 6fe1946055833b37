// The music operations of every build without the audio layer (no
// libopenmpt found at configure time): no music plays; asked to with
// "sound 1", the program says so once.
#include "app/viewer/music.h"
#include "engine/debug_log.h"
#include "engine/main_loop.h"

void music_init() {
  if (get_option(OPTION_SOUND) > 0) dprint("audio: no sound output; music stays silent\n");
}
void music_close() {}
void music_control() {}
void change_track(std::int32_t /*n*/) {}
