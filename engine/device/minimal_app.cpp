// A minimal application for either device's program when the magazine viewer
// is not part of the build, and for the X11 device's tests: one root window
// with a framebuffer of the screen's size, resized with the window, filled
// with a quiet gradient; Escape quits.
#include <cstdint>

#include "engine/main_loop.h"
#include "engine/wm/wm.h"

namespace {

std::int32_t desktop_handler(solvane_event* event, window_manager* wm) {
  if (event->type == EVT_RESIZE && wm->root != nullptr) {
    direct_draw_resize(wm->root, wm->screen_xsize, wm->screen_ysize, wm);
    return 1;
  }
  return 0;
}

}  // namespace

void user_init(window_manager* wm) {
  if (wm->exit_request != 0) return;  // the device could not start
  solvane_window* desktop = new_window("desktop", 0, 0, wm->screen_xsize, wm->screen_ysize,
                                       0xFF202830u, nullptr, desktop_handler, wm);
  if (desktop == nullptr) return;
  direct_draw_init(desktop, wm->screen_xsize, wm->screen_ysize, wm);
  direct_draw_set_current_window(desktop, wm);
  show_window(desktop, wm);
  recalc_regions(wm);
}

std::int32_t user_event_handler(solvane_event* event, window_manager* wm) {
  if (event->type == EVT_KEY_DOWN && (event->key & KEY_CODE_MASK) == KEY_ESCAPE) {
    wm->exit_request = 1;
    return 1;
  }
  return 0;
}

void user_screen_redraw(window_manager* wm) {
  solvane_window* desktop = wm->root;
  if (desktop == nullptr || desktop->fb == nullptr) return;
  const std::int32_t w = desktop->fb_xsize, h = desktop->fb_ysize;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint32_t shade = static_cast<std::uint32_t>(32 + y * 64 / (h > 0 ? h : 1));
    std::uint32_t* row = desktop->fb + static_cast<std::int64_t>(y) * w;
    for (std::int32_t x = 0; x < w; ++x)
      row[x] = 0xFF000000u | (shade / 2 << 16) | (shade << 8) | shade;
  }
  draw_screen(wm);
}

void user_close(window_manager* wm) {
  if (wm->root != nullptr) remove_window(wm->root, wm);
}
