// Web device: the engine's screen is <canvas id="screen"> of a page, input
// comes from the DOM (web_device.js queues it), time and files are those of
// Emscripten's run-time. The engine's blocking loop stays as it is: the
// program is built with ASYNCIFY and the device's wait yields to the
// browser (web_wait).
#include <emscripten.h>

#include <cstdint>

#include "engine/debug_log.h"
#include "engine/device/device.h"
#include "engine/device/web/device_web.h"
#include "engine/main_loop.h"
#include "engine/memory.h"
#include "engine/time.h"
#include "engine/wm/wm.h"

namespace device_web {

std::int32_t g_flags;
std::uint8_t* rgba;
std::uint32_t rgba_pixels;

}  // namespace device_web

using namespace device_web;

namespace {

constexpr std::int32_t PRESSURE = 1023;
constexpr std::int32_t CODE_BYTES = 32;

// Record kinds of web_device.js.
enum : std::int32_t {
  REC_KEY_DOWN = 1,
  REC_KEY_UP = 2,
  REC_BUTTON_DOWN = 3,
  REC_BUTTON_UP = 4,
  REC_MOTION = 5,
  REC_WHEEL = 6,
  REC_RESIZE = 7,
  REC_EXPOSE = 8,
};

// clang-format off
// The title's bytes are Windows-1251 (an issue's own title may go beyond
// ASCII). 0 when the browser cannot hold a screen of that size (said on the
// page).
EM_JS(int, web_start, (const char* name, int w, int h, int scale), {
  var end = name;
  while (HEAPU8[end] != 0) end++;
  var title = new TextDecoder("windows-1251").decode(HEAPU8.slice(name, end));
  if (Module.solvane.refuse_size && Module.solvane.refuse_size(w, h)) return 0;
  Module.solvane.start(title, w, h, scale);
  return 1;
});

// Takes the oldest queued record: its kind and four numbers into out[0..4]
// (a key's DOM code into `code` instead of out[1]); out[5] is 1 when the
// record now at the front is a motion record too. Returns the number of
// records that were queued, 0 when none. A function in the queue is called
// when its turn comes (the page's moves that must follow the input before
// them), and the next record is taken.
EM_JS(int, web_take, (int* out, char* code, int code_bytes), {
  var q = Module.solvane.queue;
  while (q.length > 0 && typeof q[0] == "function") q.shift()();
  var n = q.length;
  if (n == 0) return 0;
  var r = q.shift();
  HEAP32[out >> 2] = r[0];
  if (r[0] == 1 || r[0] == 2) {
    stringToUTF8(r[1], code, code_bytes);
    HEAP32[(out >> 2) + 1] = 0;
  } else {
    HEAP32[(out >> 2) + 1] = r[1];
  }
  HEAP32[(out >> 2) + 2] = r[2];
  HEAP32[(out >> 2) + 3] = r[3];
  HEAP32[(out >> 2) + 4] = r[4];
  HEAP32[(out >> 2) + 5] = q.length > 0 && typeof q[0] != "function" && q[0][0] == 5 ? 1 : 0;
  return n;
});

// The device's wait when nothing is queued: after a presented frame until
// the browser's next animation frame (frames follow the display instead of
// the clamped timers), otherwise a millisecond as on X11. A hidden page
// has no animation frames: there the timer alone ends the wait.
EM_ASYNC_JS(void, web_wait, (), {
  var frames = Module.solvaneFrames | 0;
  var presented = frames != Module.solvaneWaitFrames;
  Module.solvaneWaitFrames = frames;
  await new Promise(function (done) {
    if (!presented || document.hidden || typeof requestAnimationFrame != "function") {
      setTimeout(done, 1);
      return;
    }
    var timer = 0;
    var frame = requestAnimationFrame(function () { clearTimeout(timer); done(); });
    timer = setTimeout(function () { cancelAnimationFrame(frame); done(); }, 50);
  });
});

EM_JS(int, web_canvas_width, (), { return document.getElementById("screen").width; });
EM_JS(int, web_canvas_height, (), { return document.getElementById("screen").height; });
EM_JS(void, web_canvas_size, (int w, int h), {
  var c = document.getElementById("screen");
  if (c.width != w) c.width = w;
  if (c.height != h) c.height = h;
  Module.solvane.fit();
});

// The ImageData over the conversion buffer is kept while the buffer, its
// size and the wasm memory (which a growth replaces) stay the same.
EM_JS(void, web_put, (const void* pixels, int x, int y, int w, int h), {
  var c = Module.solvaneContext;
  if (!c) c = Module.solvaneContext = document.getElementById("screen").getContext("2d");
  var img = Module.solvaneImage;
  if (!img || img.at != pixels || img.image.width != w || img.image.height != h ||
      img.image.data.buffer !== HEAPU8.buffer) {
    var data = new Uint8ClampedArray(HEAPU8.buffer, pixels, w * h * 4);
    img = Module.solvaneImage = {at: pixels, image: new ImageData(data, w, h)};
  }
  c.putImageData(img.image, x, y);
  // Presentations so far and the time of the first (for the page's tests).
  if (!Module.solvaneFrames) Module.solvaneFirstFrame = performance.now();
  Module.solvaneFrames = (Module.solvaneFrames | 0) + 1;
});

EM_JS(void, web_fill, (int x, int y, int w, int h, int r, int g, int b), {
  var c = Module.solvaneContext;
  if (!c) c = Module.solvaneContext = document.getElementById("screen").getContext("2d");
  c.fillStyle = "rgb(" + r + "," + g + "," + b + ")";
  c.fillRect(x, y, w, h);
});
// clang-format on

void redraw_tree(window_manager* wm) {
  if (wm->root != nullptr) draw_window(wm->root, wm);
}

void fill(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t color) {
  web_fill(x, y, w, h, static_cast<int>((color >> 16) & 255), static_cast<int>((color >> 8) & 255),
           static_cast<int>(color & 255));
}

}  // namespace

