// Clipped lines and outlines through the device. Kept in a file of their own:
// only this code needs device_draw_line, which not every device offers.
#include "engine/device/device.h"
#include "engine/wm/line_clip.h"
#include "engine/wm/wm.h"
#include "engine/wrapping.h"

std::int32_t make_code(std::int32_t x, std::int32_t y, std::int32_t left, std::int32_t top,
                       std::int32_t right, std::int32_t bottom, window_manager*) {
  return line_outcode(x, y, left, top, right, bottom);
}

namespace {

// The line in screen coordinates (64-bit, so ends moved by a window offset
// keep their place), clipped to the rectangle and drawn. What is left lies
// inside the rectangle and so fits the device's 32-bit coordinates.
void draw_clipped(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by,
                  std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                  std::uint32_t color, window_manager* wm) {
  if (!clip_line(ax, ay, bx, by, left, top, right, bottom)) return;
  device_draw_line(static_cast<std::int32_t>(ax), static_cast<std::int32_t>(ay),
                   static_cast<std::int32_t>(bx), static_cast<std::int32_t>(by), color, wm);
}

}  // namespace

void draw_line2(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                std::uint32_t color, window_manager* wm) {
  draw_clipped(x1, y1, x2, y2, left, top, right, bottom, color, wm);
}

void win_draw_line(solvane_window* win, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                   std::int32_t y2, std::uint32_t color, window_manager* wm) {
  if (!win || !win->visible || !win->visible_region) return;
  const std::int64_t ax = win->abs_x, ay = win->abs_y;
  for (std::int32_t i = 0;; i++) {
    MWCLIPREGION* reg = win->visible_region;
    if (!reg || i >= reg->num_rects) break;
    const MWRECT r = reg->rects[i];
    draw_clipped(x1 + ax, y1 + ay, x2 + ax, y2 + ay, r.left, r.top, r.right, r.bottom, color, wm);
  }
}

namespace {

// Edge coordinates wrap in 32 bits like the rest of the window arithmetic:
// a + b + c.
std::int32_t wsum(std::int32_t a, std::int32_t b, std::int32_t c = 0) {
  return wrap_add(wrap_add(a, b), c);
}

}  // namespace

void win_draw_frame(solvane_window* win, std::int32_t x, std::int32_t y, std::int32_t xsize,
                    std::int32_t ysize, std::uint32_t color, window_manager* wm) {
  const std::int32_t r = wsum(x, xsize, -1);
  const std::int32_t b = wsum(y, ysize, -1);
  win_draw_line(win, x, y, wsum(x, xsize), y, color, wm);
  win_draw_line(win, r, y, r, b, color, wm);
  win_draw_line(win, r, b, x, b, color, wm);
  win_draw_line(win, x, b, x, y, color, wm);
}

namespace {

// Colour moved a quarter toward `other`, per channel, top byte 0.
std::uint32_t quarter_toward(std::uint32_t color, std::uint32_t other) {
  return blend_channels(color, 192, other, 64);
}

}  // namespace

void win_draw_frame3d(solvane_window* win, std::int32_t x, std::int32_t y, std::int32_t xsize,
                      std::int32_t ysize, std::uint32_t color, std::int32_t raised,
                      window_manager* wm) {
  const std::uint32_t light = quarter_toward(color, wm->white);
  const std::uint32_t dark = quarter_toward(color, wm->black);
  const std::uint32_t top_right = raised ? light : dark;
  const std::uint32_t left_bottom = raised ? dark : light;
  const std::int32_t r = wsum(x, xsize, -1);
  const std::int32_t b = wsum(y, ysize, -1);
  win_draw_line(win, x, y, wsum(x, xsize), y, top_right, wm);
  win_draw_line(win, r, y, r, b, top_right, wm);
  win_draw_line(win, x, y, x, b, left_bottom, wm);
  win_draw_line(win, x, b, wsum(x, xsize), b, left_bottom, wm);
}
