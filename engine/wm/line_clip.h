// Cuts a line to the rectangle left <= x < right, top <= y < bottom by
// moving its ends onto the borders (outcodes as make_code gives them). The
// ends are 64-bit and each product along the line is taken in 128 bits, so
// no step overflows for ends anywhere in the range of two 32-bit sums; a
// few rounds always suffice for a sound rectangle, the cap only stops
// degenerate ones. Returns false when nothing of the line is inside.
#pragma once

#include <cstdint>

// The outcode of (x, y) against left <= x < right, top <= y < bottom: 1
// below, 2 above, 8 right, 4 left.
inline std::int32_t line_outcode(std::int64_t x, std::int64_t y, std::int64_t left,
                                 std::int64_t top, std::int64_t right, std::int64_t bottom) {
  std::int32_t code = 0;
  if (y >= bottom) code |= 1;
  if (y < top) code |= 2;
  if (x >= right) code |= 8;
  if (x < left) code |= 4;
  return code;
}

// a * b / c, truncated toward zero, with the product in 128 bits. The clip
// point lies between the ends (|b| <= |c|), so the result fits 64 bits.
inline std::int64_t clip_scaled(std::int64_t a, std::int64_t b, std::int64_t c) {
  return static_cast<std::int64_t>(static_cast<__int128>(a) * b / c);
}

inline bool clip_line(std::int64_t& ax, std::int64_t& ay, std::int64_t& bx, std::int64_t& by,
                      std::int64_t left, std::int64_t top, std::int64_t right,
                      std::int64_t bottom) {
  auto code_of = [&](std::int64_t x, std::int64_t y) {
    return line_outcode(x, y, left, top, right, bottom);
  };
  std::int32_t ca = code_of(ax, ay);
  std::int32_t cb = code_of(bx, by);
  for (int round = 0; (ca | cb) != 0; round++) {
    if ((ca & cb) != 0 || round >= 8) return false;
    const bool first = ca != 0;
    const std::int32_t c = first ? ca : cb;
    if ((c & 3) ? by == ay : bx == ax) return false;
    std::int64_t x = 0, y = 0;
    if (c & 1) {
      y = bottom - 1;
      x = ax + clip_scaled(bx - ax, y - ay, by - ay);
    } else if (c & 2) {
      y = top;
      x = ax + clip_scaled(bx - ax, y - ay, by - ay);
    } else if (c & 8) {
      x = right - 1;
      y = ay + clip_scaled(x - ax, by - ay, bx - ax);
    } else {
      x = left;
      y = ay + clip_scaled(x - ax, by - ay, bx - ax);
    }
    if (first) {
      ax = x;
      ay = y;
      ca = code_of(ax, ay);
    } else {
      bx = x;
      by = y;
      cb = code_of(bx, by);
    }
  }
  return true;
}
