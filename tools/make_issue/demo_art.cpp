// Procedural artwork of the demo issue: one calm background per page
// (gradients, plasma, stripes, rings, a dot grid) and a soft frame overlay.
#include <algorithm>
#include <cmath>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int art_w = 640, art_h = 480;

struct rgb {
  double r, g, b;
};

rgb hue_colour(double h) {  // h in turns; a soft, saturated colour
  auto ch = [&](double off) { return 0.5 + 0.5 * std::cos(2 * pi * (h + off)); };
  return {ch(0.0), ch(2.0 / 3.0), ch(1.0 / 3.0)};
}

rgb mix(rgb a, rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace

picture demo_background(int page) {
  picture p;
  p.width = art_w;
  p.height = art_h;
  p.channels = 3;
  p.pixels.resize(static_cast<std::size_t>(art_w) * art_h * 3);
  // Pages 4, 10 and 18 carry light text: their backgrounds are dark.
  const bool dark = page == 4 || page == 10 || page == 18;
  const double hue = std::fmod(page * 0.137 + 0.55, 1.0);
  const rgb tint = hue_colour(hue);
  const rgb tint2 = hue_colour(hue + 0.18);
  const rgb base = dark ? rgb{0.08, 0.09, 0.12} : rgb{0.93, 0.93, 0.92};
  const rgb c1 = mix(base, tint, dark ? 0.25 : 0.22);
  const rgb c2 = mix(base, tint2, dark ? 0.35 : 0.30);
  const int style = page % 5;
  for (int y = 0; y < art_h; y++) {
    for (int x = 0; x < art_w; x++) {
      const double u = static_cast<double>(x) / art_w, v = static_cast<double>(y) / art_h;
      double t = 0;
      switch (style) {
        case 0:  // diagonal gradient
          t = 0.6 * u + 0.4 * v;
          break;
        case 1:  // plasma
          t = 0.5 + 0.125 * (std::sin(u * 7 + page) + std::sin(v * 5 - page * 0.7) +
                             std::sin((u + v) * 6 + page * 0.3) +
                             std::sin(std::hypot(u - 0.7, v - 0.3) * 11));
          break;
        case 2:  // soft slanted stripes
          t = 0.5 + 0.5 * std::sin((u * 3 + v) * 2 * pi * 3);
          t = 0.3 * t + 0.7 * v;
          break;
        case 3:  // rings around a point to the right
          t = 0.5 + 0.5 * std::cos(std::hypot(u - 0.85, v - 0.2) * 2 * pi * 4);
          t = 0.35 * t + 0.65 * u;
          break;
        default: {  // dot grid on a vertical gradient
          const double gx = std::fmod(x, 24.0) - 12, gy = std::fmod(y, 24.0) - 12;
          const double d = std::hypot(gx, gy);
          t = 0.8 * v + (d < 3.5 ? 0.2 : 0.0);
          break;
        }
      }
      t = std::clamp(t, 0.0, 1.0);
      const rgb c = mix(c1, c2, t);
      std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * art_w + x) * 3];
      px[0] = static_cast<std::uint8_t>(std::lround(std::clamp(c.r, 0.0, 1.0) * 255));
      px[1] = static_cast<std::uint8_t>(std::lround(std::clamp(c.g, 0.0, 1.0) * 255));
      px[2] = static_cast<std::uint8_t>(std::lround(std::clamp(c.b, 0.0, 1.0) * 255));
    }
  }
  return p;
}

picture demo_overlay() {
  picture p;
  p.width = art_w;
  p.height = art_h;
  p.channels = 4;
  p.pixels.assign(static_cast<std::size_t>(art_w) * art_h * 4, 0);
  // A soft dark frame, 6 pixels wide, and a thin rule under the header.
  for (int y = 0; y < art_h; y++) {
    for (int x = 0; x < art_w; x++) {
      const int edge = std::min(std::min(x, art_w - 1 - x), std::min(y, art_h - 1 - y));
      double a = edge < 6 ? (6 - edge) / 6.0 : 0.0;
      a = a * a * 0.85;
      std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * art_w + x) * 4];
      std::uint8_t grey = 40;
      if (y >= 62 && y <= 63 && x >= 10 && x < art_w - 10) {
        a = std::max(a, 0.35 * std::sin(pi * (x - 10) / (art_w - 20)));
        grey = 90;
      }
      px[0] = px[1] = px[2] = grey;
      px[3] = static_cast<std::uint8_t>(std::lround(a * 255));
    }
  }
  return p;
}

}  // namespace make_issue
