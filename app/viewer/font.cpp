#include "app/viewer/font.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/images/image.h"
#include "app/images/jpeg.h"
#include "app/viewer/pixel_mix.h"
#include "app/viewer/render.h"
#include "engine/debug_log.h"
#include "engine/memory.h"
#include "engine/wm/wm.h"

image* font = nullptr;
std::int32_t charx = 0;
std::int32_t chary = 0;
std::int8_t csize[256];
std::int32_t cptr[256];
std::uint32_t text_color = 0xFF000000u;
std::int32_t font_bold = 0;
std::int32_t text_center = 0;
std::int32_t linesize = 0;

namespace {

// Ink threshold of the measuring and of the drawing (font.h).
constexpr std::uint8_t MEASURE_INK = FONT_MEASURE_INK;
constexpr std::uint8_t DRAW_INK = FONT_DRAW_INK;
// Columns of the widest glow band (a third of 16384 pixels).
constexpr std::int32_t MAX_BAND = 5462;

// Pixels the picture's block really holds (a damaged file may give fewer
// than xsize * ysize).
std::int64_t picture_pixels(const image* img) {
  if (!img || !img->data || img->xsize < 1 || img->ysize < 1) return 0;
  const std::int64_t n = static_cast<std::int64_t>(img->xsize) * img->ysize;
  return std::min<std::int64_t>(n, mem_get_size(img->data));
}

void put_pixel(window_manager* wm, std::int32_t x, std::int32_t y, std::uint32_t color) {
  if (x < 0 || y < 0 || x >= wm->dd_xsize || y >= wm->dd_ysize) return;
  wm->dd_pixels[static_cast<std::size_t>(y) * wm->dd_xsize + x] = color;
}

void mix_pixel(window_manager* wm, std::int32_t x, std::int32_t y, const pixel_mixer& m) {
  if (x < 0 || y < 0 || x >= wm->dd_xsize || y >= wm->dd_ysize) return;
  std::uint32_t* p = wm->dd_pixels + static_cast<std::size_t>(y) * wm->dd_xsize + x;
  *p = m.apply(*p);
}

#if defined(__SSE2__)
// The mixer applied to four pixels: the colour stored, or each channel
// (old * keep + new * w) >> 8 in 16-bit lanes with top byte 0.
inline __m128i apply4(const pixel_mixer& m, __m128i old) {
  if (m.mode == 1) return _mm_set1_epi32(static_cast<int>(m.color));
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep = _mm_set1_epi16(static_cast<short>(m.keep));
  const __m128i add =
      _mm_set_epi16(0, static_cast<short>(m.r), static_cast<short>(m.g), static_cast<short>(m.b), 0,
                    static_cast<short>(m.r), static_cast<short>(m.g), static_cast<short>(m.b));
  const __m128i lo =
      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(old, zero), keep), add), 8);
  const __m128i hi =
      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(old, zero), keep), add), 8);
  return _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(0x00FFFFFF));
}

// One glyph row without bold, eight columns at a time: the ink mask
// selects the mixed pixels, the others are written back unchanged. Returns
// the first column not done: groups that would read past the font picture
// (from srow, `src_left` bytes remain) or reach past the framebuffer
// (`dst_left` pixels from dst) are left to the caller.
std::int32_t glyph_row_sse2(const std::uint8_t* srow, std::int64_t src_left, std::uint32_t* dst,
                            std::int64_t dst_left, std::int32_t j, std::int32_t hi,
                            const pixel_mixer& m) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i ink_level = _mm_set1_epi8(static_cast<char>(DRAW_INK ^ 0x80));
  for (; j < hi; j += 8) {
    if (j + 8 > src_left || j + 8 > dst_left) break;
    const std::int32_t n = std::min(8, hi - j);
    std::uint64_t bytes8;
    std::memcpy(&bytes8, srow + j, 8);
    if (n < 8) bytes8 &= (std::uint64_t{1} << (8 * n)) - 1;  // columns past the glyph: no ink
    const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(bytes8));
    const __m128i ink = _mm_cmpgt_epi8(_mm_xor_si128(v, flip), ink_level);
    if (_mm_movemask_epi8(ink) == 0) continue;
    const __m128i ink16 = _mm_unpacklo_epi8(ink, ink);
    const __m128i m0 = _mm_unpacklo_epi16(ink16, ink16);
    const __m128i m1 = _mm_unpackhi_epi16(ink16, ink16);
    __m128i* p0 = reinterpret_cast<__m128i*>(dst + j);
    __m128i* p1 = reinterpret_cast<__m128i*>(dst + j + 4);
    const __m128i d0 = _mm_loadu_si128(p0);
    const __m128i d1 = _mm_loadu_si128(p1);
    _mm_storeu_si128(p0, _mm_or_si128(_mm_and_si128(m0, apply4(m, d0)), _mm_andnot_si128(m0, d0)));
    _mm_storeu_si128(p1, _mm_or_si128(_mm_and_si128(m1, apply4(m, d1)), _mm_andnot_si128(m1, d1)));
  }
  return j;
}
#endif

