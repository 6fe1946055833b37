/*
 * Draws a frame of the viewer one pixel or block at a time, for comparison with the library's
 * result. A frame goes from background to text lines to overlay, and each line is handed to the
 * string routine, which moves along by the advance that each character returns. Font metrics, line
 * tables, scroll offset, animation values and the random generator are the library's own globals,
 * so a caller comparing both must restore them between the two runs.
 */
#include "tests/app/viewer/reference.h"

#include <cstring>

#include "app/images/image.h"
#include "app/viewer/background.h"
#include "app/viewer/font.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#include "engine/debug_log.h"
#include "engine/utils.h"
#include "engine/wm/wm.h"

// Returns the advance without the trailing gap. Zero means the code takes no room, and the string
// routine then adds no gap either.
std::int32_t ref_screen_draw_char(std::int32_t x, std::int32_t y, std::uint8_t code,
                                  window_manager* wm) {
  std::uint32_t* fb = wm->dd_pixels;
  const std::int32_t W = wm->dd_xsize;
  if (code == 32) return charx / 2;
  if (code < 32) return 0;
  if (code == 133) {
    ref_screen_draw_char(x, y, 46, wm);
    ref_screen_draw_char(x + csize[46] + empty, y, 46, wm);
    ref_screen_draw_char(x + 2 * (csize[46] + empty), y, 46, wm);
    // Only the two inner gaps are counted, since the string routine adds the third: with dots 3
    // wide and a gap of 2 this returns 13 and the text moves by 15.
    return 3 * csize[46] + 2 * empty;
  }
  if (code == 94) {
    for (std::int32_t i = 0; i < linesize; i += 2) fb[(y + chary / 2) * W + x + i] = 0xFF505050;
    return 0;
  }
  if (code == 35) {
    // Bold stays on after the return so that the rest of the heading is drawn with it; the caller
    // has to clear it before the next line.
    font_bold = 1;
    if (text_center) {
      std::int32_t n = W / 3;
      std::int32_t h = n / 2;
      if (n == 0) return 0;
      for (std::int32_t i = 0; i < n; i++) {
        // The weight rises from 0 at the left end to the middle and falls again. For W = 600, n is
        // 200 and h is 100: column 50 gets 127, column 100 gets 255 and column 199 gets 2.
        std::int32_t m;
        if (i < h)
          m = ((i * 2048 / h) * 255) >> 11;
        else
          m = (((n - i) * 2048 / h) * 255) >> 11;
        // Full opacity skips the scaling because 255 * 255 >> 8 would give 254.
        if (wm->dd_opacity <= 254) m = m * wm->dd_opacity >> 8;
        for (std::int32_t r = 0; r < chary - 2; r++) {
          std::uint32_t* p = &fb[(y + 1 + r) * W + (W - n) / 2 + i];
          *p = mix_color(*p, 0xFFFFFFFF, m);
        }
      }
    } else {
      std::int32_t weight = 100;
      if (wm->dd_opacity <= 254) weight = 100 * wm->dd_opacity >> 8;
      for (std::int32_t r = y + 1; r <= y + chary - 2; r++)
        for (std::int32_t c = x - 1; c <= x - 1 + linesize; c++)
          fb[r * W + c] = mix_color(fb[r * W + c], ~text_color, weight);
      const std::int32_t L = linesize;
      const std::int32_t pts[8][2] = {{x + L - 8, y + 5}, {x + L - 7, y + 5}, {x + L - 6, y + 5},
                                      {x + L - 7, y + 6}, {x + L - 8, y + 8}, {x + L - 7, y + 8},
                                      {x + L - 6, y + 8}, {x + L - 7, y + 9}};
      for (const auto& p : pts)
        fb[p[1] * W + p[0]] = mix_color(fb[p[1] * W + p[0]], 0, wm->dd_opacity);
    }
    return 0;
  }
  const std::uint8_t* src = font->data + cptr[code];
  const std::uint8_t* src_end = font->data + font->xsize * font->ysize;
  std::int32_t dst = y * W + x;
  for (std::int32_t r = 0; r < chary; r++) {
    if (y * W + r * W >= W * wm->dd_ysize) break;
    if (src >= src_end) break;
    for (std::int32_t j = 0; j < csize[code]; j++) {
      if (src[j] > 250) {
        fb[dst + j] = mix_color(fb[dst + j], text_color, wm->dd_opacity);
        // The copy lands before the next column is mixed, so in a run of ink at partial opacity a
        // column blends over its left neighbour's result. Going left to right is therefore part of
        // the outcome.
        if (font_bold) fb[dst + j + 1] = fb[dst + j];
      }
    }
    src += font->xsize;
    dst += W;
  }
  return csize[code];
}

