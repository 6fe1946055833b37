// What the X11 probe draws, shared with the tests that check the screen.
#pragma once

#include <array>
#include <cstdint>

// The framebuffer: every channel varies, and the unused top byte is set to
// show that it never reaches the screen.
constexpr std::uint32_t probe_pattern(std::int32_t x, std::int32_t y) {
  const std::uint32_t ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
  return 0x5A000000u | (((ux * 7 + uy) & 255) << 16) | (((uy * 5 + ux / 3) & 255) << 8) |
         ((ux ^ uy) & 255);
}

// A second, smaller picture put in part after the framebuffer each frame.
constexpr std::int32_t PROBE_SMALL_W = 50, PROBE_SMALL_H = 40;
constexpr std::int32_t PROBE_SMALL_SX = 5, PROBE_SMALL_SY = 7;
constexpr std::int32_t PROBE_SMALL_PUT_W = 30, PROBE_SMALL_PUT_H = 20;
constexpr std::int32_t PROBE_SMALL_DX = 200, PROBE_SMALL_DY = 300;
constexpr std::uint32_t probe_small_pattern(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(x * 5) << 16) | (static_cast<std::uint32_t>(y * 6) << 8) |
         0x80u;
}

// Device primitives drawn last. The two boxes at y 40 share one colour
// cache entry (same top five bits per channel): both show the first colour.
struct probe_shape {
  enum kind_t { box, line, pixel } kind;
  std::int32_t x, y, w, h;
  std::uint32_t color;
};
constexpr std::array<probe_shape, 5> PROBE_SHAPES{{
    {probe_shape::box, 10, 10, 20, 15, 0xFFFF8000u},
    {probe_shape::line, 40, 12, 20, 1, 0x000000FFu},
    {probe_shape::pixel, 70, 12, 1, 1, 0x00FFFFFFu},
    {probe_shape::box, 100, 40, 10, 10, 0x00102030u},
    {probe_shape::box, 120, 40, 10, 10, 0x00172737u},
}};

// The engine colour expected at (x, y) of a screen of width w, height h.
constexpr std::uint32_t probe_expected(std::int32_t x, std::int32_t y) {
  std::uint32_t c = probe_pattern(x, y) & 0xFFFFFF;
  if (x >= PROBE_SMALL_DX && x < PROBE_SMALL_DX + PROBE_SMALL_PUT_W && y >= PROBE_SMALL_DY &&
      y < PROBE_SMALL_DY + PROBE_SMALL_PUT_H) {
    c = probe_small_pattern(x - PROBE_SMALL_DX + PROBE_SMALL_SX,
                            y - PROBE_SMALL_DY + PROBE_SMALL_SY);
  }
  std::uint32_t first_of_entry = 0;
  for (const probe_shape& s : PROBE_SHAPES) {
    const bool shared = s.kind == probe_shape::box && s.y == 40;
    if (shared && first_of_entry == 0) first_of_entry = s.color;
    if (x >= s.x && x < s.x + s.w && y >= s.y && y < s.y + s.h) {
      c = (shared ? first_of_entry : s.color) & 0xFFFFFF;
    }
  }
  return c;
}