// Copies a glyph's ink into the framebuffer, mixed with text_color at
// dd_opacity; with font_bold every ink pixel is repeated one to the right.
void draw_glyph(std::int32_t x, std::int32_t y, std::uint8_t code, window_manager* wm) {
  const std::int32_t w = csize[code];
  if (w <= 0 || !font || !font->data) return;
  const std::int64_t src_end = picture_pixels(font);
  const std::int64_t src = cptr[code];
  if (src < 0) return;
  const std::int32_t fb_w = wm->dd_xsize;
  const std::int32_t fb_h = wm->dd_ysize;
  // Columns of the glyph whose target lies inside the framebuffer.
  const std::int32_t j_lo = std::max(0, -x);
  const std::int32_t j_hi =
      static_cast<std::int32_t>(std::min<std::int64_t>(w, std::int64_t{fb_w} - x));
  if (j_lo >= j_hi) return;
  const pixel_mixer m = make_pixel_mixer(text_color, wm->dd_opacity);
  const bool bold = font_bold != 0;
  // Nothing changes at opacity 0 unless bold copies pixels.
  if (m.mode == 0 && !bold) return;
  for (std::int32_t row = 0; row < chary; row++) {
    const std::int64_t ty = std::int64_t{y} + row;
    if (ty >= fb_h) break;
    const std::int64_t s = src + std::int64_t{row} * font->xsize;
    if (s >= src_end) break;
    if (ty < 0) continue;
    const std::uint8_t* srow = font->data + s;
    const std::int32_t hi = static_cast<std::int32_t>(std::min<std::int64_t>(j_hi, src_end - s));
    std::uint32_t* dst = wm->dd_pixels + static_cast<std::size_t>(ty) * fb_w + x;
    std::int32_t j = j_lo;
#if defined(__SSE2__)
    if (!bold)
      j = glyph_row_sse2(srow, src_end - s, dst, std::int64_t{fb_w} * fb_h - (ty * fb_w + x), j, hi,
                         m);
#endif
    for (; j < hi; j++) {
      if (srow[j] <= DRAW_INK) continue;
      const std::uint32_t v = m.apply(dst[j]);
      dst[j] = v;
      if (bold && x + j + 1 < fb_w) dst[j + 1] = v;
    }
  }
}

// "#" in a centred scene: a white glow band across the middle third of the
// screen, strongest in its centre.
void draw_glow_band(std::int32_t y, window_manager* wm) {
  const std::int32_t n = wm->dd_xsize / 3;
  const std::int32_t h = n / 2;
  if (n <= 0 || h <= 0) return;
  const std::int32_t x0 = (wm->dd_xsize - n) / 2;
  const std::int32_t op = wm->dd_opacity;
  // The weight of white in each column; the rows are mixed a whole row at
  // a time (each pixel once, so the order does not matter).
  std::uint8_t weight[MAX_BAND];
  std::uint8_t white[MAX_BAND];
  const std::int32_t cols = std::min(n, MAX_BAND);
  for (std::int32_t i = 0; i < cols; i++) {
    const std::int32_t d = i < h ? i : n - i;
    std::int32_t m = ((d * 2048 / h) * 255) >> 11;
    if (op <= 254) m = (m * op) >> 8;
    // Above 255 (the middle of an odd band) white is stored, not mixed.
    weight[i] = static_cast<std::uint8_t>(m > 255 ? 0 : std::max(m, 0));
    white[i] = m > 255 ? 0 : 255;
  }
  for (std::int32_t r = 1; r <= chary - 2; r++) {
    const std::int32_t row = y + r;
    if (row < 0 || row >= wm->dd_ysize) continue;
    std::uint32_t* dst = wm->dd_pixels + static_cast<std::size_t>(row) * wm->dd_xsize + x0;
    mix_grey_row(dst, white, weight, cols);
    for (std::int32_t i = 0; i < cols; i++)
      if (white[i] == 0) dst[i] = 0xFFFFFFFFu;
  }
}

