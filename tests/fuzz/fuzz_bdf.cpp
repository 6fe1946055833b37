// libFuzzer target: BDF font loading. The input is written to a file and
// loaded with win_load_font; every glyph is then drawn through the built
// cell so that a bad font shows up as an out-of-bounds access.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/debug_log.h"
#include "engine/device/null/null_device.h"
#include "engine/wm/wm.h"

namespace {

// Drawing goes nowhere: only the window manager's side is under test. The
// first and last source pixel of every presented piece are read, so a piece
// outside the cell shows up.
void touch_piece(std::int32_t, std::int32_t, std::int32_t w, std::int32_t h, std::int32_t sx,
                 std::int32_t sy, std::int32_t pw, std::int32_t, const std::uint32_t* pic) {
  volatile std::uint32_t sink = pic[sy * pw + sx];
  sink = pic[(sy + h - 1) * pw + sx + w - 1];
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static window_manager wm{};
  static solvane_window* root = nullptr;
  if (!root) {
    hide_debug();
    null_device_on_bitmap = touch_piece;
    win_init("fuzz", 1024, 1024, 0, &wm);
    root = new_window("desktop", 0, 0, 1024, 1024, 0, nullptr, nullptr, &wm);
    show_window(root, &wm);
    recalc_regions(&wm);
  }
  static const std::string path =
      "fuzz_bdf_input." + std::to_string(static_cast<long>(std::rand())) + ".bdf";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  solvane_font* font = win_load_font(path.c_str(), &wm);
  std::remove(path.c_str());
  if (!font) return 0;
  wm.win_font = font;
  for (int c = 0; c < 256; c++) win_draw_char(root, c, 0, 0, 1, 0, &wm);
  wm.win_font = nullptr;
  win_remove_font(font, &wm);
  return 0;
}
