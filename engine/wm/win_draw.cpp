// Clipped window drawing through the device: boxes, pixel blocks,
// characters, strings and the tree redraw.
#include <algorithm>

#include "engine/device/device.h"
#include "engine/wm/wm.h"

namespace {

// Region of a window that can be drawn into, or null.
MWCLIPREGION* drawable_region(solvane_window* win) {
  // Regions come from recalc_regions, so nothing can be drawn before that pass has run.
  if (!win || !win->visible || !win->visible_region) return nullptr;
  if (win->visible_region->num_rects <= 0) return nullptr;
  return win->visible_region;
}

// One piece of a rectangle clipped to r; false when nothing is left.
// Coordinates are widened so that no sum can overflow.
struct piece {
  // Position on the screen and size of what is left after clipping.
  std::int64_t x, y, w, h;
  std::int64_t sx, sy;  // offset of the piece inside the shape
};

// Cuts left and top first, then right and bottom. A shape at x 5, 20 wide, against columns 10 to
// 18 gives sx 5 and w 15, then w 8 at x 10.
bool clip_piece(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, const MWRECT& r,
                piece* out) {
  std::int64_t sx = 0;
  std::int64_t sy = 0;
  if (x < r.left) {
    sx = r.left - x;
    w -= sx;
    x = r.left;
  }
  if (y < r.top) {
    sy = r.top - y;
    h -= sy;
    y = r.top;
  }
  if (x + w <= r.left || y + h <= r.top) return false;
  if (x + w > r.right) w = r.right - x;
  if (y + h > r.bottom) h = r.bottom - y;
  if (x >= r.right || y >= r.bottom || w < 0 || h < 0) return false;
  *out = piece{x, y, w, h, sx, sy};
  return true;
}

// Narrowing loses nothing for a clipped piece: its position lies inside a 32-bit rectangle, and
// its offset is smaller than the shape's own 32-bit size.
std::int32_t i32(std::int64_t v) {
  return static_cast<std::int32_t>(v);
}

}  // namespace

// Takes window coordinates and makes at most one device call per visible rectangle, so pixels that
// belong to windows in front are left alone.
void win_draw_box(solvane_window* win, std::int32_t x, std::int32_t y, std::int32_t xsize,
                  std::int32_t ysize, std::uint32_t color, window_manager* wm) {
  if (!drawable_region(win)) return;
  const std::int64_t ax = std::int64_t{win->abs_x} + x;
  const std::int64_t ay = std::int64_t{win->abs_y} + y;
  // The region is read again after each piece: the device may call back.
  for (std::int32_t i = 0;; i++) {
    MWCLIPREGION* reg = drawable_region(win);
    if (!reg || i >= reg->num_rects) break;
    piece p;
    if (!clip_piece(ax, ay, xsize, ysize, reg->rects[i], &p)) continue;
    if (p.w == 1 && p.h == 1) {
      device_draw_pixel(i32(p.x), i32(p.y), color, wm);
    } else {
      device_draw_box(i32(p.x), i32(p.y), i32(p.w), i32(p.h), color, wm);
    }
  }
}

void win_draw_bitmap(solvane_window* win, std::int32_t x, std::int32_t y, std::int32_t xsize,
                     std::int32_t ysize, std::uint32_t* pixels, window_manager* wm) {
  if (!pixels || !drawable_region(win)) return;
  const std::int64_t ax = std::int64_t{win->abs_x} + x;
  const std::int64_t ay = std::int64_t{win->abs_y} + y;
  for (std::int32_t i = 0;; i++) {
    MWCLIPREGION* reg = drawable_region(win);
    if (!reg || i >= reg->num_rects) break;
    piece p;
    if (!clip_piece(ax, ay, xsize, ysize, reg->rects[i], &p)) continue;
    // The block's full size goes along with the offset because pixels still points at the whole
    // block, not at the piece.
    device_draw_bitmap(i32(p.x), i32(p.y), i32(p.w), i32(p.h), i32(p.sx), i32(p.sy), xsize, ysize,
                       pixels, wm);
  }
}

// The 8 used without a font matches the built-in 8x8 cells. In a loaded font, a character the file
// did not define has width 0 and takes no room.
std::int32_t char_x_size(std::uint8_t c, window_manager* wm) {
  return wm->win_font ? wm->win_font->char_xsize[c] : 8;
}

std::int32_t char_y_size(window_manager* wm) {
  return wm->win_font ? wm->win_font->char_ysize : 8;
}

// A newline counts like any other character and lines are added together, so this is the drawn
// width only for text of a single line.
std::int32_t string_size(const char* text, window_manager* wm) {
  if (!text) return 0;
  std::int32_t n = 0;
  for (const char* p = text; *p; p++) n += char_x_size(static_cast<std::uint8_t>(*p), wm);
  return n;
}

