// Screen scaling shared by the devices: the options "scale" and
// "fullscreen", the integer scale that fits a screen, where the enlarged
// picture sits in the window, and pointer positions mapped back to the
// engine's screen. Without either option the devices behave as before.
#pragma once

#include <cstdint>

constexpr std::int32_t MAX_SCALE = 8;

struct screen_options {
  std::int32_t scale = 1;        // 1..MAX_SCALE; 0: the largest that fits
  std::int32_t fullscreen = 0;   // 1: a borderless window covering the monitor
  std::int32_t scale_given = 0;  // 1: a valid "scale" was given
  std::int32_t active = 0;       // 1: "scale" or "fullscreen" was given
};

// Reads the two options; values out of range are ignored with a log line.
screen_options read_screen_options();

// The largest scale (1..MAX_SCALE) at which width x height fits in
// room_x x room_y; 1 when even scale 1 does not fit.
std::int32_t largest_scale(std::int32_t width, std::int32_t height, std::int32_t room_x,
                           std::int32_t room_y);

// Where the picture of the engine's screen appears in the device's window.
struct screen_geometry {
  std::int32_t scale = 1;
  std::int32_t x = 0, y = 0;                // top-left corner of the picture
  std::int32_t width = 0, height = 0;       // the engine's screen
  std::int32_t window_x = 0, window_y = 0;  // the window's client size
  std::int32_t active = 0;                  // 0: pass everything through
};

// The picture centred in a window of window_x x window_y at the wanted
// scale (0: the largest that fits), reduced until it fits.
screen_geometry fit_screen(std::int32_t width, std::int32_t height, std::int32_t window_x,
                           std::int32_t window_y, std::int32_t wanted);

// A window position in engine coordinates: divided by the scale and
// clamped to the picture. Unchanged when the geometry is not active.
void to_engine_point(const screen_geometry& g, std::int32_t* x, std::int32_t* y);

// A box of the engine's screen in window coordinates: enlarged and moved
// to the picture. Unchanged when the geometry is not active.
void to_window_box(const screen_geometry& g, std::int32_t* x, std::int32_t* y, std::int32_t* w,
                   std::int32_t* h);

// Scale for a window that must fit the work area room_x x room_y (the
// frame included in frame_x / frame_y); logs when the wanted scale is
// reduced.
std::int32_t window_scale(std::int32_t width, std::int32_t height, std::int32_t wanted,
                          std::int32_t room_x, std::int32_t room_y, std::int32_t frame_x,
                          std::int32_t frame_y);

// Copies the w x h rectangle at (sx, sy) of a picture with rows of
// `pitch` pixels, enlarged `scale` times by replication, into `out` at
// (sx * scale, sy * scale), `out` having rows of out_pitch pixels.
void replicate_rect(const std::uint32_t* picture, std::int32_t pitch, std::int32_t sx,
                    std::int32_t sy, std::int32_t w, std::int32_t h, std::int32_t scale,
                    std::uint32_t* out, std::int32_t out_pitch);
