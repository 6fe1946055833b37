/*
 * Works out by which whole factor the engine's screen is enlarged and where it sits in a window,
 * then converts points, boxes and pixels between the two. fit_screen and window_scale both cap the
 * wanted scale with largest_scale. The geometry that fit_screen fills is what to_engine_point and
 * to_window_box read, one removing the offset and scale that the other applies. replicate_rect
 * takes only the scale, so its output starts at the picture's corner, not the window's.
 */
#include "engine/device/screen_fit.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/debug_log.h"
#include "engine/main_loop.h"

screen_options read_screen_options() {
  screen_options o;
  const std::int32_t scale = get_option(OPTION_SCALE);
  const std::int32_t full = get_option(OPTION_FULLSCREEN);
  // -1 means the option was not given. A scale of 9 is given but too large: active becomes 1 while
  // scale stays 1 and scale_given stays 0.
  if (scale != -1) {
    o.active = 1;
    if (scale > MAX_SCALE) {
      dprint("device_start(): option %s = %d ignored\n", "scale", scale);
    } else {
      o.scale = scale;
      o.scale_given = 1;
    }
  }
  if (full != -1) {
    o.active = 1;
    if (full > 1) {
      dprint("device_start(): option %s = %d ignored\n", "fullscreen", full);
    } else {
      o.fullscreen = full;
    }
  }
  return o;
}

std::int32_t largest_scale(std::int32_t width, std::int32_t height, std::int32_t room_x,
                           std::int32_t room_y) {
  if (width < 1 || height < 1) return 1;
  // Division rounds down and the tighter axis decides: 640 x 480 in 1920 x 1080 gives min(3, 2) =
  // 2. Room smaller than the screen gives 0, which the clamp raises to 1.
  const std::int32_t s = std::min(room_x / width, room_y / height);
  return std::clamp(s, std::int32_t{1}, MAX_SCALE);
}

screen_geometry fit_screen(std::int32_t width, std::int32_t height, std::int32_t window_x,
                           std::int32_t window_y, std::int32_t wanted) {
  screen_geometry g;
  g.active = 1;
  g.width = width;
  g.height = height;
  g.window_x = window_x;
  g.window_y = window_y;
  const std::int32_t fits = largest_scale(width, height, window_x, window_y);
  g.scale = wanted < 1 ? fits : std::min(wanted, fits);
  // Half the spare room goes on each side: 640 x 480 at scale 2 in 1920 x 1080 gives x = 320 and y
  // = 60. If the window is smaller than the picture, the corner stays at 0 and the right and
  // bottom edges are cut off.
  g.x = std::max(0, (window_x - width * g.scale) / 2);
  g.y = std::max(0, (window_y - height * g.scale) / 2);
  return g;
}

void to_engine_point(const screen_geometry& g, std::int32_t* x, std::int32_t* y) {
  // The scale test also keeps the divisions below from dividing by zero.
  if (g.active == 0 || g.scale < 1) return;
  // Positions left of or above the picture clamp to 0 before dividing.
  const std::int32_t px = std::max(0, *x - g.x) / g.scale;
  const std::int32_t py = std::max(0, *y - g.y) / g.scale;
  *x = std::min(px, std::max(0, g.width - 1));
  *y = std::min(py, std::max(0, g.height - 1));
}

void to_window_box(const screen_geometry& g, std::int32_t* x, std::int32_t* y, std::int32_t* w,
                   std::int32_t* h) {
  if (g.active == 0) return;
  *x = g.x + *x * g.scale;
  *y = g.y + *y * g.scale;
  *w *= g.scale;
  *h *= g.scale;
}

std::int32_t window_scale(std::int32_t width, std::int32_t height, std::int32_t wanted,
                          std::int32_t room_x, std::int32_t room_y, std::int32_t frame_x,
                          std::int32_t frame_y) {
  // The frame is not enlarged with the picture, so it comes off the room before the scale is
  // chosen.
  const std::int32_t fits = largest_scale(width, height, room_x - frame_x, room_y - frame_y);
  if (wanted < 1) return fits;
  if (wanted > fits) {
    dprint("device_start(): scale %d does not fit the screen, using %d\n", wanted, fits);
    return fits;
  }
  return wanted;
}

void replicate_rect(const std::uint32_t* picture, std::int32_t pitch, std::int32_t sx,
                    std::int32_t sy, std::int32_t w, std::int32_t h, std::int32_t scale,
                    std::uint32_t* out, std::int32_t out_pitch) {
  if (w <= 0 || h <= 0 || scale < 1) return;
  const auto s = static_cast<std::size_t>(scale);
  const auto row_bytes = static_cast<std::size_t>(w) * s * sizeof(std::uint32_t);
  for (std::int32_t row = 0; row < h; ++row) {
    // Widening to size_t before multiplying keeps the offsets of large pictures from overflowing
    // 32 bits.
    const std::uint32_t* src = picture + static_cast<std::size_t>(sy + row) * pitch + sx;
    std::uint32_t* dst = out + (static_cast<std::size_t>(sy + row) * s) * out_pitch +
                         static_cast<std::size_t>(sx) * s;
    if (scale == 1) {
      std::memcpy(dst, src, row_bytes);
      continue;
    }
    std::uint32_t* d = dst;
    for (std::int32_t i = 0; i < w; ++i, d += s) std::fill_n(d, s, src[i]);
    // The first enlarged row is finished by now, so the other s - 1 rows are copies of it, each
    // out_pitch pixels further down.
    for (std::size_t k = 1; k < s; ++k) std::memcpy(dst + k * out_pitch, dst, row_bytes);
  }
}