// "#" in a left-aligned scene: a light box behind the line with two small
// dark marks at its right end.
void draw_highlight_box(std::int32_t x, std::int32_t y, window_manager* wm) {
  const std::int32_t op = wm->dd_opacity;
  const std::int32_t weight = op <= 254 ? (100 * op) >> 8 : 100;
  const pixel_mixer box = make_pixel_mixer(~text_color, weight);
  const std::int32_t y_lo = std::max(y + 1, 0);
  const std::int32_t y_hi = std::min(y + chary - 2, wm->dd_ysize - 1);
  const std::int32_t x_lo = std::max(x - 1, 0);
  const std::int32_t x_hi = std::min(x - 1 + linesize, wm->dd_xsize - 1);
  for (std::int32_t r = y_lo; r <= y_hi; r++) {
    std::uint32_t* row = wm->dd_pixels + static_cast<std::size_t>(r) * wm->dd_xsize;
    for (std::int32_t c = x_lo; c <= x_hi; c++) row[c] = box.apply(row[c]);
  }
  const pixel_mixer dark = make_pixel_mixer(0, op);
  const std::int32_t e = x + linesize;
  constexpr std::int32_t marks[8][2] = {{-8, 5}, {-7, 5}, {-6, 5}, {-7, 6},
                                        {-8, 8}, {-7, 8}, {-6, 8}, {-7, 9}};
  for (const auto& mk : marks) mix_pixel(wm, e + mk[0], y + mk[1], dark);
}

}  // namespace

std::int32_t measure_font(std::int32_t columns, std::int32_t rows) {
  charx = 0;
  chary = 0;
  std::fill(std::begin(csize), std::end(csize), std::int8_t{0});
  std::fill(std::begin(cptr), std::end(cptr), 0);
  const std::int64_t pixels = picture_pixels(font);
  if (pixels <= 0 || columns < 1 || rows < 1) return 0;
  const std::int32_t xs = font->xsize;
  const std::int32_t ys = font->ysize;
  // Cell size in 1/512 pixel.
  const std::int64_t cw = (std::int64_t{xs} * 512) / columns;
  const std::int64_t ch = (std::int64_t{ys} * 512) / rows;
  const auto cellw = static_cast<std::int32_t>(cw >> 9);
  const auto cellh = static_cast<std::int32_t>(ch >> 9);
  // A picture smaller than the grid has cells of no pixels: no text could
  // ever be seen, so the picture is no font.
  if (cellw < 1 || cellh < 1) return 0;
  std::int32_t g = 0;
  for (std::int32_t r = 0; r < rows && g < 256; r++) {
    const auto y0 = static_cast<std::int32_t>((r * ch) >> 9);
    for (std::int32_t k = 0; k < columns && g < 256; k++, g++) {
      const auto x0 = static_cast<std::int32_t>((k * cw) >> 9);
      std::int32_t left = cellw;
      std::int32_t right = 0;
      bool ink = false;
      for (std::int32_t yy = 0; yy < cellh; yy++) {
        const std::int64_t py = std::int64_t{y0} + yy;
        if (py >= ys) break;
        for (std::int32_t c = 0; c < cellw; c++) {
          const std::int64_t px = std::int64_t{x0} + c;
          if (px >= xs) break;
          const std::int64_t idx = py * xs + px;
          if (idx >= pixels) break;
          if (font->data[idx] > MEASURE_INK) {
            ink = true;
            left = std::min(left, c);
            right = std::max(right, c);
          }
        }
      }
      // A cell without ink takes no room; a width beyond the signed byte
      // is cut so that the glyph stays inside its cell.
      csize[g] = ink ? static_cast<std::int8_t>(std::min(right - left + 1, 127)) : 0;
      cptr[g] = y0 * xs + x0 + left;
    }
  }
  charx = cellw;
  chary = cellh;
  return 1;
}

std::int32_t load_font(const char* path, std::int32_t columns, std::int32_t rows) {
  font = load_jpeg(path, 1);
  if (measure_font(columns, rows)) return 1;
  dprint("load_font(): cannot use the font picture %s\n", path);
  clear_image(font);
  font = nullptr;
  return 0;
}

void close_font() {
  if (font) clear_image(font);
}

