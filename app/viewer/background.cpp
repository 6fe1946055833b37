#include "app/viewer/background.h"

#include <algorithm>
#include <cstring>

#include "app/images/image.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "engine/cpu_features.h"
#include "engine/utils.h"
#include "engine/wm/wm.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VIEWER_X86 1
#elif defined(__EMSCRIPTEN__) && defined(__SSE2__)
// WebAssembly: the SSE2 kernel on 128-bit SIMD through Emscripten's header.
#include <emmintrin.h>
#define VIEWER_X86 1
#endif
// The 256- and 512-bit kernels also run on Windows, whose stack is only
// 16-byte aligned: they keep their vectors in registers, and what GCC spills
// goes through unaligned moves (scripts/test-win32.sh checks the object code
// for aligned wide moves to memory).
#if defined(VIEWER_X86) && defined(SOLVANE_CPU_DISPATCH)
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
// Blocks of the widest row (16384 pixels).
constexpr std::int32_t MAX_BLOCKS = 8192;
// The engine's generator four draws at a time.
constexpr rand_jump RAND_JUMP4 = rand_jump_of(4);
constexpr std::int32_t STEPS = 32;
#ifdef VIEWER_X86
// Groups of four points iterated side by side by the 128-bit kernel.
constexpr int SSE2_CHAINS = 4;
#endif
#ifdef VIEWER_AVX2
// Groups of sixteen points iterated side by side by the AVX-512 kernel.
constexpr int AVX512_CHAINS = 4;
#endif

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
void counts_sse2(const float* re, float im, float ca, float cb, std::int32_t* out, std::int32_t n) {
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

#ifdef VIEWER_X86
// For |c| <= 1 an escape is final: once |z|^2 > 4, |z| grows on every
// later step (|z|^2 - |c| > |z| for |z| > 2, far beyond the rounding), up
// to infinity and then NaN. The count is then the number of steps with
// |z|^2 <= 4 (false for NaN), and no lane needs a mask of its own.
bool escape_is_final(float ca, float cb) {
  const double ca2 = static_cast<double>(ca) * ca;
  const double cb2 = static_cast<double>(cb) * cb;
  return ca2 + cb2 <= 1.0;
}

// CHAINS independent groups of four starting points: the iteration's
// latency (about a dozen cycles per step) is hidden behind the other
// groups' work. Lanes that have escaped go on iterating (even to infinity
// or NaN) without effect on their step count. zr + zr is 2 * zr exactly,
// so the values match fractal_count.
template <int CHAINS, bool FINAL>
void counts_sse2_group(const float* re, float im, float ca, float cb, std::int32_t* out) {
  const __m128 four = _mm_set1_ps(4.0f);
  const __m128 vca = _mm_set1_ps(ca);
  const __m128 vcb = _mm_set1_ps(cb);
  __m128 zr[CHAINS], zi[CHAINS], act[CHAINS];
  __m128i steps[CHAINS];
#pragma GCC unroll 8
  for (int c = 0; c < CHAINS; c++) {
    zr[c] = _mm_loadu_ps(re + 4 * c);
    zi[c] = _mm_set1_ps(im);
    act[c] = _mm_castsi128_ps(_mm_set1_epi32(-1));
    steps[c] = _mm_setzero_si128();
  }
  // With final escapes the lanes are tested for an end every fourth step.
  constexpr std::int32_t ROUND = FINAL ? 4 : 1;
  for (std::int32_t s = 0; s < STEPS; s += ROUND) {
    __m128 any = _mm_setzero_ps();
    for (std::int32_t r = 0; r < ROUND; r++) {
#pragma GCC unroll 8
      for (int c = 0; c < CHAINS; c++) {
        const __m128 rr = _mm_mul_ps(zr[c], zr[c]);
        const __m128 ii = _mm_mul_ps(zi[c], zi[c]);
        const __m128 mag = _mm_add_ps(rr, ii);
        if (FINAL) {
          act[c] = _mm_cmple_ps(mag, four);
        } else {
          act[c] = _mm_andnot_ps(_mm_cmpgt_ps(mag, four), act[c]);
        }
        zi[c] = _mm_add_ps(_mm_mul_ps(_mm_add_ps(zr[c], zr[c]), zi[c]), vcb);
        zr[c] = _mm_add_ps(_mm_sub_ps(rr, ii), vca);
        // The mask is -1 in active lanes: subtracting it counts a step.
        steps[c] = _mm_sub_epi32(steps[c], _mm_castps_si128(act[c]));
      }
    }
#pragma GCC unroll 8
    for (int c = 0; c < CHAINS; c++) any = _mm_or_ps(any, act[c]);
    if (_mm_movemask_ps(any) == 0) break;
  }
  // Eight per step; 32 steps without escape count 256, reported as 255.
  const __m128i top = _mm_set1_epi32(255);
#pragma GCC unroll 8
  for (int c = 0; c < CHAINS; c++) {
    const __m128i cnt = _mm_slli_epi32(steps[c], 3);
    const __m128i over = _mm_cmpgt_epi32(cnt, top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * c),
                     _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, cnt)));
  }
}

