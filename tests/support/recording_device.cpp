// Recording device for unit tests (see the header for its use).
#include "tests/support/recording_device.h"

#include <algorithm>
#include <cstdlib>

#include "engine/main_loop.h"
#include "engine/wm/wm.h"

namespace {

// Implements the device functions without a display: calls are appended to one shared state, and
// the drawing ones also paint a software screen there, so a test can check both the call sequence
// and the resulting pixels. Input goes the other way: the queue functions fill a list that
// device_event_handler drains into the window manager. device_start and handled resize events size
// the screen, and drawing outside it is still recorded but leaves no pixel.
rec_device_state state;

// Rows are stored one after another: on a 640 wide screen, (3, 2) lands at 2 * 640 + 3 = 1283. The
// bounds test relies on size_screen keeping the sizes and the buffer in step.
void put_screen(std::int32_t x, std::int32_t y, std::uint32_t color) {
  if (x < 0 || y < 0 || x >= state.screen_xsize || y >= state.screen_ysize) return;
  state.screen[static_cast<std::size_t>(y) * static_cast<std::size_t>(state.screen_xsize) +
               static_cast<std::size_t>(x)] = color;
}

// A negative size counts as 0, which leaves an empty buffer that put_screen never writes to.
// Resizing also clears every pixel drawn before.
void size_screen(std::int32_t xsize, std::int32_t ysize) {
  state.screen_xsize = xsize > 0 ? xsize : 0;
  state.screen_ysize = ysize > 0 ? ysize : 0;
  state.screen.assign(
      static_cast<std::size_t>(state.screen_xsize) * static_cast<std::size_t>(state.screen_ysize),
      0);
}

}  // namespace

rec_device_state& rec_device() {
  return state;
}

void rec_reset() {
  // Assigning in place keeps references from rec_device() valid, but drops queued input, the poll
  // hook and all settings along with the recorded calls.
  state = rec_device_state{};
}

void rec_queue_event(std::int32_t type, std::int32_t x, std::int32_t y, std::int32_t button,
                     std::int32_t key, std::int32_t broadcast) {
  rec_input in;
  in.type = type;
  in.x = x;
  in.y = y;
  in.button = button;
  in.key = key;
  in.broadcast = broadcast;
  state.input.push_back(in);
}

void rec_queue_close() {
  rec_input in;
  in.kind = rec_input::close;
  state.input.push_back(in);
}

// The new size travels in x and y; nothing changes until a poll reaches this entry.
void rec_queue_resize(std::int32_t xsize, std::int32_t ysize) {
  rec_input in;
  in.kind = rec_input::resize;
  in.x = xsize;
  in.y = ysize;
  state.input.push_back(in);
}

std::vector<rec_call> rec_calls(rec_op op) {
  std::vector<rec_call> out;
  for (const rec_call& c : state.calls) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

// Outside the screen the result is 0, the same as for a pixel that was never painted.
std::uint32_t rec_screen_pixel(std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= state.screen_xsize || y >= state.screen_ysize) return 0;
  return state.screen[static_cast<std::size_t>(y) * static_cast<std::size_t>(state.screen_xsize) +
                      static_cast<std::size_t>(x)];
}

void device_start(const char* name, std::int32_t xsize, std::int32_t ysize, std::int32_t flags,
                  window_manager* wm) {
  rec_call c;
  c.op = rec_op::start;
  c.name = name != nullptr ? name : "";
  c.xsize = xsize;
  c.ysize = ysize;
  c.flags = flags;
  state.calls.push_back(c);
  current_wm = wm;
  // Options 0 and 1 override the size unless they are -1. The call above was recorded first, so
  // with 640 requested and option 0 at 800 the record says 640 while the window manager and screen
  // get 800.
  if (get_option(0) != -1) xsize = get_option(0);
  if (get_option(1) != -1) ysize = get_option(1);
  wm->screen_xsize = xsize;
  wm->screen_ysize = ysize;
  size_screen(xsize, ysize);
}

void device_end(window_manager*) {
  rec_call c;
  c.op = rec_op::end;
  state.calls.push_back(c);
}

std::int32_t device_event_handler(window_manager* wm) {
  ++state.polls;
  if (state.record_polls) {
    rec_call c;
    c.op = rec_op::poll;
    state.calls.push_back(c);
  }
  // Input beyond events_per_poll stays queued for the next poll.
  for (std::int32_t n = 0; n < state.events_per_poll && !state.input.empty(); ++n) {
    // Copied and removed before dispatch, so a handler that queues more input or polls again does
    // not meet this entry twice.
    const rec_input in = state.input.front();
    state.input.pop_front();
    switch (in.kind) {
      case rec_input::event:
        send_event(nullptr, in.type, in.broadcast, in.x, in.y, in.button, in.key, 1023, wm);
        break;
      case rec_input::close:
        // Only sets the flag; entries still due in this poll are delivered after it.
        wm->exit_request = 1;
        break;
      case rec_input::resize:
        // Both sizes change before EVT_RESIZE is sent, so whatever redraws in response finds the
        // new screen.
        wm->screen_xsize = in.x;
        wm->screen_ysize = in.y;
        size_screen(in.x, in.y);
        send_event(wm->root, EVT_RESIZE, 0, 0, 0, 0, 0, 1023, wm);
        break;
    }
  }
  // Runs after the input and before the exit flag is read, so the hook can end the loop in this
  // same poll.
  if (state.on_poll) state.on_poll(wm);
  return wm->exit_request != 0 ? 1 : 0;
}

