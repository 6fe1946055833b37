// Device operations: one back end per platform (engine/device/x11,
// engine/device/win32) provides them under these names; unit tests link the
// recording device (tests/support/recording_device.h) instead. Colours are
// 32-bit words with red in bits 16-23, green 8-15, blue 0-7 (top byte unused);
// coordinates are window coordinates (0, 0 at the top-left of the client area).
#pragma once

#include <cstdint>

struct window_manager;

// Opens the screen; replaces xsize / ysize by the options width / height when
// they are set, and stores the result in screen_xsize / screen_ysize.
void device_start(const char* name, std::int32_t xsize, std::int32_t ysize, std::int32_t flags,
                  window_manager* wm);
void device_end(window_manager* wm);  // does nothing in the Windows build
// Turns waiting platform input into queued events (send_event). X11: at most
// one platform event per call; Windows: every waiting message, then 1 ms sleep.
// X11: 1 when exit_request is set; Windows: 1 when the quit message was taken.
std::int32_t device_event_handler(window_manager* wm);
// Does nothing in either build; called after each user_screen_redraw.
void device_redraw_framebuffer(window_manager* wm);
// Puts the width x height rectangle at (src_x, src_y) of a picture of
// pic_xsize x pic_ysize 32-bit pixels (rows from the top, no gaps) at
// (dst_x, dst_y).
std::int32_t device_draw_bitmap(std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                                std::int32_t height, std::int32_t src_x, std::int32_t src_y,
                                std::int32_t pic_xsize, std::int32_t pic_ysize,
                                const std::uint32_t* picture, window_manager* wm);
std::int32_t device_draw_pixel(std::int32_t x, std::int32_t y, std::uint32_t color,
                               window_manager* wm);
// The Windows build returns 0 (its box drawing has no result).
std::int32_t device_draw_box(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                             std::uint32_t color, window_manager* wm);

// X11 build only (the Windows build has none of these; nothing there calls
// them). device_find_color takes an XColor and is declared by the X11 device.
std::int32_t device_draw_line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                              std::uint32_t color, window_manager* wm);
std::int32_t device_get_pixel(std::int32_t x, std::int32_t y, window_manager* wm);  // always 0
// Flushes the output and sleeps (ms mod 1000) milliseconds.
std::int32_t small_pause(std::int32_t ms);
