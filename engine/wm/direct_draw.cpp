// Direct-draw framebuffers: drawing straight into a window's pixel block
// (with the global opacity) and presenting it through the visible region.
#include <algorithm>
#include <cstring>

#include "engine/memory.h"
#include "engine/wm/line_clip.h"
#include "engine/wm/wm.h"
#include "engine/wrapping.h"

namespace {

// Gives the pixel count and checks that its bytes, four per pixel, stay within the limit: 640 by
// 480 makes 307200 pixels or 1228800 bytes. A side of 0 is accepted and gives a count of 0.
bool valid_size(std::int32_t xsize, std::int32_t ysize, std::int64_t* n) {
  if (xsize < 0 || ysize < 0) return false;
  *n = std::int64_t{xsize} * ysize;
  // The memory manager takes 32-bit sizes.
  return *n * 4 <= 0x7FFFFFF0;
}

std::uint32_t* alloc_pixels(std::int64_t n) {
  return static_cast<std::uint32_t*>(
      mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(n * 4), "direct_draw_init", 0));
}

// Forgets the current framebuffer when its block is about to go away.
void drop_current(solvane_window* win, window_manager* wm) {
  // Another window's target is left alone. For the current window the cleared pointer makes
  // have_target fail, so the line, box and character functions stop writing into a block that is
  // about to be freed.
  if (wm->dd_window != win) return;
  wm->dd_pixels = nullptr;
  wm->dd_xsize = 0;
  wm->dd_ysize = 0;
  wm->dd_window = nullptr;
}

bool have_target(const window_manager* wm) {
  return wm->dd_pixels && wm->dd_xsize > 0 && wm->dd_ysize > 0;
}

// Blends `color` into `count` pixels at `p` with opacity a (1..254):
// the colour's part is looked up once, each pixel costs three look-ups.
void blend_run(std::uint32_t* p, std::int32_t count, std::uint32_t color, std::int32_t a) {
  // A row of g_mul has 256 entries, one per channel value. The numbers of the two rows, 256 - a
  // and a, add up to 256, which the shift by 8 below divides out again.
  const std::uint16_t* keep = g_mul + (static_cast<std::uint32_t>(256 - a) << 8);
  const std::uint16_t* give = g_mul + (static_cast<std::uint32_t>(a) << 8);
  const std::uint32_t nr = give[(color >> 16) & 255];
  const std::uint32_t ng = give[(color >> 8) & 255];
  const std::uint32_t nb = give[color & 255];
  for (std::int32_t i = 0; i < count; i++) {
    const std::uint32_t old = p[i];
    const std::uint32_t r = (keep[(old >> 16) & 255] + nr) >> 8;
    const std::uint32_t g = (keep[(old >> 8) & 255] + ng) >> 8;
    const std::uint32_t b = (keep[old & 255] + nb) >> 8;
    p[i] = (r << 16) | (g << 8) | b;
  }
}

inline void put(std::uint32_t* p, std::uint32_t color, std::int32_t a) {
  *p = dd_blend(*p, color, a);
}

}  // namespace

// Frees an earlier block through direct_draw_deinit, so win->fb must be null or a valid block even
// on the first call. A window that was current has to be made current again afterwards. After a
// refused size or a failed allocation it has no framebuffer and both sizes are 0.
void direct_draw_init(solvane_window* win, std::int32_t xsize, std::int32_t ysize,
                      window_manager* wm) {
  if (!win) return;
  direct_draw_deinit(win, wm);
  std::int64_t n = 0;
  if (!valid_size(xsize, ysize, &n)) return;
  win->fb = alloc_pixels(n);
  if (!win->fb) return;
  win->fb_xsize = xsize;
  win->fb_ysize = ysize;
}

void direct_draw_deinit(solvane_window* win, window_manager* wm) {
  if (!win) return;
  // Must come before the block is freed, because wm->dd_pixels is a copy of the same pointer.
  if (win->fb) drop_current(win, wm);
  mem_free(win->fb);
  win->fb = nullptr;
  win->fb_xsize = 0;
  win->fb_ysize = 0;
}

