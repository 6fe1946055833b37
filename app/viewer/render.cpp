/*
 * Draws one frame of the current scene and moves its text. redraw_scene turns the ticks since its
 * last call into 1/1024 s steps, paints the background, has screen_draw_text scroll and draw the
 * lines, and lays the grey overlay over both. Scrolling lives in globals: screen_draw_text
 * advances yoffset by y_speed and works out selected_line and page_size, which page_up and
 * page_down use afterwards. Whatever moves yoffset here calls position_control before the offset
 * is used. The overlay's row mixer has scalar, SSE2 and AVX2 forms that must give the same pixels.
 */
#include "app/viewer/render.h"

#include <algorithm>
#include <cstring>

#include "app/images/image.h"
#include "app/viewer/background.h"
#include "app/viewer/font.h"
#include "app/viewer/pixel_mix.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#include "engine/cpu_features.h"
#include "engine/debug_log.h"
#include "engine/time.h"
#include "engine/wm/wm.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

float yoffset = 0;
float y_speed = 0;
float y_fade_speed = 60.0f;
// Tick count the next time step is measured from; the unsigned ticks are kept in a signed variable
// and cast back before use.
std::int32_t prev_time = 0;
// Rows that page_up and page_down move by. It is 0 until a text draw sets it, and until then they
// do not scroll.
std::int32_t page_size = 0;
std::int32_t selected_line = -1;
std::int32_t font_select_y = -1;

namespace {

bool is_heading(std::uint8_t c) {
  return c == CHAR_HIGHLIGHT;
}
// Lines that start with a line end (or are the empty end of the text) are
// empty: highlighted, but not counted as menu entries.
bool is_empty_line(std::uint8_t c) {
  return c == 13 || c == 10 || c == 0;
}

// One weight serves all three channels: old 200, grey 100 and w 64 give (200 * 192 + 100 * 64) >>
// 8 = 175. The two factors add up to 256 while w ends at 255, so full weight still leaves 1/256 of
// the old value: grey 255 over 0 gives 254.
void overlay_row_scalar(std::uint32_t* dst, const std::uint8_t* v, const std::uint8_t* m,
                        std::int32_t n) {
  for (std::int32_t i = 0; i < n; i++) {
    const std::uint32_t w = m[i];
    if (w == 0) continue;
    const std::uint32_t old = dst[i];
    const std::uint32_t keep = 256 - w;
    const std::uint32_t add = v[i] * w;
    const std::uint32_t r = ((((old >> 16) & 255) * keep + add) >> 8) << 16;
    const std::uint32_t g = ((((old >> 8) & 255) * keep + add) >> 8) << 8;
    const std::uint32_t b = ((old & 255) * keep + add) >> 8;
    dst[i] = r | g | b;
  }
}

#if defined(__SSE2__)
// Four pixels at a time in 16-bit lanes: old * (256 - w) + v * w stays below
// 65536, so the lanes hold the exact sums. A pixel with w = 0 comes out
// unchanged (old * 256 >> 8), top byte included; mixed pixels get top byte 0.
void overlay_row(std::uint32_t* dst, const std::uint8_t* v, const std::uint8_t* m, std::int32_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(256);
  const __m128i rgb_only = _mm_set1_epi32(0x00FFFFFF);
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Most of an overlay has no weight: sixteen such pixels are passed at
    // once (the last group of four is stepped over by the loop).
    if ((i & 15) == 0 && i + 16 <= n &&
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i)),
                                         zero)) == 0xFFFF) {
      i += 12;
      continue;
    }
    std::uint32_t m4;
    // Copying the bytes puts no alignment demand on the row, which draw_overlay may start at any
    // column; the pixel load and store are unaligned for the same reason.
    std::memcpy(&m4, m + i, 4);
    if (m4 == 0) continue;
    std::uint32_t v4;
    std::memcpy(&v4, v + i, 4);
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    // Each weight and grey byte is widened to 16 bits, then doubled twice until it fills the four
    // lanes of its pixel.
    const __m128i w16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(m4)), zero);
    const __m128i v16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v4)), zero);
    const __m128i w2 = _mm_unpacklo_epi16(w16, w16);  // w0 w0 w1 w1 w2 w2 w3 w3
    const __m128i v2 = _mm_unpacklo_epi16(v16, v16);
    const __m128i w_lo = _mm_unpacklo_epi32(w2, w2);  // w0 x4, w1 x4
    const __m128i w_hi = _mm_unpackhi_epi32(w2, w2);  // w2 x4, w3 x4
    const __m128i v_lo = _mm_unpacklo_epi32(v2, v2);
    const __m128i v_hi = _mm_unpackhi_epi32(v2, v2);
    const __m128i p_lo = _mm_unpacklo_epi8(px, zero);
    const __m128i p_hi = _mm_unpackhi_epi8(px, zero);
    // The shift must be the logical one: sums reach 255 * 256 = 65280, and an arithmetic shift
    // would take those above 32767 as negative. The results are at most 255, so the pack below
    // does not saturate.
    const __m128i r_lo =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(p_lo, _mm_sub_epi16(full, w_lo)),
                                     _mm_mullo_epi16(v_lo, w_lo)),
                       8);
    const __m128i r_hi =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(p_hi, _mm_sub_epi16(full, w_hi)),
                                     _mm_mullo_epi16(v_hi, w_hi)),
                       8);
    __m128i res = _mm_packus_epi16(r_lo, r_hi);
    const __m128i w32 = _mm_unpacklo_epi16(w16, zero);
    // All ones where the weight is 0, which lets the pixel's top byte through the AND; elsewhere
    // only the low 24 bits pass.
    const __m128i untouched = _mm_cmpeq_epi32(w32, zero);
    res = _mm_and_si128(res, _mm_or_si128(untouched, rgb_only));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), res);
  }
  overlay_row_scalar(dst + i, v + i, m + i, n - i);
}
#else
void overlay_row(std::uint32_t* dst, const std::uint8_t* v, const std::uint8_t* m, std::int32_t n) {
  overlay_row_scalar(dst, v, m, n);
}
#endif

