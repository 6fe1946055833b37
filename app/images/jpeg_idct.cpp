// Transform stage of the JPEG decoder: the AAN inverse DCT with 9-bit
// constants on dequantised blocks, scalar, SSE2 and (jpeg_avx2.cpp) AVX2.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/images/jpeg.h"
#include "app/images/jpeg_avx2.h"
#include "app/images/jpeg_stages.h"

namespace {

inline std::uint8_t clamp_sample(std::int32_t d) {
  const std::int32_t v = (d >> 12) + 128;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One-dimensional AAN pass on x[0], x[stride], ..., x[7 * stride].
inline void idct_pass(std::int32_t* x, int stride) {
  const std::int32_t x0 = x[0], x1 = x[stride], x2 = x[2 * stride], x3 = x[3 * stride];
  const std::int32_t x4 = x[4 * stride], x5 = x[5 * stride], x6 = x[6 * stride], x7 = x[7 * stride];
  const std::int32_t t10 = wrap_add(x0, x4);
  const std::int32_t t11 = wrap_sub(x0, x4);
  const std::int32_t t13 = wrap_add(x2, x6);
  const std::int32_t t12 = wrap_sub(wrap_mul(wrap_sub(x2, x6), 724) >> 9, t13);
  const std::int32_t e0 = wrap_add(t10, t13);
  const std::int32_t e3 = wrap_sub(t10, t13);
  const std::int32_t e1 = wrap_add(t11, t12);
  const std::int32_t e2 = wrap_sub(t11, t12);
  const std::int32_t z13 = wrap_add(x5, x3);
  const std::int32_t z10 = wrap_sub(x5, x3);
  const std::int32_t z11 = wrap_add(x1, x7);
  const std::int32_t z12 = wrap_sub(x1, x7);
  const std::int32_t o7 = wrap_add(z11, z13);
  const std::int32_t z5 = wrap_mul(wrap_add(z10, z12), 946) >> 9;
  const std::int32_t a = wrap_sub(wrap_mul(z12, 554) >> 9, z5);
  const std::int32_t b = wrap_sub(z5, wrap_mul(z10, 1337) >> 9);
  const std::int32_t o6 = wrap_sub(b, o7);
  const std::int32_t o5 = wrap_sub(wrap_mul(wrap_sub(z11, z13), 724) >> 9, o6);
  const std::int32_t o4 = wrap_add(a, o5);
  x[0] = wrap_add(e0, o7);
  x[7 * stride] = wrap_sub(e0, o7);
  x[stride] = wrap_add(e1, o6);
  x[6 * stride] = wrap_sub(e1, o6);
  x[2 * stride] = wrap_add(e2, o5);
  x[5 * stride] = wrap_sub(e2, o5);
  x[4 * stride] = wrap_add(e3, o4);
  x[3 * stride] = wrap_sub(e3, o4);
}

#if defined(__SSE2__)
// The same passes on four columns (or rows) at once with SSE2: 32-bit
// additions and products wrap exactly like the scalar code, and shifts are
// arithmetic, so the numbers are bit for bit those of idct_pass.
inline __m128i mul32(__m128i a, __m128i k) {
  const __m128i even = _mm_mul_epu32(a, k);
  const __m128i odd = _mm_mul_epu32(_mm_srli_si128(a, 4), k);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline void idct_pass4(__m128i* x) {
  const __m128i k724 = _mm_set1_epi32(724), k946 = _mm_set1_epi32(946);
  const __m128i k554 = _mm_set1_epi32(554), k1337 = _mm_set1_epi32(1337);
  const __m128i t10 = _mm_add_epi32(x[0], x[4]);
  const __m128i t11 = _mm_sub_epi32(x[0], x[4]);
  const __m128i t13 = _mm_add_epi32(x[2], x[6]);
  const __m128i t12 = _mm_sub_epi32(_mm_srai_epi32(mul32(_mm_sub_epi32(x[2], x[6]), k724), 9), t13);
  const __m128i e0 = _mm_add_epi32(t10, t13);
  const __m128i e3 = _mm_sub_epi32(t10, t13);
  const __m128i e1 = _mm_add_epi32(t11, t12);
  const __m128i e2 = _mm_sub_epi32(t11, t12);
  const __m128i z13 = _mm_add_epi32(x[5], x[3]);
  const __m128i z10 = _mm_sub_epi32(x[5], x[3]);
  const __m128i z11 = _mm_add_epi32(x[1], x[7]);
  const __m128i z12 = _mm_sub_epi32(x[1], x[7]);
  const __m128i o7 = _mm_add_epi32(z11, z13);
  const __m128i z5 = _mm_srai_epi32(mul32(_mm_add_epi32(z10, z12), k946), 9);
  const __m128i a = _mm_sub_epi32(_mm_srai_epi32(mul32(z12, k554), 9), z5);
  const __m128i b = _mm_sub_epi32(z5, _mm_srai_epi32(mul32(z10, k1337), 9));
  const __m128i o6 = _mm_sub_epi32(b, o7);
  const __m128i o5 = _mm_sub_epi32(_mm_srai_epi32(mul32(_mm_sub_epi32(z11, z13), k724), 9), o6);
  const __m128i o4 = _mm_add_epi32(a, o5);
  x[0] = _mm_add_epi32(e0, o7);
  x[7] = _mm_sub_epi32(e0, o7);
  x[1] = _mm_add_epi32(e1, o6);
  x[6] = _mm_sub_epi32(e1, o6);
  x[2] = _mm_add_epi32(e2, o5);
  x[5] = _mm_sub_epi32(e2, o5);
  x[4] = _mm_add_epi32(e3, o4);
  x[3] = _mm_sub_epi32(e3, o4);
}

inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// Whole block: column pass, transpose, row pass, transpose back, then the
// samples (d >> 12) + 128 limited to 0..255 by saturating packs.
inline void idct_block_simd(const std::int32_t* d, std::uint8_t* out, std::size_t stride) {
  __m128i l[8], r[8];  // columns 0-3 and 4-7 of rows 0..7
  for (int i = 0; i < 8; i++) {
    l[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(d + 8 * i));
    r[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(d + 8 * i + 4));
  }
  idct_pass4(l);
  idct_pass4(r);
  // Transpose the 8x8: t[k] holds column k of rows 0-3 (top) / 4-7 (bottom).
  __m128i top[8], bot[8];
  for (int i = 0; i < 4; i++)
    top[i] = l[i], top[i + 4] = r[i], bot[i] = l[i + 4], bot[i + 4] = r[i + 4];
  transpose4(top[0], top[1], top[2], top[3]);
  transpose4(top[4], top[5], top[6], top[7]);
  transpose4(bot[0], bot[1], bot[2], bot[3]);
  transpose4(bot[4], bot[5], bot[6], bot[7]);
  idct_pass4(top);
  idct_pass4(bot);
  // top[k] = output column k of rows 0-3; transpose back to rows.
  transpose4(top[0], top[1], top[2], top[3]);
  transpose4(top[4], top[5], top[6], top[7]);
  transpose4(bot[0], bot[1], bot[2], bot[3]);
  transpose4(bot[4], bot[5], bot[6], bot[7]);
  const __m128i bias = _mm_set1_epi32(128);
  for (int i = 0; i < 4; i++) {
    // Row i: columns 0-3 in top[i], 4-7 in top[i + 4]; row i + 4 in bot.
    const __m128i a = _mm_add_epi32(_mm_srai_epi32(top[i], 12), bias);
    const __m128i b = _mm_add_epi32(_mm_srai_epi32(top[i + 4], 12), bias);
    const __m128i c = _mm_add_epi32(_mm_srai_epi32(bot[i], 12), bias);
    const __m128i e = _mm_add_epi32(_mm_srai_epi32(bot[i + 4], 12), bias);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(i) * stride), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(i + 4) * stride),
                     _mm_srli_si128(bytes, 8));
  }
}
#endif

