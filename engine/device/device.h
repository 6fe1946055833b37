// Device operations: the platform layer under the window manager. Four
// devices provide them under these names:
//   x11    engine/device/x11    viewer_x11, the X11 tests (Xlib)
//   win32  engine/device/win32  viewer_win32 (GDI)
//   web    engine/device/web    viewer_web (a <canvas> of the page)
//   null   engine/device/null   tools, fuzz targets and benchmarks: no
//                               screen, no input, draws nowhere
// Unit tests link the recording device (tests/support/recording_device.h)
// instead. Colours are 32-bit words with red in bits 16-23, green 8-15, blue
// 0-7 (top byte unused); coordinates are screen coordinates (0, 0 at the
// top-left). With the scale options (x11, win32) the device enlarges and
// places what it is given in the window; the web page scales its canvas.
// The engine presents its frames through device_draw_bitmap alone: there is
// no separate present step.
#pragma once

#include <cstdint>

struct window_manager;

// Opens the screen and stores its size in screen_xsize / screen_ysize.
//   x11, win32, web: the options width / height replace xsize / ysize when
//     they are set. x11 opens the display ($DISPLAY, else ":0") and maps a
//     window; without a display it says so on standard error, sets
//     exit_request and exit status 1, and every later operation does
//     nothing. win32 creates and shows its window (failing that: exit_request
//     and exit status 1). web starts the page's canvas. Flags bit 0: the
//     screen follows the window's (canvas's) size (x11, web), a resizable
//     window style (win32). x11 and web log "depth = <bits>".
//   null: keeps xsize / ysize.
void device_start(const char* name, std::int32_t xsize, std::int32_t ysize, std::int32_t flags,
                  window_manager* wm);
// Closes the screen.
//   x11: logs "device_end(): stage 1" to "stage 4" while it restores the
//     keyboard's auto-repeat, frees the presentation buffers, destroys the
//     window and closes the display.
//   web: the same four log lines; frees its conversion buffer.
//   win32: frees its buffers; the window ends with the process.
//   null: nothing.
void device_end(window_manager* wm);
// Turns waiting platform input into queued events (send_event) and, when
// nothing is queued, waits a little.
//   x11: at most one X event per call; 1 when exit_request is set.
//   win32: every waiting window message; 1 when the quit message was taken,
//     else 0.
//   x11, win32: the wait is 1 ms, longer while g_at_rest is set or frames
//     are paced (until input arrives or the next frame is due).
//   web: at most one record of the page's queue; the wait yields to the
//     browser (until its next animation frame after a presented frame, else
//     1 ms); 1 when exit_request is set.
//   null: queues nothing and does not wait; 1 when exit_request is set.
std::int32_t device_event_handler(window_manager* wm);
// Puts the width x height rectangle at (src_x, src_y) of a picture of
// pic_xsize x pic_ysize 32-bit pixels (rows from the top, no gaps) at
// (dst_x, dst_y).
//   x11: converted to the screen's pixel format and put with XPutImage (or
//     shared memory); returns 0, or the X error code, which it also logs.
//   win32: SetDIBitsToDevice's result. web: 0. null: 0, after calling the
//     bitmap hook (null_device.h) when one is set.
std::int32_t device_draw_bitmap(std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                                std::int32_t height, std::int32_t src_x, std::int32_t src_y,
                                std::int32_t pic_xsize, std::int32_t pic_ysize,
                                const std::uint32_t* picture, window_manager* wm);
// One pixel. x11: the X result; win32: SetPixel's result (0 when scaled);
// web: 1; null: 0, drawing nothing.
std::int32_t device_draw_pixel(std::int32_t x, std::int32_t y, std::uint32_t color,
                               window_manager* wm);
// A filled box; an empty one (a size <= 0) draws nothing and returns 0.
// x11: the X result; win32: 0; web: 1; null: 0, drawing nothing.
std::int32_t device_draw_box(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                             std::uint32_t color, window_manager* wm);

// x11, web and null only: win32 has none of these, and nothing in the
// Windows program calls them (engine/wm/win_lines.cpp is the only caller of
// device_draw_line). device_find_color takes an XColor and is declared by the
// X11 device.
// A line, both ends included. x11: the X result; web: 1; null: 0.
std::int32_t device_draw_line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                              std::uint32_t color, window_manager* wm);
std::int32_t device_get_pixel(std::int32_t x, std::int32_t y, window_manager* wm);  // always 0
// Sleeps (ms mod 1000) milliseconds, after flushing the output (x11) or
// yielding to the browser (web). null returns at once. Returns 0 (x11:
// select's result).
std::int32_t small_pause(std::int32_t ms);
