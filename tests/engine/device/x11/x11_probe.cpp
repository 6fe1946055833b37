// Probe application for the X11 device tests: logs every event it receives,
// draws a known picture, and offers a few hooks the tests drive by keys.
//   Escape   end the program
//   p        log "PAUSE" and sleep 2.7 s, so that X events pile up (long
//            enough for a test on a loaded machine to queue them)
// After drawing it logs "PROBE: drawn".
// Environment: PROBE_FLAGS sets the window flags (default 0).
#include <cstdint>
#include <cstdlib>

#include "engine/debug_log.h"
#include "engine/device/device.h"
#include "engine/device/x11/entry_x11.h"
#include "engine/main_loop.h"
#include "engine/memory.h"
#include "engine/wm/wm.h"
#include "tests/engine/device/x11/probe_picture.h"

namespace {

[[maybe_unused]] const std::int32_t flags_from_environment = [] {
  const char* f = std::getenv("PROBE_FLAGS");
  user_window_flags = f != nullptr ? std::atoi(f) : 0;
  return user_window_flags;
}();

std::uint32_t* small_picture;
// Frames still to draw. The picture is drawn a few times after start and
// after every redraw request, then left alone so a screenshot sees a
// finished frame.
std::int32_t frames_left = 8;

std::int32_t desktop_handler(solvane_event* event, window_manager*) {
  if (event->type != EVT_DRAW) return 0;
  dprint("PROBE: tree drawn\n");
  frames_left = 8;
  return 1;
}

}  // namespace

void user_init(window_manager* wm) {
  solvane_window* desktop = new_window("desktop", 0, 0, wm->screen_xsize, wm->screen_ysize,
                                       0xFF000000u, nullptr, desktop_handler, wm);
  if (desktop == nullptr) return;
  direct_draw_init(desktop, wm->screen_xsize, wm->screen_ysize, wm);
  direct_draw_set_current_window(desktop, wm);
  show_window(desktop, wm);
  recalc_regions(wm);
  if (desktop->fb != nullptr) {
    for (std::int32_t y = 0; y < desktop->fb_ysize; ++y)
      for (std::int32_t x = 0; x < desktop->fb_xsize; ++x)
        desktop->fb[static_cast<std::int64_t>(y) * desktop->fb_xsize + x] = probe_pattern(x, y);
  }
  small_picture = static_cast<std::uint32_t*>(
      mem_new(MEM_HEAP_DYNAMIC, PROBE_SMALL_W * PROBE_SMALL_H * 4, "probe small", 0));
  if (small_picture != nullptr) {
    for (std::int32_t y = 0; y < PROBE_SMALL_H; ++y)
      for (std::int32_t x = 0; x < PROBE_SMALL_W; ++x)
        small_picture[y * PROBE_SMALL_W + x] = probe_small_pattern(x, y);
  }
  dprint("PROBE: ready %dx%d\n", wm->screen_xsize, wm->screen_ysize);
}

std::int32_t user_event_handler(solvane_event* event, window_manager* wm) {
  dprint("EVENT type=%d x=%d y=%d button=%d key=%d screen=%dx%d\n", event->type, event->x, event->y,
         event->button, event->key, wm->screen_xsize, wm->screen_ysize);
  if (event->type == EVT_KEY_DOWN) {
    const std::int32_t code = event->key & KEY_CODE_MASK;
    if (code == KEY_ESCAPE) wm->exit_request = 1;
    if (code == 'p') {
      dprint("PAUSE\n");
      for (int i = 0; i < 3; ++i) small_pause(900);  // one pause stays below a second
    }
  }
  return 0;
}

void user_screen_redraw(window_manager* wm) {
  if (frames_left == 0) return;
  draw_screen(wm);
  if (small_picture != nullptr) {
    device_draw_bitmap(PROBE_SMALL_DX, PROBE_SMALL_DY, PROBE_SMALL_PUT_W, PROBE_SMALL_PUT_H,
                       PROBE_SMALL_SX, PROBE_SMALL_SY, PROBE_SMALL_W, PROBE_SMALL_H, small_picture,
                       wm);
  }
  for (const probe_shape& s : PROBE_SHAPES) {
    switch (s.kind) {
      case probe_shape::box:
        device_draw_box(s.x, s.y, s.w, s.h, s.color, wm);
        break;
      case probe_shape::line:
        device_draw_line(s.x, s.y, s.x + s.w - 1, s.y, s.color, wm);
        break;
      case probe_shape::pixel:
        device_draw_pixel(s.x, s.y, s.color, wm);
        break;
    }
  }
  if (--frames_left == 0) dprint("PROBE: drawn\n");
}

void user_close(window_manager* wm) {
  mem_free(small_picture);
  small_picture = nullptr;
  remove_window(wm->root, wm);
}

int main(int argc, char** argv) {
  return device_x11_run(argc, argv, &wm);
}