std::int32_t get_char_size(std::uint8_t code) {
  if (code < 32) return 0;
  switch (code) {
    case 32:
      return charx / 2;
    case CHAR_HIGHLIGHT:
    case CHAR_RULE:
      return 0;
    case CHAR_ELLIPSIS:
      return 3 * csize[46] + 2 * empty;
    default:
      return csize[code];
  }
}

std::int32_t get_string_size(const std::uint8_t* text, std::int32_t start, std::int32_t count,
                             window_manager* /*wm*/) {
  if (!text) return 0;
  std::int32_t total = 0;
  for (std::int32_t i = 0; i < count; i++) {
    const std::uint8_t c = text[start + i];
    if (c == 0) break;
    const std::int32_t w = get_char_size(c);
    if (w != 0) total += w + empty;
  }
  return total;
}

std::int32_t screen_draw_char(std::int32_t x, std::int32_t y, std::uint8_t code,
                              window_manager* wm) {
  if (code == 32) return charx / 2;
  if (code < 32) return 0;
  const bool can_draw = wm && wm->dd_pixels;
  switch (code) {
    case CHAR_ELLIPSIS: {
      const std::int32_t step = csize[46] + empty;
      if (can_draw)
        for (std::int32_t i = 0; i < 3; i++) draw_glyph(x + i * step, y, 46, wm);
      return 3 * csize[46] + 2 * empty;
    }
    case CHAR_RULE:
      if (can_draw)
        for (std::int32_t off = 0; off < linesize; off += 2)
          put_pixel(wm, x + off, y + chary / 2, RULE_COLOR);
      return 0;
    case CHAR_HIGHLIGHT:
      font_bold = 1;
      if (can_draw) {
        if (text_center)
          draw_glow_band(y, wm);
        else
          draw_highlight_box(x, y, wm);
      }
      return 0;
    default:
      if (can_draw) draw_glyph(x, y, code, wm);
      return csize[code];
  }
}

std::int32_t screen_draw_string(std::int32_t x, std::int32_t y, const std::uint8_t* text,
                                std::int32_t start, std::int32_t count, window_manager* wm) {
  if (!text) return 0;
  std::int32_t total = 0;
  for (std::int32_t i = 0; i < count; i++) {
    const std::uint8_t c = text[start + i];
    if (c == 0) break;
    const std::int32_t adv = screen_draw_char(x, y, c, wm);
    if (adv != 0) {
      x += adv + empty;
      total += adv + empty;
    }
  }
  return total;
}

std::int32_t grayscale_img_draw_char(std::int32_t x, std::int32_t y, std::uint8_t code, image* img,
                                     window_manager* /*wm*/) {
  if (code == 32) return charx / 2;
  if (code < 32) return 0;
  const std::int32_t w = csize[code];
  const std::int64_t src_end = picture_pixels(font);
  const std::int64_t dst_end = picture_pixels(img);
  if (w > 0 && src_end > 0 && dst_end > 0 && cptr[code] >= 0) {
    for (std::int32_t row = 0; row < chary; row++) {
      const std::int64_t ty = std::int64_t{y} + row;
      const std::int64_t s = cptr[code] + std::int64_t{row} * font->xsize;
      if (ty >= img->ysize || s >= src_end) break;
      if (ty < 0) continue;
      for (std::int32_t j = 0; j < w && s + j < src_end; j++) {
        const std::int64_t tx = std::int64_t{x} + j;
        const std::uint8_t v = font->data[s + j];
        if (v == 0 || tx < 0 || tx >= img->xsize) continue;
        const std::int64_t d = ty * img->xsize + tx;
        if (d < dst_end) img->data[d] = v;
      }
    }
  }
  return w;
}

std::int32_t grayscale_img_draw_string(std::int32_t x, std::int32_t y, const std::uint8_t* text,
                                       std::int32_t start, std::int32_t count, image* img,
                                       window_manager* wm) {
  if (!text) return 0;
  std::int32_t total = 0;
  for (std::int32_t i = 0; i < count; i++) {
    const std::uint8_t c = text[start + i];
    if (c == 0) break;
    std::int32_t adv;
    if (c == 32) {
      adv = charx / 2 + empty;
    } else if (c < 32) {
      adv = empty;
    } else {
      adv = csize[c] + empty;
    }
    grayscale_img_draw_char(x + total, y, c, img, wm);
    total += adv;
  }
  return total;
}
