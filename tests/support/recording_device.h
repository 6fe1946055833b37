// Recording device for unit tests: implements every device operation of
// engine/device/device.h, records each call, keeps a simulated screen and
// feeds queued input to send_event from device_event_handler.
//
// Use (link library `recording_device`):
//   rec_reset();                                  // fresh state; call at test start
//   rec_queue_event(EVT_KEY_DOWN, 0, 0, 0, 'a');  // one per device poll, via send_event(null, ...)
//   rec_queue_close();                            // the window is closed: sets exit_request
//   rec_queue_resize(800, 600);                   // screen size changes, EVT_RESIZE for the root
//   rec_device().events_per_poll = 3;             // deliver up to 3 queued inputs per poll
//   rec_device().on_poll = [](window_manager* wm) { ... };  // runs at every poll
//   rec_device().calls                            // every recorded call, in order
//   rec_calls(rec_op::bitmap)                     // the calls of one kind
//   rec_screen_pixel(x, y)                        // what the screen shows (0 before any drawing)
// device_start applies the options width / height (get_option) to the size,
// sets screen_xsize / screen_ysize and current_wm, and sizes the screen.
// Bitmap calls keep a copy of the width x height source pixels taken at
// (src_x, src_y); source pixels outside the picture read as 0 and clear
// `in_bounds`, so a test can catch a caller that reads past its picture.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/device/device.h"

struct window_manager;

enum class rec_op { start, end, poll, bitmap, pixel, line, box, get_pixel, small_pause };

struct rec_call {
  rec_op op = rec_op::start;
  std::int32_t x = 0, y = 0;          // pixel, box and bitmap position, line start
  std::int32_t x2 = 0, y2 = 0;        // line end
  std::int32_t xsize = 0, ysize = 0;  // box and bitmap size, device_start size
  std::int32_t src_x = 0, src_y = 0;  // bitmap source position
  std::int32_t pic_xsize = 0, pic_ysize = 0;
  std::int32_t flags = 0;  // device_start flags; small_pause milliseconds
  std::uint32_t color = 0;
  bool in_bounds = true;              // bitmap source rectangle inside the picture
  std::string name;                   // device_start window name
  std::vector<std::uint32_t> pixels;  // bitmap source pixels, rows from the top
};

struct rec_input {
  enum kind_t { event, close, resize } kind = event;
  std::int32_t type = 0, broadcast = 0, x = 0, y = 0, button = 0, key = 0;
};

struct rec_device_state {
  std::vector<rec_call> calls;
  bool record_polls = false;  // also record every device_event_handler call
  std::int32_t polls = 0;     // device_event_handler calls so far
  std::int32_t events_per_poll = 1;
  std::deque<rec_input> input;
  std::function<void(window_manager*)> on_poll;
  std::int32_t screen_xsize = 0, screen_ysize = 0;
  std::vector<std::uint32_t> screen;  // simulated window contents
};

rec_device_state& rec_device();
void rec_reset();
void rec_queue_event(std::int32_t type, std::int32_t x, std::int32_t y, std::int32_t button,
                     std::int32_t key, std::int32_t broadcast = 0);
void rec_queue_close();
void rec_queue_resize(std::int32_t xsize, std::int32_t ysize);
std::vector<rec_call> rec_calls(rec_op op);
std::uint32_t rec_screen_pixel(std::int32_t x, std::int32_t y);  // 0 outside the screen
