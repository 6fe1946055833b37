// The web program's view of the open scene, for the page's text layer
// (programs/web/text_layer.js): which scene is open, its text and line
// table, where each line is drawn and how wide every character is. Pages
// are opened through main_web.cpp's web_open_page, which history.js calls
// in turn with the input (a link of the layer changes the address).
// Only the web program links this file.
#include <emscripten.h>

#include <cstddef>
#include <cstdint>

#include "app/viewer/font.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#include "app/viewer/viewer.h"
#include "engine/main_loop.h"
#include "engine/wm/wm.h"

namespace {

// Read field by field by text_layer.js (32-bit words, in this order).
struct scene_view {
  std::int32_t scene;     // 0..30 a page, 100 the menu, -1 none yet
  std::int32_t lines;     // lines in the table
  std::int32_t pitch;     // rows from one line to the next
  std::int32_t left;      // x of left-aligned lines
  std::int32_t center;    // 1: lines are centred on the screen
  std::int32_t text_top;  // row of line 0 at offset 0
  std::int32_t band_top;  // first row where lines are drawn
  std::int32_t band_end;  // last row where lines are drawn
  std::int32_t width;     // the framebuffer's size
  std::int32_t height;
  std::int32_t gap;  // pixels between two characters
  std::int32_t glyph_height;
  const std::uint8_t* text;  // Windows-1251, as the line table refers to it
  const std::int32_t* line_start;
  const std::int32_t* line_bytes;
  float offset;  // the scroll offset
  std::int32_t ready;
  std::int32_t widths[256];  // advance of each code without the gap; 0: takes no room
};
static_assert(sizeof(void*) == 4, "text_layer.js reads the view as 32-bit words");
static_assert(offsetof(scene_view, widths) == 17 * 4);

scene_view view{};

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE const scene_view* web_scene_view() {
  window_manager* wm = current_wm;
  view.ready = viewer_ready && !viewer_failed && wm != nullptr ? 1 : 0;
  view.scene = current_scene;
  view.lines = lines;
  view.pitch = chary - y_dec;
  view.left = xoffset;
  view.center = text_center;
  view.text_top = TEXT_TOP;
  view.band_top = TEXT_FADE_TOP;
  view.width = wm != nullptr ? wm->dd_xsize : 0;
  view.height = wm != nullptr ? wm->dd_ysize : 0;
  view.band_end = view.height - chary;  // bottom + fade, as screen_draw_text
  view.gap = empty;
  view.glyph_height = chary;
  view.text = txt_ptr;
  view.line_start = line_ptr;
  view.line_bytes = line_size;
  view.offset = yoffset;
  for (int c = 0; c < 256; c++) view.widths[c] = get_char_size(static_cast<std::uint8_t>(c));
  return &view;
}