template <int CHAINS>
void counts_sse2_chains(const float* re, float im, float ca, float cb, std::int32_t* out,
                        std::int32_t n) {
  constexpr std::int32_t GROUP = 4 * CHAINS;
  std::int32_t k = 0;
  if (escape_is_final(ca, cb)) {
    for (; k + GROUP <= n; k += GROUP) counts_sse2_group<CHAINS, true>(re + k, im, ca, cb, out + k);
  } else {
    for (; k + GROUP <= n; k += GROUP)
      counts_sse2_group<CHAINS, false>(re + k, im, ca, cb, out + k);
  }
  counts_sse2(re + k, im, ca, cb, out + k, n - k);
}
#endif

#ifdef VIEWER_AVX2
// Sixteen starting points at a time as two independent chains of eight, so
// that the multiplications of one hide the latency of the other.
__attribute__((target("avx2"))) void counts_avx2(const float* re, float im, float ca, float cb,
                                                 std::int32_t* out, std::int32_t n) {
  const __m256 four = _mm256_set1_ps(4.0f);
  const __m256 two = _mm256_set1_ps(2.0f);
  const __m256 vca = _mm256_set1_ps(ca);
  const __m256 vcb = _mm256_set1_ps(cb);
  const __m256i eight = _mm256_set1_epi32(8);
  const __m256i top = _mm256_set1_epi32(255);
  std::int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    __m256 zr0 = _mm256_loadu_ps(re + k);
    __m256 zr1 = _mm256_loadu_ps(re + k + 8);
    __m256 zi0 = _mm256_set1_ps(im);
    __m256 zi1 = zi0;
    __m256i cnt0 = _mm256_setzero_si256();
    __m256i cnt1 = cnt0;
    __m256 act0 = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    __m256 act1 = act0;
    for (std::int32_t s = 0; s < STEPS; s++) {
      const __m256 rr0 = _mm256_mul_ps(zr0, zr0);
      const __m256 rr1 = _mm256_mul_ps(zr1, zr1);
      const __m256 ii0 = _mm256_mul_ps(zi0, zi0);
      const __m256 ii1 = _mm256_mul_ps(zi1, zi1);
      act0 = _mm256_andnot_ps(_mm256_cmp_ps(_mm256_add_ps(rr0, ii0), four, _CMP_GT_OQ), act0);
      act1 = _mm256_andnot_ps(_mm256_cmp_ps(_mm256_add_ps(rr1, ii1), four, _CMP_GT_OQ), act1);
      if (_mm256_movemask_ps(_mm256_or_ps(act0, act1)) == 0) break;
      const __m256 nr0 = _mm256_add_ps(_mm256_sub_ps(rr0, ii0), vca);
      const __m256 nr1 = _mm256_add_ps(_mm256_sub_ps(rr1, ii1), vca);
      const __m256 ni0 = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(two, zr0), zi0), vcb);
      const __m256 ni1 = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(two, zr1), zi1), vcb);
      // Escaped lanes go on iterating (even to infinity or NaN) without
      // effect: they stay inactive and their count is frozen.
      zr0 = nr0;
      zr1 = nr1;
      zi0 = ni0;
      zi1 = ni1;
      cnt0 = _mm256_add_epi32(cnt0, _mm256_and_si256(_mm256_castps_si256(act0), eight));
      cnt1 = _mm256_add_epi32(cnt1, _mm256_and_si256(_mm256_castps_si256(act1), eight));
    }
    // 32 steps without escape count 256, reported as 255.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_min_epi32(cnt0, top));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 8), _mm256_min_epi32(cnt1, top));
  }
  counts_sse2(re + k, im, ca, cb, out + k, n - k);
}
#endif