void direct_draw_resize(solvane_window* win, std::int32_t xsize, std::int32_t ysize,
                        window_manager* wm) {
  if (!win || !win->fb) return;
  std::int64_t n = 0;
  if (!valid_size(xsize, ysize, &n)) return;
  const bool current = wm->dd_window == win;
  const std::int64_t room = mem_get_size(win->fb) / 4;
  if (room < n) {
    // A quarter of spare room lets later small enlargements reuse the block: going from 100 by 100
    // to 110 by 110 needs 12100 pixels and asks for 15125, which still holds 120 by 120 (14400).
    std::int64_t grown = n + n / 4;
    if (grown * 4 > 0x7FFFFFF0) grown = n;
    mem_free(win->fb);
    win->fb = alloc_pixels(grown);
    if (!win->fb) {
      win->fb_xsize = 0;
      win->fb_ysize = 0;
      if (current) drop_current(win, wm);
      return;
    }
  }
  win->fb_xsize = xsize;
  win->fb_ysize = ysize;
  std::memset(win->fb, 0, static_cast<std::size_t>(n) * 4);
  // The drawing functions work from the copies in wm, and both address and size may have changed.
  if (current) {
    wm->dd_pixels = win->fb;
    wm->dd_xsize = win->fb_xsize;
    wm->dd_ysize = win->fb_ysize;
  }
}

// Copies the block's address and size into wm, where the drawing functions read them. A window
// without a framebuffer leaves the previous target in place.
void direct_draw_set_current_window(solvane_window* win, window_manager* wm) {
  if (!win || !win->fb) return;
  wm->dd_pixels = win->fb;
  wm->dd_xsize = win->fb_xsize;
  wm->dd_ysize = win->fb_ysize;
  wm->dd_window = win;
}

void direct_draw(solvane_window* win, window_manager* wm) {
  if (!win || !win->fb) return;
  win_draw_bitmap(win, 0, 0, win->fb_xsize, win->fb_ysize, win->fb, wm);
}

void draw_screen(window_manager* wm) {
  direct_draw(wm->dd_window, wm);
}

void clear_screen(window_manager* wm) {
  solvane_window* w = wm->dd_window;
  if (!w || !w->fb) return;
  std::memset(w->fb, 0,
              static_cast<std::size_t>(w->fb_xsize) * static_cast<std::size_t>(w->fb_ysize) * 4);
}

std::int32_t make_code(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                       window_manager*) {
  return line_outcode(x, y, 0, 0, xsize, ysize);
}

void draw_line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint32_t color, window_manager* wm) {
  if (!have_target(wm)) return;
  const std::int64_t xs = wm->dd_xsize, ys = wm->dd_ysize;
  std::int64_t ax = x1, ay = y1, bx = x2, by = y2;
  // Clipping comes first because p is walked below without further bounds checks, so both ends
  // must lie inside the framebuffer.
  if (!clip_line(ax, ay, bx, by, 0, 0, xs, ys)) return;

  const std::int32_t a = wm->dd_opacity;
  if (a <= 0) return;
  const std::int64_t dx = bx > ax ? bx - ax : ax - bx;
  const std::int64_t dy = by > ay ? by - ay : ay - by;
  const std::int64_t step_x = bx >= ax ? 1 : -1;
  const std::int64_t row = by >= ay ? xs : -xs;
  std::uint32_t* p = wm->dd_pixels + ay * xs + ax;
  std::int64_t acc = 0;
  if (dx > dy) {
    // The longer axis moves one pixel per step, the shorter by a slope with 10 fraction bits. For
    // dx = 4 and dy = 2, inc is 512 and the five pixels lie on rows 0, 0, 1, 1, 2. Rounding inc
    // down keeps the shorter axis from passing the end point.
    const std::int64_t inc = dy * 1024 / dx;
    for (std::int64_t i = 0; i <= dx; i++) {
      put(p, color, a);
      p += step_x;
      const std::int64_t before = acc >> 10;
      acc += inc;
      if ((acc >> 10) != before) p += row;
    }
  } else {
    // Here dx <= dy, so dy is 0 only for a single point, which the loop draws once.
    const std::int64_t inc = dy ? dx * 1024 / dy : 0;
    for (std::int64_t i = 0; i <= dy; i++) {
      put(p, color, a);
      p += row;
      const std::int64_t before = acc >> 10;
      acc += inc;
      if ((acc >> 10) != before) p += step_x;
    }
  }
}

