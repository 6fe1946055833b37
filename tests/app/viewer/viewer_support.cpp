/*
 * Gives each viewer test a known starting state and the fixtures it draws with. A listener
 * registered at static initialisation runs before every test and puts back the engine state,
 * test_wm, the options, the recording and the viewer's globals. A test then builds a screen on
 * test_wm, installs a synthetic font, or writes pictures and text files for the viewer to load.
 * The framebuffer helpers work on test_wm's pixels, so they need a current drawing window first.
 */
#include "tests/app/viewer/viewer_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/images/image.h"
#include "app/viewer/background.h"
#include "app/viewer/font.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#include "app/viewer/viewer.h"
#include "engine/debug_log.h"
#include "engine/main_loop.h"
#include "engine/memory.h"
#include "engine/utils.h"
#include "engine/wm/wm.h"
#include "tests/support/recording_device.h"
#include "tests/support/engine_state.h"

window_manager test_wm{};

namespace {

void reset_viewer_state() {
  font = nullptr;
  charx = chary = 0;
  std::fill(std::begin(csize), std::end(csize), std::int8_t{0});
  std::fill(std::begin(cptr), std::end(cptr), 0);
  text_color = 0xFF000000u;
  font_bold = text_center = linesize = 0;
  temp_text = nullptr;
  txt_ptr = nullptr;
  lines = 0;
  current_scene = 0;
  first_load = 0;
  back_image = fg_image_color = fg_image_alpha = nullptr;
  xoffset = 0;
  y_dec = 1;
  draw_page_num = 1;
  white_text = black_text = 0xFFFFFFFFu;
  yoffset = y_speed = 0;
  prev_time = 0;
  page_size = 0;
  // -1 means nothing is highlighted; 0 would be the first menu entry.
  selected_line = font_select_y = -1;
  a = -0.24f;
  b = 0.7f;
  mas = 0.1f;
  zoom_direction = 1;
  const_speed = menu_yoffset = start_offset = 0;
  drag_y_start = 0;
  viewer_ready = 0;
  viewer_failed = 0;
  reset_missing_reports();
  reset_text_reports();
}

struct fresh_state : testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    reset_engine_state();
    g_mul = nullptr;
    test_wm = window_manager{};
    // -1 marks an option as not set, as the tests without menu keys rely on.
    for (auto& v : option_values) v = -1;
    rec_reset();
    reset_viewer_state();
  }
};

// The initialiser runs before main, so no test has to ask for the reset. GoogleTest owns the
// appended listener and deletes it.
const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new fresh_state);
  return true;
}();

}  // namespace

void setup_screen(std::int32_t w, std::int32_t h) {
  option_values[0] = w;
  option_values[1] = h;
  win_init("test", w, h, 0, &test_wm);
  solvane_window* root =
      new_window("desktop", 0, 0, w, h, 0xFFFF0000u, nullptr, desktop2_handler, &test_wm);
  show_window(root, &test_wm);
  recalc_regions(&test_wm);
  direct_draw_init(root, w, h, &test_wm);
  direct_draw_set_current_window(root, &test_wm);
}

// Neighbouring codes differ in width, so a mixed-up glyph shifts the text after it: "A" (65) is 3
// wide, "D" (68) is 6. The full stop is 2, where the formula would give 4.
std::int32_t glyph_width(std::uint8_t code) {
  if (code <= 32) return 0;
  if (code == 46) return 2;
  return 3 + code % 5;
}

std::vector<std::uint8_t> test_font_pixels(std::int32_t cellw, std::int32_t cellh) {
  const std::int32_t xs = 32 * cellw;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(xs) * 8 * cellh, 0);
  for (std::int32_t c = 0; c < 256; c++) {
    // Codes run row by row through the grid: 65 is in column 1, row 2, so with 12 x 30 cells its
    // corner is at (12, 60).
    const std::int32_t x0 = (c % 32) * cellw;
    const std::int32_t y0 = (c / 32) * cellh;
    const std::int32_t w = glyph_width(static_cast<std::uint8_t>(c));
    // Two rows stay blank at the top and bottom of a cell, and the k < cellw bound keeps ink out
    // of the next one. The shading runs in diagonals that shift with the code, so equally wide
    // glyphs can still differ.
    for (std::int32_t r = 2; r <= cellh - 3; r++)
      for (std::int32_t k = 1; k <= w && k < cellw; k++)
        px[(y0 + r) * xs + x0 + k] = (r + k + c) % 3 == 0 ? 200 : 255;
  }
  return px;
}

// A failed ASSERT leaves only this function, so the caller carries on. The pixels must be in place
// before measure_font reads the cells.
void install_test_font(std::int32_t cellw, std::int32_t cellh) {
  font = new_image(32 * cellw, 8 * cellh, 1);
  ASSERT_NE(font, nullptr);
  const std::vector<std::uint8_t> px = test_font_pixels(cellw, cellh);
  std::copy(px.begin(), px.end(), font->data);
  ASSERT_EQ(measure_font(32, 8), 1);
}

namespace {

// The caller must pass w * h bytes for grey, or three times that for colour, as the header
// promises.
bool write_pnm(const std::string& path, std::int32_t w, std::int32_t h,
               const std::vector<std::uint8_t>& pixels, bool grey) {
  std::ofstream f(path, std::ios::binary);
  f << (grey ? "P5\n" : "P6\n") << w << " " << h << "\n255\n";
  f.write(reinterpret_cast<const char*>(pixels.data()),
          static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(f);
}

}  // namespace

bool write_jpeg(const std::string& path, std::int32_t w, std::int32_t h,
                const std::vector<std::uint8_t>& pixels, bool grey) {
  const std::filesystem::path p(path);
  // A bare file name has an empty parent, which create_directories would reject.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  const std::string pnm = path + (grey ? ".pgm" : ".ppm");
  if (!write_pnm(pnm, w, h, pixels, grey)) return false;
  // The single quotes let the shell accept spaces; a path must not contain a single quote itself.
  const std::string cmd = "cjpeg -quality 100 " + std::string(grey ? "-grayscale " : "") +
                          "-outfile '" + path + "' '" + pnm + "'";
  // A missing tool also gives a non-zero status, so the caller sees false.
  const bool ok = std::system(cmd.c_str()) == 0;
  std::filesystem::remove(pnm);
  return ok;
}

bool write_j2k(const std::string& path, std::int32_t w, std::int32_t h,
               const std::vector<std::uint8_t>& rgb) {
  const std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  const std::string pnm = path + ".ppm";
  if (!write_pnm(pnm, w, h, rgb, false)) return false;
  const std::string cmd = "opj_compress -i '" + pnm + "' -o '" + path + "' >/dev/null 2>&1";
  const bool ok = std::system(cmd.c_str()) == 0;
  std::filesystem::remove(pnm);
  return ok;
}

void write_file(const std::string& path, const std::string& bytes) {
  const std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  // Binary mode keeps CR LF as given, and an existing file is replaced.
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::uint32_t> framebuffer_copy() {
  return std::vector<std::uint32_t>(
      test_wm.dd_pixels,
      test_wm.dd_pixels + static_cast<std::size_t>(test_wm.dd_xsize) * test_wm.dd_ysize);
}

void fill_framebuffer(std::uint32_t seed) {
  std::uint32_t s = seed;
  for (std::int32_t i = 0; i < test_wm.dd_xsize * test_wm.dd_ysize; i++) {
    // Each pixel continues from the last, so the same seed and size give the same picture.
    s = noise_step(s);
    test_wm.dd_pixels[i] = s;
  }
}