#if !defined(__SSE2__)
// Transforms a dequantised block with a value in rows 1..7 in place.
// col_mask: bit c set when column c has one. A pass whose inputs x1..x7 are
// all zero gives x0 in every output, which the shortcuts use.
inline void idct_block(std::int32_t* d, std::uint32_t col_mask) {
  for (int c = 0; c < 8; c++) {
    if (col_mask & (1u << c)) {
      idct_pass(d + c, 8);
    } else {
      const std::int32_t v = d[c];
      for (int r = 1; r < 8; r++) d[r * 8 + c] = v;
    }
  }
  for (int r = 0; r < 8; r++) {
    std::int32_t* row = d + r * 8;
    if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
      for (int c = 1; c < 8; c++) row[c] = row[0];
    } else {
      idct_pass(row, 1);
    }
  }
}
#endif

}  // namespace

void jpeg_stage::write_block(std::int32_t* d, std::uint32_t col_mask, bool row0_any,
                             std::uint8_t* out, std::size_t stride, bool avx2) {
  if (col_mask == 0) {
    // Rows 1..7 are zero, so every column pass gives its row 0 value in all
    // eight rows (a pass of zero inputs x1..x7 gives x0) and all rows equal
    // row 0 after the row pass: one row of samples, eight times. Without
    // values past the DC that row is flat.
    std::uint64_t row;
    if (!row0_any) {
      row = 0x0101010101010101ull * clamp_sample(d[0]);
    } else {
      idct_pass(d, 1);
      std::uint8_t b[8];
      for (int i = 0; i < 8; i++) b[i] = clamp_sample(d[i]);
      std::memcpy(&row, b, 8);
    }
    for (int r = 0; r < 8; r++) std::memcpy(out + r * stride, &row, 8);
    return;
  }
  if (avx2) {
    jpeg_idct_block_avx2(d, out, stride);
    return;
  }
#if defined(__SSE2__)
  idct_block_simd(d, out, stride);
#else
  idct_block(d, col_mask);
  for (int r = 0; r < 8; r++) {
    std::uint8_t* o = out + r * stride;
    const std::int32_t* row = d + r * 8;
    for (int i = 0; i < 8; i++) o[i] = clamp_sample(row[i]);
  }
#endif
}

void jpeg_idct(std::int32_t* values) {
  for (int c = 0; c < 8; c++) idct_pass(values + c, 8);
  for (int r = 0; r < 8; r++) idct_pass(values + r * 8, 1);
}