#if defined(__SSE2__) && defined(SOLVANE_WIDE_KERNELS)
#define OVERLAY_AVX2 1
// The same mix eight pixels at a time.
__attribute__((target("avx2"))) void overlay_row_avx2(std::uint32_t* dst, const std::uint8_t* v,
                                                      const std::uint8_t* m, std::int32_t n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi16(256);
  const __m256i rgb_only = _mm256_set1_epi32(0x00FFFFFF);
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m8;
    std::memcpy(&m8, m + i, 8);
    if (m8 == 0) continue;
    std::uint64_t v8;
    std::memcpy(&v8, v + i, 8);
    const __m256i w32 = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(m8)));
    const __m256i v32 = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(v8)));
    // Copies the weight into the upper half of its 32-bit slot: 0x00000040 becomes 0x00400040.
    const __m256i w2 = _mm256_or_si256(w32, _mm256_slli_epi32(w32, 16));  // w w per pixel
    const __m256i v2 = _mm256_or_si256(v32, _mm256_slli_epi32(v32, 16));
    const __m256i w_lo = _mm256_unpacklo_epi32(w2, w2);  // pixels 0 1 | 4 5, four lanes each
    const __m256i w_hi = _mm256_unpackhi_epi32(w2, w2);  // pixels 2 3 | 6 7
    const __m256i v_lo = _mm256_unpacklo_epi32(v2, v2);
    const __m256i v_hi = _mm256_unpackhi_epi32(v2, v2);
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    const __m256i p_lo = _mm256_unpacklo_epi8(px, zero);
    const __m256i p_hi = _mm256_unpackhi_epi8(px, zero);
    const __m256i r_lo =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(p_lo, _mm256_sub_epi16(full, w_lo)),
                                           _mm256_mullo_epi16(v_lo, w_lo)),
                          8);
    const __m256i r_hi =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(p_hi, _mm256_sub_epi16(full, w_hi)),
                                           _mm256_mullo_epi16(v_hi, w_hi)),
                          8);
    // Unpack and pack both work within each 128-bit half, so the pack undoes the split and pixels
    // 0 to 7 come out in order without a permute.
    __m256i res = _mm256_packus_epi16(r_lo, r_hi);
    const __m256i untouched = _mm256_cmpeq_epi32(w32, zero);
    res = _mm256_and_si256(res, _mm256_or_si256(untouched, rgb_only));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), res);
  }
  // At most 7 pixels remain: a group of four goes through the SSE2 loop, the rest through the
  // scalar one.
  overlay_row(dst + i, v + i, m + i, n - i);
}
// overlay_row_avx2 is compiled for AVX2 whatever the rest of the build targets, so it may be
// called only when this is true; a CPU without AVX2 would stop at an illegal instruction.
const bool have_avx2 = cpu_has(cpu_feature::avx2);
#endif

void draw_page_number(const text_layout& lay, window_manager* wm) {
  char buf[32];
  format_page_number(buf, yoffset, lay.pitch, lines, lay.view);
  const auto* text = reinterpret_cast<const std::uint8_t*>(buf);
  const auto len = static_cast<std::int32_t>(std::strlen(buf));
  std::int32_t w = 0;
  // The width is summed first to align the text right: 30 pixels wide on 800 columns, it starts at
  // 800 - 30 - 11 = 759.
  for (std::int32_t i = 0; i < len; i++) w += get_char_size(text[i]);
  screen_draw_string(wm->dd_xsize - w - PAGE_NUMBER_MARGIN, PAGE_NUMBER_Y, text, 0, len, wm);
}

}  // namespace