// The engine's clock, for the page's tests.
extern "C" EMSCRIPTEN_KEEPALIVE std::uint32_t web_time_ticks() {
  return time_ticks();
}

// ------------------------------------------------------------ start and end

void device_start(const char* name, std::int32_t xsize, std::int32_t ysize, std::int32_t flags,
                  window_manager* wm) {
  g_flags = flags;
  current_wm = wm;
  xsize = window_size_option(OPTION_WIDTH, xsize, "width");
  ysize = window_size_option(OPTION_HEIGHT, ysize, "height");
  wm->screen_xsize = xsize;
  wm->screen_ysize = ysize;
  // The canvas holds 32-bit pixels, as a 32-bit X screen.
  dprint("depth = %d\n", 32);
  if (web_start(name != nullptr ? name : "", xsize, ysize, get_option(OPTION_SCALE)) == 0) {
    dprint("device_start(): the browser cannot hold a screen of %d x %d pixels\n", xsize, ysize);
    wm->exit_request = 1;
  }
}

void device_end(window_manager*) {
  dprint("%s\n", "device_end(): stage 1");
  dprint("%s\n", "device_end(): stage 2");
  mem_free(rgba);
  rgba = nullptr;
  rgba_pixels = 0;
  dprint("%s\n", "device_end(): stage 3");
  dprint("%s\n", "device_end(): stage 4");
}

// ------------------------------------------------------------ events