#ifdef VIEWER_AVX2
// AVX512_CHAINS chains of sixteen starting points; the escape test keeps a
// lane mask instead of blending.
template <int CHAINS>
__attribute__((target("avx512f"))) void counts_avx512_group(const float* re, float im, float ca,
                                                            float cb, std::int32_t* out) {
  const __m512 four = _mm512_set1_ps(4.0f);
  const __m512 vca = _mm512_set1_ps(ca);
  const __m512 vcb = _mm512_set1_ps(cb);
  const __m512i eight = _mm512_set1_epi32(8);
  const __m512i top = _mm512_set1_epi32(255);
  __m512 zr[CHAINS], zi[CHAINS];
  __m512i cnt[CHAINS];
  __mmask16 act[CHAINS];
#pragma GCC unroll 8
  for (int c = 0; c < CHAINS; c++) {
    zr[c] = _mm512_loadu_ps(re + 16 * c);
    zi[c] = _mm512_set1_ps(im);
    cnt[c] = _mm512_setzero_si512();
    act[c] = 0xFFFF;
  }
  for (std::int32_t s = 0; s < STEPS; s++) {
    __mmask16 any = 0;
#pragma GCC unroll 8
    for (int c = 0; c < CHAINS; c++) {
      const __m512 rr = _mm512_mul_ps(zr[c], zr[c]);
      const __m512 ii = _mm512_mul_ps(zi[c], zi[c]);
      // Active while not |z|^2 > 4, as the scalar test.
      act[c] = _mm512_mask_cmp_ps_mask(act[c], _mm512_add_ps(rr, ii), four, _CMP_NGT_UQ);
      any = static_cast<__mmask16>(any | act[c]);
      zi[c] = _mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(zr[c], zr[c]), zi[c]), vcb);
      zr[c] = _mm512_add_ps(_mm512_sub_ps(rr, ii), vca);
      cnt[c] = _mm512_mask_add_epi32(cnt[c], act[c], cnt[c], eight);
    }
    if (any == 0) break;
  }
  // 32 steps without escape count 256, reported as 255.
#pragma GCC unroll 8
  for (int c = 0; c < CHAINS; c++) {
    const __m512i v = _mm512_mask_mov_epi32(cnt[c], _mm512_cmpgt_epi32_mask(cnt[c], top), top);
    _mm512_storeu_si512(out + 16 * c, v);
  }
}

__attribute__((target("avx512f"))) void counts_avx512(const float* re, float im, float ca, float cb,
                                                      std::int32_t* out, std::int32_t n) {
  constexpr std::int32_t GROUP = 16 * AVX512_CHAINS;
  std::int32_t k = 0;
  for (; k + GROUP <= n; k += GROUP)
    counts_avx512_group<AVX512_CHAINS>(re + k, im, ca, cb, out + k);
  counts_avx2(re + k, im, ca, cb, out + k, n - k);
}
#endif

fractal_cpu this_cpu() {
  fractal_cpu cpu{};
#ifdef VIEWER_AVX2
  cpu.avx2 = cpu_has(cpu_feature::avx2);
  cpu.avx512f = cpu_has(cpu_feature::avx512f);
#endif
  return cpu;
}

// Whether this build has kernel i and a CPU with `cpu` runs it (the AVX-512
// kernel ends its runs with the AVX2 one).
bool kernel_runs_on(std::int32_t i, fractal_cpu cpu) {
#ifdef VIEWER_AVX2
  if (i == FRACTAL_KERNEL_AVX512) return cpu.avx512f && cpu.avx2;
  if (i == FRACTAL_KERNEL_AVX2) return cpu.avx2;
#endif
#ifdef VIEWER_X86
  if (i == FRACTAL_KERNEL_SSE2 || i == FRACTAL_KERNEL_SSE2_CHAINS) return true;
#endif
  (void)cpu;
  return i == FRACTAL_KERNEL_PLAIN;
}

// Every kernel of this build by fractal_kernel index, null where the CPU
// lacks it.
count_kernel kernel_by_index(std::int32_t i) {
  if (!kernel_runs_on(i, this_cpu())) return nullptr;
#ifdef VIEWER_AVX2
  if (i == FRACTAL_KERNEL_AVX512) return counts_avx512;
  if (i == FRACTAL_KERNEL_AVX2) return counts_avx2;
#endif
#ifdef VIEWER_X86
  if (i == FRACTAL_KERNEL_SSE2) return counts_sse2;
  if (i == FRACTAL_KERNEL_SSE2_CHAINS) return counts_sse2_chains<SSE2_CHAINS>;
#endif
  return counts_scalar;
}

const std::int32_t kernel_in_use = fractal_kernel_for(this_cpu());
const count_kernel kernel = kernel_by_index(kernel_in_use);

#ifdef VIEWER_AVX2
const bool have_avx2 = cpu_has(cpu_feature::avx2);

