// Window decorators: a frame window around one content window with a title
// bar (the content window's name), a black border, moving by the title bar,
// resizing by the borders and maximising by a double click. A decorator
// removes itself once its content window is gone.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

// The content window sits at (3, 17) inside its decorator.
constexpr std::int32_t DECORATOR_LEFT = 3;
constexpr std::int32_t DECORATOR_TOP = 17;

struct decorator_data {
  std::int32_t dec_start_x, dec_start_y, dec_start_xsize, dec_start_ysize;  // at the last press
  std::int32_t dec_press_x, dec_press_y;  // pointer (screen) at that press
  std::int32_t dec_mode;  // 16 move; else 1 left edge + 2 right edge + 8 bottom edge
  std::int32_t dec_maximized;
  std::int32_t dec_normal_x, dec_normal_y, dec_normal_xsize, dec_normal_ysize;
  std::uint32_t dec_last_click;  // time_ticks() of the last single press
};

// Makes a decorator ("decorator", entry 8 of colors) under `parent` and the
// content window inside it, so that the content lands at (x, y) of the
// parent. Returns the decorator (null when it could not be made).
solvane_window* new_window_with_decorator(const char* name, std::int32_t x, std::int32_t y,
                                          std::int32_t xsize, std::int32_t ysize,
                                          std::uint32_t color, solvane_window* parent,
                                          win_handler handler, window_manager* wm);
std::int32_t decorator_handler(solvane_event* event, window_manager* wm);