void win_draw_char(solvane_window* win, std::int32_t c, std::int32_t x, std::int32_t y,
                   std::uint32_t fg, std::uint32_t bg, window_manager* wm) {
  if (!drawable_region(win)) return;
  // Keeps the low byte, so the code is a valid index into the 256-entry glyph tables.
  const std::uint8_t code = static_cast<std::uint8_t>(c);
  solvane_font* f = wm->win_font;
  if (!f) {
    std::uint32_t cell[64];
    const std::uint8_t* g = font8x8 + 8 * code;
    for (int row = 0; row < 8; row++)
      for (int col = 0; col < 8; col++) cell[row * 8 + col] = (g[row] & (0x80 >> col)) ? fg : bg;
    win_draw_bitmap(win, x, y, 8, 8, cell, wm);
    return;
  }

  // Cell of advance x line height, limited to the work area.
  const std::int32_t cw = f->char_xsize[code];
  std::int32_t ch = f->char_ysize;
  if (cw <= 0 || ch <= 0) return;
  // Keeps cw * ch within WM_FONT_CELL pixels; a very tall cell loses its bottom rows.
  ch = std::min(ch, WM_FONT_CELL / cw);
  // This buffer is shared by all characters of the font, so its contents last only until the next
  // one is drawn.
  std::uint32_t* cell = f->cell_pixels;
  std::fill(cell, cell + cw * ch, bg);

  const std::int32_t gw = f->bbx_width[code];
  const std::int32_t gh = f->bbx_height[code];
  // Rows start on whole bytes: a glyph 9 pixels wide uses 2 bytes per row.
  const std::int64_t bytes_per_row = (gw + 7) / 8;
  std::int64_t top = 0;
  if (gh < f->char_ysize) {
    top = std::int64_t{f->char_ysize} + f->bbx_yoff[code] - gh - f->descent;
  }
  // A DWIDTH read after BBX can make the cell narrower than the glyph; without this limit a row
  // would spill into the next one.
  const std::int32_t draw_w = std::min(gw, cw);
  for (std::int32_t row = 0; row < gh; row++) {
    const std::int64_t cy = top + row;
    // The descent comes unclamped from the font file, so top can be negative or beyond the cell.
    if (cy < 0) continue;
    if (cy >= ch) break;
    const std::int64_t at = std::int64_t{f->glyph_offset[code]} + row * bytes_per_row;
    for (std::int32_t col = 0; col < draw_w; col++) {
      const std::int64_t byte = at + col / 8;
      if (byte < 0 || byte >= f->bitmap_size) break;  // beyond the loaded bitmap
      // The highest bit is the leftmost pixel: column 10 is tested in the row's second byte with
      // mask 0x20.
      if (f->bitmap[byte] & (0x80 >> (col % 8))) cell[cy * cw + col] = fg;
    }
  }
  win_draw_bitmap(win, x, y, cw, ch, cell, wm);
}

// A newline returns to the starting x. Without a font, "ab", newline, "c" at x 10 puts a at 10, b
// at 18 and c at 10, 8 pixels lower.
void win_draw_string(solvane_window* win, const char* text, std::int32_t x, std::int32_t y,
                     std::uint32_t fg, std::uint32_t bg, window_manager* wm) {
  if (!text || !drawable_region(win)) return;
  std::int32_t px = x;
  for (const char* p = text; *p; p++) {
    const std::uint8_t c = static_cast<std::uint8_t>(*p);
    if (c == 10) {
      px = x;
      y += char_y_size(wm);
      continue;
    }
    // Codes up to 15 are not drawn but still advance by their width, as string_size counts them.
    if (c > 15) win_draw_char(win, c, px, y, fg, bg, wm);
    px += char_x_size(c, wm);
  }
}

void draw_window(solvane_window* win, window_manager* wm) {
  if (!win || !win->visible || !win->visible_region) return;
  // A window fully covered by its children has an empty region: it is not drawn itself, but the
  // children below still are.
  if (win->visible_region->num_rects > 0) {
    std::int32_t drawn = 0;
    if (win->handler) {
      solvane_event e{};
      e.type = EVT_DRAW;
      e.window = win;
      drawn = win->handler(&e, wm);
    }
    // A handler that returns 0 has not drawn the window, which is then filled with its plain
    // color.
    if (!drawn) win_draw_box(win, 0, 0, win->xsize, win->ysize, win->color, wm);
  }
  for (std::int32_t i = 0; i < win->child_count; i++) draw_window(win->children[i], wm);
}
