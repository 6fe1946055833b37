// Backgrounds: a page's picture scaled to the framebuffer, and the menu's
// animated escape-time fractal (z -> z^2 + c with c drifting), computed in
// 2 by 2 blocks and coloured from a light blue-to-white palette with a
// random dither.
#pragma once

#include <cstdint>

struct window_manager;

extern float a;                      // real part of c
extern float b;                      // imaginary part of c
extern float mas;                    // half the view's height (the zoom)
extern std::int32_t zoom_direction;  // +1 or -1
constexpr std::int32_t PAL_SIZE = 512;
extern std::uint32_t pal[PAL_SIZE];  // fractal palette; entries 0..262 are used

// Time steps beyond this (1/1024 s) are cut before they reach the
// animation, so that a clock jump cannot turn the zoom negative.
constexpr std::int32_t FRACTAL_MAX_STEP = 10 * 1024;

struct image;

void build_palette(window_manager* wm);
// A colour picture scaled over the whole framebuffer, nearest neighbour:
// the same pixels as draw_image(0, 0, dd_xsize, dd_ysize, img, wm, 0).
void draw_scaled_picture(const image* img, window_manager* wm);
// The page's background picture over the whole framebuffer, or black
// (BACKGROUND_NONE) when the page has none.
constexpr std::uint32_t BACKGROUND_NONE = 0xFF000000u;
void draw_background(window_manager* wm);
// Advances the animation by dt (1/1024 s) and draws the fractal.
void draw_background2(std::int32_t dt, window_manager* wm);
// Draws the fractal for x1 <= re < x2, y1 <= im < y2 over the framebuffer.
void DrawMandelSet(float x1, float x2, float y1, float y2, window_manager* wm);

// The iteration kernels behind DrawMandelSet, fastest last; the fastest one
// the CPU has is used. Each gives fractal_count's value for every point.
enum : std::int32_t {
  FRACTAL_KERNEL_PLAIN,
  FRACTAL_KERNEL_SSE2,
  FRACTAL_KERNEL_SSE2_CHAINS,
  FRACTAL_KERNEL_AVX2,
  FRACTAL_KERNEL_AVX512,
  FRACTAL_KERNELS
};
// What the kernels need of the CPU beyond SSE2.
struct fractal_cpu {
  bool avx2;
  bool avx512f;
};
// The kernel used on a CPU with `cpu`: the fastest of this build it runs.
std::int32_t fractal_kernel_for(fractal_cpu cpu);
// The kernel DrawMandelSet uses on this machine.
std::int32_t fractal_kernel_in_use();
// Counts of n points (re[k], im) with one kernel, for tests and benchmarks;
// false when this build or CPU lacks that kernel.
bool fractal_counts_with(std::int32_t kernel_index, const float* re, float im, float ca, float cb,
                         std::int32_t* out, std::int32_t n);

// The iteration count (0, 8, ..., 248 or 255) of the starting point (re, im)
// for the constant (ca, cb).
inline std::int32_t fractal_count(float re, float im, float ca, float cb) {
  float zr = re;
  float zi = im;
  std::int32_t n = 0;
  for (;;) {
    const float rr = zr * zr;
    const float ii = zi * zi;
    if (rr + ii > 4.0f) break;
    const float nr = rr - ii + ca;
    zi = 2.0f * zr * zi + cb;
    zr = nr;
    n += 8;
    if (n > 255) {
      n = 255;
      break;
    }
  }
  return n;
}