std::int32_t device_draw_bitmap(std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                                std::int32_t height, std::int32_t src_x, std::int32_t src_y,
                                std::int32_t pic_xsize, std::int32_t pic_ysize,
                                const std::uint32_t* picture, window_manager*) {
  rec_call c;
  c.op = rec_op::bitmap;
  c.x = dst_x;
  c.y = dst_y;
  c.xsize = width;
  c.ysize = height;
  c.src_x = src_x;
  c.src_y = src_y;
  c.pic_xsize = pic_xsize;
  c.pic_ysize = pic_ysize;
  if (width > 0 && height > 0) {
    c.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (std::int32_t j = 0; j < height; ++j) {
      for (std::int32_t i = 0; i < width; ++i) {
        const std::int64_t sx = std::int64_t{src_x} + i;
        const std::int64_t sy = std::int64_t{src_y} + j;
        std::uint32_t px = 0;
        // Source pixels outside the picture become 0 and clear in_bounds. With src_x 6, width 4
        // and pic_xsize 8, columns 8 and 9 are outside.
        if (picture != nullptr && sx >= 0 && sy >= 0 && sx < pic_xsize && sy < pic_ysize) {
          px = picture[sy * pic_xsize + sx];
        } else {
          c.in_bounds = false;
        }
        c.pixels[static_cast<std::size_t>(j) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(i)] = px;
        put_screen(dst_x + i, dst_y + j, px);
      }
    }
  }
  state.calls.push_back(std::move(c));
  return 0;
}

std::int32_t device_draw_pixel(std::int32_t x, std::int32_t y, std::uint32_t color,
                               window_manager*) {
  rec_call c;
  c.op = rec_op::pixel;
  c.x = x;
  c.y = y;
  c.color = color;
  state.calls.push_back(c);
  put_screen(x, y, color);
  return 0;
}

std::int32_t device_draw_line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                              std::uint32_t color, window_manager*) {
  rec_call c;
  c.op = rec_op::line;
  c.x = x1;
  c.y = y1;
  c.x2 = x2;
  c.y2 = y2;
  c.color = color;
  state.calls.push_back(c);
  // Both end points are drawn.
  const std::int64_t dx = std::llabs(std::int64_t{x2} - x1),
                     dy = -std::llabs(std::int64_t{y2} - y1);
  const std::int64_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  // Bresenham's algorithm, with dy kept negative. From (0, 0) to (3, 1), err starts at 3 - 1 = 2
  // and the points are (0, 0), (1, 0), (2, 1), (3, 1).
  std::int64_t err = dx + dy;
  for (std::int64_t x = x1, y = y1;;) {
    if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX) {
      put_screen(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), color);
    }
    if (x == x2 && y == y2) break;
    // Taken once, so both tests below judge the same error and a diagonal step can move x and y
    // together.
    const std::int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  return 0;
}

std::int32_t device_draw_box(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                             std::uint32_t color, window_manager*) {
  rec_call c;
  c.op = rec_op::box;
  c.x = x;
  c.y = y;
  c.xsize = xsize;
  c.ysize = ysize;
  c.color = color;
  state.calls.push_back(c);
  // Only the part on the screen is painted.
  const std::int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  // The end is exclusive and summed in 64 bits so it cannot overflow: x -2 with xsize 5 paints
  // columns 0 to 2. A zero or negative size paints nothing.
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + xsize, state.screen_xsize);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + ysize, state.screen_ysize);
  for (std::int64_t j = y0; j < y1; ++j) {
    for (std::int64_t i = x0; i < x1; ++i)
      put_screen(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), color);
  }
  return 0;
}

std::int32_t device_get_pixel(std::int32_t x, std::int32_t y, window_manager*) {
  rec_call c;
  c.op = rec_op::get_pixel;
  c.x = x;
  c.y = y;
  state.calls.push_back(c);
  // Always 0, whatever was drawn; rec_screen_pixel reads the painted screen.
  return 0;
}

std::int32_t small_pause(std::int32_t ms) {
  rec_call c;
  c.op = rec_op::small_pause;
  // The delay is stored in flags, and no time is actually spent waiting.
  c.flags = ms;
  state.calls.push_back(c);
  return 0;
}