// Eight target pixels at a time from their source offsets with one gather;
// stops before the first group holding an offset at or past `limit`.
// Returns the number of pixels written.
__attribute__((target("avx2"))) std::int32_t scaled_row_avx2(const std::uint8_t* src,
                                                             const std::uint32_t* offsets,
                                                             std::int32_t n, std::uint32_t limit,
                                                             std::uint32_t* dst) {
  // Bytes red, green, blue of each lane become blue, green, red, 0xFF.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1, 2,
                                         1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
  const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::int32_t j = 0;
  for (; j + 8 <= n && offsets[j + 7] < limit; j += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + j));
    const __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), at, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j),
                        _mm256_or_si256(_mm256_shuffle_epi8(v, order), top));
  }
  return j;
}
#endif

}  // namespace

std::int32_t fractal_kernel_for(fractal_cpu cpu) {
  for (std::int32_t i = FRACTAL_KERNELS - 1; i > 0; i--)
    if (kernel_runs_on(i, cpu)) return i;
  return FRACTAL_KERNEL_PLAIN;
}

std::int32_t fractal_kernel_in_use() {
  return kernel_in_use;
}

bool fractal_counts_with(std::int32_t kernel_index, const float* re, float im, float ca, float cb,
                         std::int32_t* out, std::int32_t n) {
  const count_kernel k = kernel_by_index(kernel_index);
  if (!k) return false;
  k(re, im, ca, cb, out, n);
  return true;
}

void build_palette(window_manager* /*wm*/) {
  for (std::int32_t i = 0; i < PAL_SIZE; i++) {
    const auto r = static_cast<std::uint32_t>(std::min(i, 255));
    const auto g = static_cast<std::uint32_t>(std::min(i + 100, 255));
    const auto bl = static_cast<std::uint32_t>(std::min(i + 190, 255));
    pal[i] = mix_color(0xFF000000u + r * 65536u + g * 256u + bl, 0xFFFFFFFFu, 64);
  }
}

void draw_background(window_manager* wm) {
  if (back_image) {
    draw_scaled_picture(back_image, wm);
  } else if (wm && wm->dd_pixels && wm->dd_xsize > 0 && wm->dd_ysize > 0) {
    // Without a picture the page starts from black: the previous frame (the
    // menu, or this page's text before it moved) must not show through.
    std::fill_n(wm->dd_pixels,
                static_cast<std::size_t>(wm->dd_xsize) * static_cast<std::size_t>(wm->dd_ysize),
                BACKGROUND_NONE);
  }
}

void draw_scaled_picture(const image* img, window_manager* wm) {
  if (!img || !img->data || !wm || !wm->dd_pixels) return;
  const std::int32_t w = wm->dd_xsize;
  const std::int32_t h = wm->dd_ysize;
  if (w < 1 || h < 1 || img->xsize < 1 || img->ysize < 1) return;
  // Steps in 18.14 fixed point, source positions as running sums.
  const std::uint64_t sx =
      (static_cast<std::uint64_t>(img->xsize) << 14) / static_cast<std::uint32_t>(w);
  const std::uint64_t sy =
      (static_cast<std::uint64_t>(img->ysize) << 14) / static_cast<std::uint32_t>(h);
  const std::size_t row_bytes = static_cast<std::size_t>(img->xsize) * 3;
  const std::size_t last_row = static_cast<std::size_t>(img->ysize - 1) * row_bytes;
  // Byte offset of every target column's source pixel within a row; the
  // columns whose pixel is the row's last are read byte by byte, the others
  // with one 4-byte load.
  std::uint32_t offsets[4096];
  for (std::int32_t x0 = 0; x0 < w; x0 += 4096) {
    const std::int32_t n = std::min(4096, w - x0);
    std::uint64_t fx = sx * static_cast<std::uint64_t>(x0);
    for (std::int32_t j = 0; j < n; j++, fx += sx)
      offsets[j] = static_cast<std::uint32_t>((fx >> 14) * 3);
    std::uint64_t fy = 0;
    for (std::int32_t i = 0; i < h; i++, fy += sy) {
      const std::size_t src_off = static_cast<std::size_t>(fy >> 14) * row_bytes;
      const std::uint8_t* src = img->data + src_off;
      std::uint32_t* dst = wm->dd_pixels + static_cast<std::size_t>(i) * w + x0;
      // The 4-byte load reads one byte past the pixel: in the picture's last
      // row the last pixel is read byte by byte instead.
      const std::uint32_t limit =
          static_cast<std::uint32_t>(src_off < last_row ? row_bytes : row_bytes - 3);
      std::int32_t j = 0;
#ifdef VIEWER_AVX2
      if (have_avx2) j = scaled_row_avx2(src, offsets, n, limit, dst);
#endif
      for (; j < n && offsets[j] < limit; j++) {
        std::uint32_t v;
        std::memcpy(&v, src + offsets[j], 4);
        dst[j] = 0xFF000000u | (__builtin_bswap32(v) >> 8);
      }
      for (; j < n; j++) {
        const std::uint8_t* p = src + offsets[j];
        dst[j] = 0xFF000000u + (static_cast<std::uint32_t>(p[0]) << 16) +
                 (static_cast<std::uint32_t>(p[1]) << 8) + p[2];
      }
    }
  }
}