void mix_grey_row(std::uint32_t* dst, const std::uint8_t* grey, const std::uint8_t* weight,
                  std::int32_t n) {
#ifdef OVERLAY_AVX2
  if (have_avx2) {
    overlay_row_avx2(dst, grey, weight, n);
    return;
  }
#endif
  overlay_row(dst, grey, weight, n);
}

// Worked out from live globals, so a result goes stale when the font height, y_dec or the text
// changes. With chary 20, y_dec 1, 600 rows and 100 lines: pitch 19, bottom 564, view 476,
// max_offset 1424. At that offset the last line sits at row 88 - 1424 + 99 * 19 = 545, one pitch
// above bottom.
text_layout current_layout(window_manager* wm) {
  text_layout lay{};
  lay.pitch = chary - y_dec;
  lay.bottom = wm->dd_ysize - chary - TEXT_FADE;
  lay.view = lay.bottom - TEXT_TOP;
  lay.max_offset = lay.pitch * lines - lay.view;
  return lay;
}

// Each row of a fade is worth 16 steps: row 72 gives 0, row 80 gives 128, row 87 gives 240. At y =
// bottom the product is 256, which the clamp brings to 255; 16 rows lower it is 0.
std::int32_t line_opacity(std::int32_t y, std::int32_t bottom) {
  std::int32_t op;
  if (y >= bottom) {
    op = (bottom + TEXT_FADE - y) * 16;
  } else if (y < TEXT_TOP) {
    op = (y - TEXT_FADE_TOP) * 16;
  } else {
    op = 255;
  }
  return std::clamp(op, 0, 255);
}

void format_page_number(char* buf, float offset, std::int32_t pitch, std::int32_t line_count,
                        std::int32_t view) {
  std::int32_t current = 1;
  std::int32_t total = 1;
  // A framebuffer too low for the text band has no pages to count.
  if (view > 0) {
    total = (pitch * line_count) / view;
    // For a text at least one view high, the largest offset lands on the last page: 2100 rows in a
    // view of 500 make 4 pages, and offset 1600 gives 1600 / 500 + 1 = 4.
    current = static_cast<std::int32_t>(offset) / view + 1;
  }
  // Holds the longest 32-bit value, -2147483648, with its terminator.
  char number[12];
  int_to_string(current, number);
  std::strcpy(buf, number);
  std::strcat(buf, "/");
  int_to_string(total, number);
  std::strcat(buf, number);
}

std::int32_t selectable_count() {
  std::int32_t n = 0;
  for (std::int32_t L = 0; L < lines; L++) {
    const std::uint8_t first = txt_ptr[line_ptr[L]];
    if (!is_heading(first) && !is_empty_line(first)) n++;
  }
  return n;
}

std::int32_t selectable_text_line(std::int32_t n) {
  if (n < 0) return -1;
  for (std::int32_t L = 0; L < lines; L++) {
    const std::uint8_t first = txt_ptr[line_ptr[L]];
    if (is_heading(first) || is_empty_line(first)) continue;
    if (n-- == 0) return L;
  }
  return -1;
}

void position_control(window_manager* wm) {
  const text_layout lay = current_layout(wm);
  if (!(yoffset == yoffset)) yoffset = 0;  // never let a NaN reach the layout
  if (yoffset < 0) yoffset = 0;
  // Applied last, so it wins over the limit at 0 when a text shorter than the view makes
  // max_offset negative.
  if (yoffset >= static_cast<float>(lay.max_offset)) yoffset = static_cast<float>(lay.max_offset);
}

void page_up(window_manager* wm) {
  // Stops a scroll in progress, which would otherwise carry on from the new position.
  y_speed = 0;
  yoffset -= static_cast<float>(page_size);
  position_control(wm);
}

void page_down(window_manager* wm) {
  y_speed = 0;
  yoffset += static_cast<float>(page_size);
  position_control(wm);
}