std::int32_t ref_screen_draw_string(std::int32_t x, std::int32_t y, const std::uint8_t* text,
                                    std::int32_t start, std::int32_t count, window_manager* wm) {
  std::int32_t total = 0;
  for (std::int32_t i = start; i < start + count; i++) {
    if (text[i] == 0) break;
    std::int32_t adv = ref_screen_draw_char(x, y, text[i], wm);
    if (adv != 0) {
      x += adv + empty;
      total += adv + empty;
    }
  }
  return total;
}

void ref_DrawMandelSet(float x1, float x2, float y1, float y2, window_manager* wm) {
  float dx = (x2 - x1) / wm->dd_xsize;
  float dy = (y2 - y1) / wm->dd_ysize;
  std::uint32_t* fb = wm->dd_pixels;
  const std::int32_t W = wm->dd_xsize;
  float im = y1;
  for (std::int32_t py = 0; py < wm->dd_ysize; py += 2) {
    float re = x1;
    for (std::int32_t px = 0; px < W; px += 2) {
      float zr = re, zi = im;
      std::int32_t n = 0;
      // The count grows by 8 per step and is capped at 255 after 32 steps. With a and b zero, the
      // point 1.5 passes once (2.25), then 5.06 exceeds 4, giving 8.
      while (true) {
        if (zr * zr + zi * zi > 4) break;
        float t = zr * zr - zi * zi + a;
        zi = 2 * zr * zi + b;
        zr = t;
        n += 8;
        if (n > 255) {
          n = 255;
          break;
        }
      }
      // One random number is drawn per block, row by row, so the order of blocks decides the
      // colours. The index reaches 255 + 7, so the palette needs 263 entries.
      std::uint32_t c = pal[n + (pseudo_random() & 7)];
      // Blocks of an odd last column or row are cut at the edge.
      fb[py * W + px] = c;
      if (px + 1 < W) fb[py * W + px + 1] = c;
      if (py + 1 < wm->dd_ysize) {
        fb[(py + 1) * W + px] = c;
        if (px + 1 < W) fb[(py + 1) * W + px + 1] = c;
      }
      // The coordinate is accumulated rather than computed from px, because float rounding would
      // otherwise differ and could change counts.
      re += 2 * dx;
    }
    im += 2 * dy;
  }
}

