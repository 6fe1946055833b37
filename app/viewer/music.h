// Background music: tracker modules played one after another in an endless
// cycle; the digit keys pause or choose a track. The X11 program has no
// sound unless "sound 1" is in the option file.
#pragma once

#include <cstdint>

void music_init();
void music_close();
// Called on every redraw pass: keeps a track playing.
void music_control();
// 255 pauses; 0 .. tracks - 1 fades the current track out and selects n.
void change_track(std::int32_t n);
