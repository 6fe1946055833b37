#include "app/viewer/background.h"

#include <algorithm>

#include "app/images/image.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "engine/utils.h"
#include "engine/wm/wm.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VIEWER_X86 1
#endif
// 32-byte vectors are kept off Windows: its compilers do not keep the stack
// aligned for them.
#if defined(VIEWER_X86) && !defined(_WIN32) && defined(__GNUC__)
#define VIEWER_AVX2 1
#endif

float a = -0.24f;
float b = 0.7f;
float mas = 0.1f;
std::int32_t zoom_direction = 1;
std::uint32_t pal[PAL_SIZE];

namespace {

// Blocks of a row handled per pass of the iteration kernels.
constexpr std::int32_t CHUNK = 256;
constexpr std::int32_t STEPS = 32;

using count_kernel = void (*)(const float* re, float im, float ca, float cb, std::int32_t* out,
                              std::int32_t n);

void counts_scalar(const float* re, float im, float ca, float cb, std::int32_t* out,
                   std::int32_t n) {
  for (std::int32_t k = 0; k < n; k++) out[k] = fractal_count(re[k], im, ca, cb);
}

#ifdef VIEWER_X86
// Four starting points at a time; lanes that have escaped keep their z and
// their count while the others go on. Same operations in the same order as
// fractal_count, so the counts are identical.
void counts_sse2(const float* re, float im, float ca, float cb, std::int32_t* out,
                 std::int32_t n) {
  const __m128 four = _mm_set1_ps(4.0f);
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 vca = _mm_set1_ps(ca);
  const __m128 vcb = _mm_set1_ps(cb);
  const __m128i eight = _mm_set1_epi32(8);
  const __m128i top = _mm_set1_epi32(255);
  std::int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128 zr = _mm_loadu_ps(re + k);
    __m128 zi = _mm_set1_ps(im);
    __m128i cnt = _mm_setzero_si128();
    __m128 active = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (std::int32_t s = 0; s < STEPS; s++) {
      const __m128 rr = _mm_mul_ps(zr, zr);
      const __m128 ii = _mm_mul_ps(zi, zi);
      active = _mm_andnot_ps(_mm_cmpgt_ps(_mm_add_ps(rr, ii), four), active);
      if (_mm_movemask_ps(active) == 0) break;
      const __m128 nr = _mm_add_ps(_mm_sub_ps(rr, ii), vca);
      const __m128 ni = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(two, zr), zi), vcb);
      zr = _mm_or_ps(_mm_and_ps(active, nr), _mm_andnot_ps(active, zr));
      zi = _mm_or_ps(_mm_and_ps(active, ni), _mm_andnot_ps(active, zi));
      cnt = _mm_add_epi32(cnt, _mm_and_si128(_mm_castps_si128(active), eight));
    }
    // 32 steps without escape count 256, reported as 255.
    const __m128i over = _mm_cmpgt_epi32(cnt, top);
    cnt = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, cnt));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), cnt);
  }
  counts_scalar(re + k, im, ca, cb, out + k, n - k);
}
#endif

#ifdef VIEWER_AVX2
__attribute__((target("avx2"))) void counts_avx2(const float* re, float im, float ca, float cb,
                                                 std::int32_t* out, std::int32_t n) {
  const __m256 four = _mm256_set1_ps(4.0f);
  const __m256 two = _mm256_set1_ps(2.0f);
  const __m256 vca = _mm256_set1_ps(ca);
  const __m256 vcb = _mm256_set1_ps(cb);
  const __m256i eight = _mm256_set1_epi32(8);
  const __m256i top = _mm256_set1_epi32(255);
  std::int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256 zr = _mm256_loadu_ps(re + k);
    __m256 zi = _mm256_set1_ps(im);
    __m256i cnt = _mm256_setzero_si256();
    __m256 active = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    for (std::int32_t s = 0; s < STEPS; s++) {
      const __m256 rr = _mm256_mul_ps(zr, zr);
      const __m256 ii = _mm256_mul_ps(zi, zi);
      active = _mm256_andnot_ps(_mm256_cmp_ps(_mm256_add_ps(rr, ii), four, _CMP_GT_OQ), active);
      if (_mm256_movemask_ps(active) == 0) break;
      const __m256 nr = _mm256_add_ps(_mm256_sub_ps(rr, ii), vca);
      const __m256 ni = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(two, zr), zi), vcb);
      zr = _mm256_blendv_ps(zr, nr, active);
      zi = _mm256_blendv_ps(zi, ni, active);
      cnt = _mm256_add_epi32(cnt, _mm256_and_si256(_mm256_castps_si256(active), eight));
    }
    cnt = _mm256_min_epi32(cnt, top);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), cnt);
  }
  counts_sse2(re + k, im, ca, cb, out + k, n - k);
}
#endif