namespace {

void ref_draw_text(std::int32_t dt, window_manager* wm) {
  float t = dt / 1024.0f;
  // The offset moves with the speed from before the decay: at speed 200 and fade 60, a dt of 512
  // adds 100 and leaves 170.
  yoffset += t * y_speed;
  if (y_speed > 0) {
    y_speed -= t * y_fade_speed;
    if (y_speed < 0) y_speed = 0;
  } else {
    y_speed += t * y_fade_speed;
    if (y_speed > 0) y_speed = 0;
  }
  const std::int32_t pitch = chary - y_dec;
  const std::int32_t bottom = wm->dd_ysize - chary - 16;
  const std::int32_t view = bottom - 88;
  const std::int32_t max_offset = pitch * lines - view;
  if (yoffset < 0) yoffset = 0;
  // This limit comes second so that it wins for short texts, where it is negative: 3 lines of
  // pitch 29 in a view of 346 give -259, which puts the last line at the band's bottom.
  if (yoffset >= max_offset) yoffset = static_cast<float>(max_offset);
  std::int32_t y = static_cast<std::int32_t>(88 - yoffset);
  selected_line = -1;
  std::int32_t drawn = 0;
  for (std::int32_t L = 0; L < lines; L++, y += pitch) {
    text_color = (L % 2 == 0) ? white_text : black_text;
    if (y < 72 || y > bottom + 16) continue;
    std::int32_t op;
    // Opacity changes by 16 per row over the 16 rows at either end: 128 at y = 80, and 256 at y =
    // bottom, which the clamp below cuts to 255.
    if (y >= bottom)
      op = (bottom + 16 - y) * 16;
    else if (y < 88)
      op = (y - 72) * 16;
    else
      op = 255;
    if (op < 0) op = 0;
    if (op > 255) op = 255;
    wm->dd_opacity = op;
    font_bold = 0;
    const std::uint8_t first = txt_ptr[line_ptr[L]];
    if (font_select_y >= 0 && y <= font_select_y && font_select_y < y + pitch && first != '#') {
      text_color = 0xFF828282;
      std::int32_t count = 0;
      // The index counts lines that are neither headings nor empty, up to and including this one.
      // An empty line under the pointer thus yields the entry above it, or -1 if there is none.
      for (std::int32_t k = 0; k <= L; k++) {
        const std::uint8_t f = txt_ptr[line_ptr[k]];
        if (f != '#' && f != 13 && f != 10 && f != 0) count++;
      }
      selected_line = count - 1;
    }
    std::int32_t x = xoffset;
    if (text_center)
      x = (wm->dd_xsize - get_string_size(txt_ptr, line_ptr[L], line_size[L], wm)) / 2;
    ref_screen_draw_string(x, y, txt_ptr, line_ptr[L], line_size[L], wm);
    drawn++;
  }
  // Without a page number the step only grows here, keeping the tallest drawn text so far.
  if (drawn * pitch > page_size) page_size = drawn * pitch;
  font_bold = 0;
  wm->dd_opacity = 255;
  if (draw_page_num) {
    // Integer division drops a partial page: 100 lines of pitch 29 in a view of 346 give 8, and
    // offset 700 is page 3.
    std::int32_t total = (pitch * lines) / view;
    std::int32_t current = static_cast<std::int32_t>(yoffset) / view + 1;
    char a_txt[12], b_txt[12], buf[32];
    int_to_string(current, a_txt);
    int_to_string(total, b_txt);
    std::strcpy(buf, a_txt);
    std::strcat(buf, "/");
    std::strcat(buf, b_txt);
    std::int32_t w = 0;
    for (std::size_t i = 0; buf[i]; i++) w += get_char_size(static_cast<std::uint8_t>(buf[i]));
    ref_screen_draw_string(wm->dd_xsize - w - 11, 7, reinterpret_cast<std::uint8_t*>(buf), 0,
                           static_cast<std::int32_t>(std::strlen(buf)), wm);
    page_size = view + 16;
  }
}

}  // namespace

void ref_draw_frame(std::int32_t dt, window_manager* wm) {
  if (current_scene >= 0 && current_scene <= 30) {
    if (back_image) {
      draw_image(0, 0, wm->dd_xsize, wm->dd_ysize, back_image, wm, 0);
    } else {
      // A page without a picture is drawn on black.
      for (std::int32_t i = 0; i < wm->dd_xsize * wm->dd_ysize; i++) wm->dd_pixels[i] = 0xFF000000u;
    }
  } else if (current_scene == 100) {
    // The constants are double, as C literals are: each step is computed in
    // double and stored as float.
    const float f = static_cast<float>(static_cast<double>(dt * zoom_direction) / 1024.0);
    mas = static_cast<float>(mas + mas * 0.01 * f);
    b = static_cast<float>(b + b * 0.001 * f);
    a = static_cast<float>(a - a * 0.001 * f);
    // A new direction takes effect in the next frame, since f was computed above.
    if (b > 0.8) zoom_direction = -1;
    if (b < 0.7) zoom_direction = 1;
    // The view is centred using the offset left by the previous frame, because the text routine
    // moves it only afterwards; 1000 gives 0.6.
    const double g = yoffset / 10000.0 + 0.5;
    ref_DrawMandelSet(static_cast<float>((-mas - 0.4) * 1.5 + 0.4),
                      static_cast<float>((mas - 0.4) * 1.5 + 0.4), static_cast<float>(g - mas),
                      static_cast<float>(g + mas), wm);
  } else {
    return;
  }
  ref_draw_text(dt, wm);
  if (fg_image_color && fg_image_alpha && fg_image_color->data && fg_image_alpha->data)
    grayscale_draw_image_with_alpha(0, 0, fg_image_color, fg_image_alpha, wm);
}