// The sizes are distances between the edges: x = 10 with xsize = 20 draws columns 10 to 30, one
// more than draw_box covers.
void draw_frame(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                std::uint32_t color, window_manager* wm) {
  // The far edges wrap in 32 bits, as every coordinate sum here does.
  const std::int32_t r = wrap_add(x, xsize);
  const std::int32_t b = wrap_add(y, ysize);
  draw_line(x, y, r, y, color, wm);
  draw_line(r, y, r, b, color, wm);
  draw_line(r, b, x, b, color, wm);
  draw_line(x, b, x, y, color, wm);
}

void draw_box(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
              std::uint32_t color, window_manager* wm) {
  if (!have_target(wm)) return;
  std::int64_t bx = x, by = y, w = xsize, h = ysize;
  // Cuts off what lies left of the framebuffer: x = -5 with a width of 20 becomes column 0 with a
  // width of 15.
  if (bx < 0) {
    w += bx;
    bx = 0;
  }
  if (by < 0) {
    h += by;
    by = 0;
  }
  if (bx + w < 1 || by + h < 1) return;
  const std::int64_t xs = wm->dd_xsize, ys = wm->dd_ysize;
  if (bx >= xs || by >= ys) return;
  w = std::min(w, xs - bx);
  h = std::min(h, ys - by);
  // A negative size can pass the tests above: bx = 10 and w = -3 add up to 7, which is not below
  // 1.
  if (w <= 0 || h <= 0) return;

  const std::int32_t a = wm->dd_opacity;
  if (a <= 0) return;
  std::uint32_t* p = wm->dd_pixels + by * xs + bx;
  const std::int32_t count = static_cast<std::int32_t>(w);
  if (a >= 255) {
    // Plain stores: the first row is filled, the others are copied from it,
    // which the C library does at memory speed.
    std::fill(p, p + count, color);
    const std::uint32_t* first = p;
    const std::size_t row_bytes = static_cast<std::size_t>(count) * 4;
    for (std::int64_t r = 1; r < h; r++) std::memcpy(p + r * xs, first, row_bytes);
  } else {
    for (std::int64_t r = 0; r < h; r++, p += xs) blend_run(p, count, color, a);
  }
}

// Returns the advance even when nothing is drawn, so that draw_string keeps its place. A character
// whose cell does not fit wholly inside the framebuffer is left out.
std::int32_t draw_char(std::uint8_t c, std::int32_t x, std::int32_t y, window_manager* wm) {
  const std::int32_t advance = char_x_size(c, wm);
  if (c == 0 || x < 0 || y < 0 || !have_target(wm)) return advance;
  if (x > wm->dd_xsize - advance || y > wm->dd_ysize - char_y_size(wm)) return advance;
  const std::int32_t a = wm->dd_opacity;
  // The glyph is always 8 by 8; a window font with smaller cells must not
  // make it write past the framebuffer.
  const std::int32_t cols = std::min(8, wm->dd_xsize - x);
  const std::int32_t rows = std::min(8, wm->dd_ysize - y);
  // Eight bytes per glyph, one per row, with the leftmost pixel in the highest bit: a row of 0x18
  // sets columns 3 and 4.
  const std::uint8_t* glyph = font8x8 + 8 * c;
  std::uint32_t* line = wm->dd_pixels + std::int64_t{y} * wm->dd_xsize + x;
  for (std::int32_t r = 0; r < rows; r++, line += wm->dd_xsize) {
    std::uint8_t bits = glyph[r];
    if (wm->dd_invert) bits = static_cast<std::uint8_t>(~bits);
    for (std::int32_t col = 0; col < cols; col++) {
      if (bits & (0x80 >> col)) {
        put(line + col, wm->dd_fg, a);
      } else if (wm->dd_fill_bg) {
        put(line + col, wm->dd_bg, a);
      }
    }
  }
  return advance;
}

// Code 10 goes back to column x one line down; code 13 only moves right by its own width. Text
// that starts above the top edge is dropped whole.
void draw_string(const char* text, std::int32_t x, std::int32_t y, window_manager* wm) {
  if (!text || y < 0 || x > wm->dd_xsize) return;
  std::int32_t px = x;
  for (const char* p = text; *p; p++) {
    const std::uint8_t c = static_cast<std::uint8_t>(*p);
    if (c == 10) {
      px = x;
      y += char_y_size(wm);
    } else if (c == 13) {
      px += char_x_size(13, wm);
    } else {
      px += draw_char(c, px, y, wm);
    }
  }
}
