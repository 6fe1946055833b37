// The menu's fractal outside the viewer, for comparing builds: every
// iteration kernel of this build against the plain count, the kernel the
// menu uses, and a hash of 300 menu frames drawn with it. The Wine tests
// run the Windows build and the Linux build and compare their output.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "app/viewer/background.h"
#include "app/viewer/render.h"
#include "engine/utils.h"
#include "engine/wm/wm.h"

namespace {

constexpr std::int32_t W = 640;
constexpr std::int32_t H = 480;
std::uint32_t frame[W * H];
window_manager wm;
// The blend table win_init would make (the palette mixes its colours).
std::uint16_t mul[257 * 256];

// Rows of the menu's views over its zoom, with points on and far outside
// the escape circle; false (and a line) at the first count that differs.
bool same_counts(std::int32_t kernel) {
  constexpr std::int32_t N = 333;
  float re[N];
  std::int32_t fast[N];
  float zoom = 0.1f, ca = -0.24f, cb = 0.7f;
  for (std::int32_t f = 0; f < 300; f++) {
    const float x1 = (-zoom - 0.4f) * 1.5f + 0.4f;
    const float step = 3.0f * zoom / 320.0f;
    for (std::int32_t k = 0; k < N; k++) re[k] = x1 + static_cast<float>(k) * step;
    re[f % N] = 2.0f;
    re[(f + 7) % N] = -1e30f;
    for (float im : {0.5f - zoom, 0.5f, 0.5f + 0.37f * zoom, 0.0f, 2.0f}) {
      for (const std::int32_t n : {N, 45}) {
        if (!fractal_counts_with(kernel, re, im, ca, cb, fast, n)) return false;
        for (std::int32_t k = 0; k < n; k++)
          if (fast[k] != fractal_count(re[k], im, ca, cb)) {
            std::printf("fractal kernel %d: point %d of frame %d differs\n", kernel, k, f);
            return false;
          }
      }
    }
    zoom += zoom * 0.01f * 0.4f;
    cb += cb * 0.001f * 0.4f;
    ca -= ca * 0.001f * 0.4f;
  }
  return true;
}

}  // namespace

int main() {
  bool ok = true;
  for (std::int32_t k = 0; k < FRACTAL_KERNELS; k++) {
    std::int32_t none[1];
    const float re[1] = {0.0f};
    if (!fractal_counts_with(k, re, 0.0f, 0.0f, 0.0f, none, 1)) {
      std::printf("fractal kernel %d: not in this build or CPU\n", k);
      continue;
    }
    const bool same = same_counts(k);
    std::printf("fractal kernel %d: %s\n", k, same ? "counts as the plain iteration" : "DIFFERS");
    ok = ok && same;
  }
  std::printf("fractal kernel in use: %d\n", fractal_kernel_in_use());
  for (std::int32_t i = 0; i < 257 * 256; i++)
    mul[i] = static_cast<std::uint16_t>(i / 256 * (i % 256));
  g_mul = mul;
  wm.dd_pixels = frame;
  wm.dd_xsize = W;
  wm.dd_ysize = H;
  build_palette(&wm);
  rand_next = 1;
  std::uint64_t hash = 14695981039346656037ull;
  for (std::int32_t f = 0; f < 300; f++) {
    // Steps of a 60 Hz and a slower display, and the menu panned.
    yoffset = static_cast<float>(f % 50 * 40);
    draw_background2(f % 3 == 0 ? 41 : 17, &wm);
    for (const std::uint32_t px : frame) hash = (hash ^ px) * 1099511628211ull;
  }
  std::printf("menu frames: 300 of %dx%d, hash %016llx\n", W, H,
              static_cast<unsigned long long>(hash));
  return ok ? 0 : 1;
}
