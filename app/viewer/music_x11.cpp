// Without the audio layer (no libopenmpt) the Linux program plays no music.
#include "app/viewer/music.h"

void music_init() {}
void music_close() {}
void music_control() {}
void change_track(std::int32_t /*n*/) {}