std::int32_t device_event_handler(window_manager* wm) {
  std::int32_t r[6] = {};
  char code[CODE_BYTES] = {};
  const int pending = web_take(r, code, CODE_BYTES);
  if (pending == 0) {
    if (wm->events_count == 0) web_wait();
    return wm->exit_request != 0 ? 1 : 0;
  }
  switch (r[0]) {
    case REC_KEY_DOWN:
    case REC_KEY_UP: {
      const std::int32_t key = key_of_record(code, r[2], g_keypad_enter != 0);
      if (key < 0) break;
      send_event(nullptr, r[0] == REC_KEY_DOWN ? EVT_KEY_DOWN : EVT_KEY_UP, 0, 0, 0, 0, key,
                 PRESSURE, wm);
      break;
    }
    case REC_BUTTON_DOWN:
    case REC_BUTTON_UP: {
      // DOM buttons 0 left, 1 middle, 2 right, 3 and 4 back and forward:
      // the X buttons 1, 2, 3, 8, 9.
      const std::int32_t x_button = r[3] <= 2 ? r[3] + 1 : r[3] + 5;
      const bool press = r[0] == REC_BUTTON_DOWN;
      send_event(nullptr, press ? EVT_BUTTON_DOWN : EVT_BUTTON_UP, 0, r[1], r[2],
                 button_of_record(x_button, r[4], press), 0, PRESSURE, wm);
      break;
    }
    case REC_WHEEL:
      // A wheel step is a press and a release of a wheel button.
      send_event(nullptr, EVT_BUTTON_DOWN, 0, r[1], r[2], button_of_record(r[3], r[4], true), 0,
                 PRESSURE, wm);
      send_event(nullptr, EVT_BUTTON_UP, 0, r[1], r[2], button_of_record(r[3], r[4], false), 0,
                 PRESSURE, wm);
      break;
    case REC_MOTION:
      // Only the last of a burst: a motion record followed by another is
      // dropped. The browser queues a whole frame's input at once, so the
      // last motion before a release (or a key) still reaches the engine,
      // as on X11, where the next event is rarely queued yet.
      if (r[5] != 0) break;
      send_event(nullptr, EVT_MOUSE_MOVE, 0, r[1], r[2], r[3], 0, PRESSURE, wm);
      break;
    case REC_EXPOSE:
      redraw_tree(wm);
      break;
    case REC_RESIZE:
      if ((g_flags & 1) == 0) {
        // The screen keeps its size: so does the canvas.
        web_canvas_size(wm->screen_xsize, wm->screen_ysize);
      } else {
        wm->screen_xsize = web_canvas_width();
        wm->screen_ysize = web_canvas_height();
      }
      send_event(wm->root, EVT_RESIZE, 0, 0, 0, 0, 0, PRESSURE, wm);
      recalc_regions(wm);
      redraw_tree(wm);
      break;
    default:
      break;
  }
  return wm->exit_request != 0 ? 1 : 0;
}

// ------------------------------------------------------------ drawing

std::int32_t device_draw_bitmap(std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                                std::int32_t height, std::int32_t src_x, std::int32_t src_y,
                                std::int32_t pic_xsize, std::int32_t pic_ysize,
                                const std::uint32_t* picture, window_manager*) {
  if (picture == nullptr || pic_xsize <= 0 || pic_ysize <= 0 || width <= 0 || height <= 0) return 0;
  if (src_x < 0 || src_y < 0 || width > pic_xsize - src_x || height > pic_ysize - src_y) return 0;
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > 0x3FFFFFFFu) return 0;
  if (pixels > rgba_pixels) {
    mem_free(rgba);
    rgba = static_cast<std::uint8_t*>(
        mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(pixels * 4), "device_draw_bitmap", 0));
    rgba_pixels = rgba != nullptr ? static_cast<std::uint32_t>(pixels) : 0;
    if (rgba == nullptr) return 0;
  }
  convert_rect(picture, pic_xsize, src_x, src_y, width, height, rgba);
  web_put(rgba, dst_x, dst_y, width, height);
  return 0;
}

std::int32_t device_draw_pixel(std::int32_t x, std::int32_t y, std::uint32_t color,
                               window_manager*) {
  fill(x, y, 1, 1, color);
  return 1;
}

std::int32_t device_draw_line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                              std::uint32_t color, window_manager*) {
  // Both ends included, one pixel a step along the longer axis.
  const std::int32_t dx = x2 > x1 ? x2 - x1 : x1 - x2;
  const std::int32_t dy = y2 > y1 ? y2 - y1 : y1 - y2;
  const std::int32_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  std::int32_t err = dx - dy;
  for (;;) {
    fill(x1, y1, 1, 1, color);
    if (x1 == x2 && y1 == y2) break;
    const std::int32_t e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x1 += sx;
    }
    if (e2 < dx) {
      err += dx;
      y1 += sy;
    }
  }
  return 1;
}

std::int32_t device_draw_box(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                             std::uint32_t color, window_manager*) {
  if (xsize <= 0 || ysize <= 0) return 0;
  fill(x, y, xsize, ysize, color);
  return 1;
}

std::int32_t device_get_pixel(std::int32_t, std::int32_t, window_manager*) {
  return 0;
}

std::int32_t small_pause(std::int32_t ms) {
  std::int32_t part = ms % 1000;
  if (part < 0) part = 0;
  emscripten_sleep(static_cast<unsigned>(part));
  return 0;
}
