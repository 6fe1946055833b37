// A started window manager on the recording device, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/wm/wm.h"
#include "tests/support/recording_device.h"

class WmTest : public ::testing::Test {
 protected:
  window_manager wm{};

  void SetUp() override {
    rec_reset();
    win_init("test", 640, 480, 0, &wm);
    rec_device().calls.clear();
  }
  void TearDown() override {
    while (wm.root) remove_window(wm.root, &wm);
    win_close(&wm);
  }

  // A shown root of the screen's size, with regions computed.
  solvane_window* make_root(std::uint32_t color = 0xFF000000u, win_handler h = nullptr) {
    solvane_window* r =
        new_window("desktop", 0, 0, wm.screen_xsize, wm.screen_ysize, color, nullptr, h, &wm);
    show_window(r, &wm);
    return r;
  }

 public:
  // Rectangles of a region as a list, for comparisons.
  static std::vector<std::vector<int>> rects(const MWCLIPREGION* r) {
    std::vector<std::vector<int>> out;
    if (!r) return out;
    for (int i = 0; i < r->num_rects; i++)
      out.push_back({r->rects[i].left, r->rects[i].top, r->rects[i].right, r->rects[i].bottom});
    return out;
  }
};