count_kernel pick_kernel() {
#ifdef VIEWER_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return counts_avx2;
#endif
#ifdef VIEWER_X86
  return counts_sse2;
#else
  return counts_scalar;
#endif
}

const count_kernel kernel = pick_kernel();

}  // namespace

void build_palette(window_manager* /*wm*/) {
  for (std::int32_t i = 0; i < PAL_SIZE; i++) {
    const auto r = static_cast<std::uint32_t>(std::min(i, 255));
    const auto g = static_cast<std::uint32_t>(std::min(i + 100, 255));
    const auto bl = static_cast<std::uint32_t>(std::min(i + 190, 255));
    pal[i] = mix_color(0xFF000000u + r * 65536u + g * 256u + bl, 0xFFFFFFFFu, 64);
  }
}

void draw_background(window_manager* wm) {
  if (back_image) draw_image(0, 0, wm->dd_xsize, wm->dd_ysize, back_image, wm, 0);
}

void draw_background2(std::int32_t dt, window_manager* wm) {
  dt = std::clamp(dt, -FRACTAL_MAX_STEP, FRACTAL_MAX_STEP);
  const float f = static_cast<float>(dt * zoom_direction) / 1024.0f;
  mas = mas + mas * 0.01f * f;
  b = b + b * 0.001f * f;
  a = a - a * 0.001f * f;
  if (b > 0.8f) zoom_direction = -1;
  if (b < 0.7f) zoom_direction = 1;
  const float g = yoffset / 10000.0f + 0.5f;
  DrawMandelSet((-mas - 0.4f) * 1.5f + 0.4f, (mas - 0.4f) * 1.5f + 0.4f, g - mas, g + mas, wm);
}

void DrawMandelSet(float x1, float x2, float y1, float y2, window_manager* wm) {
  if (!wm || !wm->dd_pixels || wm->dd_xsize < 1 || wm->dd_ysize < 1) return;
  const std::int32_t w = wm->dd_xsize;
  const std::int32_t h = wm->dd_ysize;
  const float dx = (x2 - x1) / static_cast<float>(w);
  const float dy = (y2 - y1) / static_cast<float>(h);
  const float step_x = 2.0f * dx;
  const float step_y = 2.0f * dy;
  const float ca = a;
  const float cb = b;
  float re[CHUNK];
  std::int32_t counts[CHUNK];
  std::uint32_t seed = rand_next;
  float im = y1;
  for (std::int32_t py = 0; py < h; py += 2, im += step_y) {
    std::uint32_t* row0 = wm->dd_pixels + static_cast<std::size_t>(py) * w;
    // The block of the last row of an odd height covers that row only.
    std::uint32_t* row1 = py + 1 < h ? row0 + w : row0;
    float re_run = x1;
    for (std::int32_t px0 = 0; px0 < w; px0 += 2 * CHUNK) {
      const std::int32_t n = std::min(CHUNK, (w - px0 + 1) / 2);
      for (std::int32_t k = 0; k < n; k++, re_run += step_x) re[k] = re_run;
      kernel(re, im, ca, cb, counts, n);
      for (std::int32_t k = 0; k < n; k++) {
        // The dither draws from the engine's generator, block by block.
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t c = pal[counts[k] + ((seed >> 16) & 7)];
        const std::int32_t px = px0 + 2 * k;
        row0[px] = c;
        row1[px] = c;
        if (px + 1 < w) {
          row0[px + 1] = c;
          row1[px + 1] = c;
        }
      }
    }
  }
  rand_next = seed;
}
