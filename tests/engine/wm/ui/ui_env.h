// Test bed for the controls: a window manager on the recording device with a
// 640 x 480 desktop, input helpers and a hook that the modal loops run on
// every redraw pass.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "engine/main_loop.h"
#include "engine/memory.h"
#include "engine/wm/controls.h"
#include "engine/wm/wm.h"
#include "tests/support/recording_device.h"

// Runs on every user_screen_redraw (every pass: frames are not skipped).
extern std::function<void(window_manager*)> ui_redraw_hook;

class ui_test : public ::testing::Test {
 protected:
  void SetUp() override { start(640, 480); }
  void TearDown() override;
  void start(std::int32_t xsize, std::int32_t ysize);

  // A shown window under the desktop; regions rebuilt.
  solvane_window* add(const char* name, std::int32_t x, std::int32_t y, std::int32_t xsize,
                      std::int32_t ysize, win_handler handler, solvane_window* parent = nullptr);
  // Routes one input event like the device does and dispatches the ring.
  void input(std::int32_t type, std::int32_t x, std::int32_t y, std::int32_t button,
             std::int32_t key = 0);
  void click(std::int32_t x, std::int32_t y) {
    input(EVT_BUTTON_DOWN, x, y, BUTTON_LEFT);
    input(EVT_BUTTON_UP, x, y, BUTTON_LEFT);
  }
  void key(std::int32_t code) { input(EVT_KEY_DOWN, 0, 0, 0, code); }
  void pump();

  window_manager* m = &wm;
  solvane_window* desk = nullptr;
};