void screen_draw_text(std::int32_t dt, window_manager* wm) {
  const float t = static_cast<float>(dt) / 1024.0f;
  // The offset moves at the speed from before this step's slowdown: at 120 pixels per second, dt
  // 512 is half a second, adding 60 to yoffset and leaving a speed of 90.
  yoffset += t * y_speed;
  if (y_speed > 0) {
    y_speed -= t * y_fade_speed;
    // Stopping at 0 keeps the slowdown from turning into a scroll the other way. A speed of 0
    // takes the other branch and is set back to 0 there.
    if (y_speed < 0) y_speed = 0;
  } else {
    y_speed += t * y_fade_speed;
    if (y_speed > 0) y_speed = 0;
  }
  position_control(wm);

  const text_layout lay = current_layout(wm);
  std::int32_t y = static_cast<std::int32_t>(static_cast<float>(TEXT_TOP) - yoffset);
  selected_line = -1;
  std::int32_t drawn = 0;
  std::int32_t selectable = 0;
  const std::int32_t last_row = lay.bottom + TEXT_FADE;
  // The row advances in the loop header, so lines skipped by continue still take up their height.
  for (std::int32_t L = 0; L < lines; L++, y += lay.pitch) {
    text_color = (L & 1) ? black_text : white_text;
    const std::uint8_t first = txt_ptr[line_ptr[L]];
    // Counted before the band test, so entries scrolled out of sight keep their numbers.
    if (!is_heading(first) && !is_empty_line(first)) selectable++;
    if (y < TEXT_FADE_TOP || y > last_row) continue;
    wm->dd_opacity = line_opacity(y, lay.bottom);
    font_bold = 0;
    // The lower end is exclusive, so a pointer row between two lines belongs to one of them only.
    if (font_select_y >= 0 && y <= font_select_y && font_select_y < y + lay.pitch &&
        !is_heading(first)) {
      text_color = SELECT_COLOR;
      selected_line = selectable - 1;
    }
    std::int32_t x = xoffset;
    if (text_center)
      x = (wm->dd_xsize - get_string_size(txt_ptr, line_ptr[L], line_size[L], wm)) / 2;
    screen_draw_string(x, y, txt_ptr, line_ptr[L], line_size[L], wm);
    drawn++;
  }
  // Without page numbers the step only grows, to the tallest block of lines drawn so far.
  if (drawn * lay.pitch > page_size) page_size = drawn * lay.pitch;
  font_bold = 0;
  // Undoes the last line's fade, so that the page number is not drawn with it.
  wm->dd_opacity = 255;
  if (draw_page_num) {
    draw_page_number(lay, wm);
    page_size = lay.view + 16;
  }
}

void draw_overlay(std::int32_t x, std::int32_t y, const image* picture, const image* mask,
                  window_manager* wm) {
  // load_scene leaves a picture null when its file is unusable, and keeps a pair of unequal sizes;
  // both cases end here with no overlay drawn.
  if (!picture || !picture->data || !mask || !mask->data || !wm || !wm->dd_pixels) return;
  if (picture->xsize < 1 || picture->ysize < 1) return;
  if (mask->xsize != picture->xsize || mask->ysize != picture->ysize) return;
  // Clips to the columns inside the framebuffer: a picture 20 wide at x = -5 uses columns 5 to 19,
  // at x = 90 on 100 columns 0 to 9. The right and bottom limits are taken in 64 bits because
  // subtracting a far negative position could overflow 32.
  const std::int32_t col_lo = std::max(0, -x);
  const std::int32_t col_hi = static_cast<std::int32_t>(
      std::min<std::int64_t>(picture->xsize, std::int64_t{wm->dd_xsize} - x));
  const std::int32_t row_lo = std::max(0, -y);
  const std::int32_t row_hi = static_cast<std::int32_t>(
      std::min<std::int64_t>(picture->ysize, std::int64_t{wm->dd_ysize} - y));
  if (col_lo >= col_hi) return;
  for (std::int32_t row = row_lo; row < row_hi; row++) {
    const std::size_t k = static_cast<std::size_t>(row) * picture->xsize + col_lo;
    std::uint32_t* dst =
        wm->dd_pixels + static_cast<std::size_t>(y + row) * wm->dd_xsize + (x + col_lo);
    mix_grey_row(dst, picture->data + k, mask->data + k, col_hi - col_lo);
  }
}

std::int32_t frame_steps(std::uint32_t earlier, std::uint32_t now, std::uint32_t per_second) {
  // 64 bits: a long pause (over 70 minutes) does not wrap the product.
  const std::uint64_t steps = std::uint64_t{time_ticks_elapsed(earlier, now)} * 1024u / per_second;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(steps, 0x7FFFFFFFu));
}

std::int32_t frame_time_step() {
  const std::uint32_t now = time_ticks();
  const std::int32_t steps =
      frame_steps(static_cast<std::uint32_t>(prev_time), now, time_ticks_per_second());
  prev_time = static_cast<std::int32_t>(now);
  return steps;
}

void redraw_scene(window_manager* wm) {
  // Taken before the early returns, so calls that draw nothing still move prev_time and the next
  // drawn frame does not jump.
  const std::int32_t dt = frame_time_step();
  if (current_scene < 0) return;
  if (!wm || !wm->dd_pixels || wm->dd_xsize < 1 || wm->dd_ysize < 1) return;
  if (current_scene < SCENE_PAGES) {
    draw_background(wm);
  } else if (current_scene == SCENE_MENU) {
    draw_background2(dt, wm);
  } else {
    return;
  }
  screen_draw_text(dt, wm);
  draw_overlay(0, 0, fg_image_color, fg_image_alpha, wm);
}
