// X11 presentation: the conversion buffer (in a shared-memory segment when
// the server offers MIT-SHM on a local connection, else plain memory), the
// conversion of one rectangle into it, enlarged while converting, and the
// put into the window.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>

namespace device_x11 {

extern bool shm_active;             // temp_bitmap is a shared segment attached by the server
extern bool shm_pending;            // a shared-memory put may still be reading temp_bitmap
extern std::int32_t present_count;  // puts so far (benchmarks and tests)

// Allocates temp_bitmap with `bytes`: shared memory when it can be had
// (SOLVANE_NO_SHM=1 in the environment forces plain memory).
void present_open(Display* d, std::size_t bytes);
// Makes room for `bytes`; false (and a log line) when it cannot be had.
bool present_reserve(Display* d, std::size_t bytes);
// Points last_img at temp_bitmap (and its segment).
void present_bind_image();
// Releases last_img and temp_bitmap.
void present_close(Display* d);

// Converts `count` engine pixels into the screen's format.
void convert_row(const std::uint32_t* src, std::size_t count, std::uint8_t* dst);

// Converts the w x h rectangle at (sx, sy) of a picture with rows of
// `pitch` pixels into temp_bitmap laid out as last_img (rows of
// bytes_per_line), enlarged `scale` times, at (sx * scale, sy * scale).
void convert_rect(Display* d, const std::uint32_t* picture, std::int32_t pitch, std::int32_t sx,
                  std::int32_t sy, std::int32_t w, std::int32_t h, std::int32_t scale);

// Puts the converted rectangle (already scaled: source and size in image
// pixels) at (dx, dy) of the window; returns the put's result.
int put_rect(Display* d, Window w, GC gc, std::int32_t sx, std::int32_t sy, std::int32_t dx,
             std::int32_t dy, std::int32_t width, std::int32_t height);

}  // namespace device_x11

#include "engine/device/screen_fit.h"

namespace device_x11 {

// Scaling and fullscreen (only when either option is in the option file).
extern screen_options screen_opts;
extern screen_geometry geometry;  // where the picture sits in the window
extern bool fullscreen_on;

// Picks the window's size for the engine's screen fb_x x fb_y: the scaled
// size, or the root's size for a fullscreen window without a window
// manager. Sets geometry for that size.
void screen_start(Display* d, int screen, std::int32_t fb_x, std::int32_t fb_y,
                  std::int32_t* window_x, std::int32_t* window_y);
// Before mapping: asks the window manager for the fullscreen state.
void screen_prepare(Display* d, Window w);
// The window got the size window_x x window_y: the picture is placed anew.
void screen_configured(Display* d, Window w, std::int32_t window_x, std::int32_t window_y);
// The size hints for the window in its current state.
void screen_hints(XSizeHints* hints);
// Alt+Enter: into or out of fullscreen.
void screen_toggle(Display* d, Window w);

}  // namespace device_x11
