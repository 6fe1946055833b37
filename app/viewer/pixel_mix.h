// Per-call colour mixer for the viewer's drawing loops: the rule of
// mix_color (0 keeps the pixel, above 255 stores the colour with its top
// byte, 1..255 mixes each channel (old * (256 - w) + new * w) >> 8 with top
// byte 0), with the colour's share worked out once instead of per pixel.
#pragma once

#include <cstdint>

struct pixel_mixer {
  std::int32_t mode;      // 0 keep, 1 store `color`, 2 mix
  std::uint32_t color;    // colour stored in mode 1
  std::uint32_t keep;     // 256 - w
  std::uint32_t r, g, b;  // new channel * w

  std::uint32_t apply(std::uint32_t old) const {
    if (mode == 0) return old;
    if (mode == 1) return color;
    const std::uint32_t nr = (((old >> 16) & 255) * keep + r) >> 8;
    const std::uint32_t ng = (((old >> 8) & 255) * keep + g) >> 8;
    const std::uint32_t nb = ((old & 255) * keep + b) >> 8;
    return (nr << 16) | (ng << 8) | nb;
  }
};

inline pixel_mixer make_pixel_mixer(std::uint32_t color, std::int32_t w) {
  pixel_mixer m{};
  m.color = color;
  if (w <= 0) {
    m.mode = 0;
  } else if (w > 255) {
    m.mode = 1;
  } else {
    const auto uw = static_cast<std::uint32_t>(w);
    m.mode = 2;
    m.keep = 256 - uw;
    m.r = ((color >> 16) & 255) * uw;
    m.g = ((color >> 8) & 255) * uw;
    m.b = (color & 255) * uw;
  }
  return m;
}
