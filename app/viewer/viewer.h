// The viewer's side of the engine: the four application callbacks
// (user_init, user_event_handler, user_screen_redraw, user_close, declared
// in engine/main_loop.h), the handler of the "desktop" window and the input
// rules that turn keys and the mouse into scrolling and page changes.
#pragma once

#include <cstdint>

#include "app/issue/issue.h"

struct window_manager;
struct solvane_event;

extern float const_speed;          // speed held by a key, 0 when none is down
extern float menu_yoffset;         // the menu's offset, saved when a page is opened
extern std::int32_t drag_y_start;  // pointer row where a drag on a page started
extern float start_offset;         // yoffset when that drag started
// 1 once user_init has set up the screen, the font and the menu.
extern std::int32_t viewer_ready;
// 1 when user_init could not start the viewer (no window, framebuffer or
// font): from then on events and redraws are ignored and the program ends.
extern std::int32_t viewer_failed;

constexpr const char* FONT_PATH = issue::font_file;
constexpr std::int32_t FONT_COLUMNS = 32;
constexpr std::int32_t FONT_ROWS = 8;
constexpr float SPEED_LINE = 80.0f;
constexpr float SPEED_PAGE = 200.0f;

std::int32_t desktop2_handler(solvane_event* event, window_manager* wm);
