// What the end-to-end tests of make_issue look for on the viewer's screen.
#pragma once

#include <cstdint>

#include "tests/support/xvfb.h"

// Pixels in the rectangle darker than `limit` in all three channels.
inline int dark_pixels(const xvfb_image& img, int x0, int y0, int x1, int y1, std::uint32_t limit) {
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      const std::uint32_t c = img.color(x, y);
      if (((c >> 16) & 0xFF) < limit && ((c >> 8) & 0xFF) < limit && (c & 0xFF) < limit) n++;
    }
  return n;
}