void draw_background2(std::int32_t dt, window_manager* wm) {
  dt = std::clamp(dt, -FRACTAL_MAX_STEP, FRACTAL_MAX_STEP);
  // The constants are double, as C literals are: each step is computed in
  // double and stored as float.
  const float f = static_cast<float>(static_cast<double>(dt * zoom_direction) / 1024.0);
  mas = static_cast<float>(mas + mas * 0.01 * f);
  b = static_cast<float>(b + b * 0.001 * f);
  a = static_cast<float>(a - a * 0.001 * f);
  if (b > 0.8) zoom_direction = -1;
  if (b < 0.7) zoom_direction = 1;
  const double g = yoffset / 10000.0 + 0.5;
  DrawMandelSet(static_cast<float>((-mas - 0.4) * 1.5 + 0.4),
                static_cast<float>((mas - 0.4) * 1.5 + 0.4), static_cast<float>(g - mas),
                static_cast<float>(g + mas), wm);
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
  // The starting points of a row are the same on every row: one running
  // sum, worked out once per frame.
  // (Rows wider than MAX_BLOCKS blocks sum them chunk by chunk.)
  static float re[MAX_BLOCKS];
  const bool once = (w + 1) / 2 <= MAX_BLOCKS;
  if (once) {
    float re_run = x1;
    for (std::int32_t k = 0; k < (w + 1) / 2; k++, re_run += step_x) re[k] = re_run;
  }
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
      const float* re_chunk = re + px0 / 2;
      if (!once) {
        for (std::int32_t k = 0; k < n; k++, re_run += step_x) re[k] = re_run;
        re_chunk = re;
      }
      kernel(re_chunk, im, ca, cb, counts, n);
      // The dither draws from the engine's generator, block by block: four
      // interleaved chains, each stepping four draws at once.
      std::int32_t k = 0;
      {
        std::uint32_t s0 = rand_step(seed);
        std::uint32_t s1 = rand_step(s0);
        std::uint32_t s2 = rand_step(s1);
        std::uint32_t s3 = rand_step(s2);
        for (; k + 4 <= n && px0 + 2 * k + 8 <= w; k += 4) {
          const std::int32_t px = px0 + 2 * k;
          const std::uint32_t c0 = pal[counts[k] + (rand_value(s0) & 7)];
          const std::uint32_t c1 = pal[counts[k + 1] + (rand_value(s1) & 7)];
          const std::uint32_t c2 = pal[counts[k + 2] + (rand_value(s2) & 7)];
          const std::uint32_t c3 = pal[counts[k + 3] + (rand_value(s3) & 7)];
#ifdef VIEWER_X86
          const __m128i lo = _mm_set_epi32(static_cast<int>(c1), static_cast<int>(c1),
                                           static_cast<int>(c0), static_cast<int>(c0));
          const __m128i hi = _mm_set_epi32(static_cast<int>(c3), static_cast<int>(c3),
                                           static_cast<int>(c2), static_cast<int>(c2));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + px), lo);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + px + 4), hi);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row1 + px), lo);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row1 + px + 4), hi);
#else
          row0[px] = row0[px + 1] = row1[px] = row1[px + 1] = c0;
          row0[px + 2] = row0[px + 3] = row1[px + 2] = row1[px + 3] = c1;
          row0[px + 4] = row0[px + 5] = row1[px + 4] = row1[px + 5] = c2;
          row0[px + 6] = row0[px + 7] = row1[px + 6] = row1[px + 7] = c3;
#endif
          seed = s3;
          s0 = s0 * RAND_JUMP4.mul + RAND_JUMP4.add;
          s1 = s1 * RAND_JUMP4.mul + RAND_JUMP4.add;
          s2 = s2 * RAND_JUMP4.mul + RAND_JUMP4.add;
          s3 = s3 * RAND_JUMP4.mul + RAND_JUMP4.add;
        }
      }
      for (; k < n; k++) {
        seed = rand_step(seed);
        const std::uint32_t c = pal[counts[k] + (rand_value(seed) & 7)];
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
