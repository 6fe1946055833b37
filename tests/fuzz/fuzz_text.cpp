// libFuzzer target: article texts. Each input is read through load_text (as
// a file of data/), broken into lines for a column width and a set of
// character widths taken from its first bytes, and every line is drawn into
// a small framebuffer in both scene kinds. The line table must stay inside
// the text and the tables, and drawing must stay inside the framebuffer
// (ASan checks the rest).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/images/image.h"
#include "app/viewer/font.h"
#include "app/viewer/text.h"
#include "engine/debug_log.h"
#include "engine/memory.h"
#include "engine/wm/wm.h"

namespace {

std::string input_path;
window_manager fuzz_wm{};
std::vector<std::uint32_t> pixels;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hide_debug();
  input_path = "fuzz_text_input_" + std::to_string(getpid()) + ".txt";
  create_text_buffer();
  // A font picture of 32 x 8 cells of 7 x 11 pixels, every cell full of ink.
  font = new_image(32 * 7, 8 * 11, 1);
  std::fill(font->data, font->data + font->xsize * font->ysize, std::uint8_t{255});
  measure_font(32, 8);
  pixels.assign(97 * 61, 0);
  fuzz_wm.dd_pixels = pixels.data();
  fuzz_wm.dd_xsize = 97;
  fuzz_wm.dd_ysize = 61;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Byte 0: column width; byte 1: width of the letters; byte 2: scene kind.
  const std::int32_t width = static_cast<std::int8_t>(data[0]) * 4;
  for (std::int32_t c = 33; c < 256; c++) csize[c] = static_cast<std::int8_t>((data[1] + c) % 9);
  std::FILE* f = std::fopen(input_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 3, 1, size - 3, f);
  std::fclose(f);
  check(load_text(input_path.c_str()) == 1);
  prepare_text(temp_text, width, &fuzz_wm);

  const std::int32_t length =
      static_cast<std::int32_t>(std::min<std::size_t>(size - 3, TEXT_BUFFER_SIZE - 1));
  check(lines >= 1 && lines <= TEXT_MAX_LINES);
  check(line_ptr[0] == 0);
  for (std::int32_t k = 0; k < lines; k++) {
    check(line_ptr[k] >= 0 && line_ptr[k] <= length);
    check(line_size[k] >= -1 && line_ptr[k] + std::max(line_size[k], 0) <= length);
    if (k > 0) check(line_ptr[k] >= line_ptr[k - 1]);
  }
  text_center = data[2] & 1;
  linesize = width;
  for (std::int32_t k = 0; k < lines && k < 200; k++) {
    font_bold = 0;
    fuzz_wm.dd_opacity = data[2];
    const std::int32_t w = get_string_size(temp_text, line_ptr[k], line_size[k], &fuzz_wm);
    const std::int32_t x = text_center ? (97 - w) / 2 : (k % 40) - 20;
    screen_draw_string(x, (k * 7) % 70 - 10, temp_text, line_ptr[k], line_size[k], &fuzz_wm);
  }
  std::remove(input_path.c_str());
  return 0;
}
