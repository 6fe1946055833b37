/*
 * Turns dequantised 8x8 blocks into samples and rows of samples into R, G, B bytes, eight or
 * sixteen values at a time. A block goes through pass8, transpose8, pass8 and transpose8 again,
 * then store4 narrows it to bytes; colour rows are widened to 16 bits for ycc16, and both colour
 * and gray rows end in interleave16. The kernels keep no state between calls. A caller has to ask
 * jpeg_avx2_usable() first, because a build without the wide kernels gets empty bodies with the
 * same signatures.
 */
#include "app/images/jpeg_avx2.h"

#include "engine/cpu_features.h"

#if defined(SOLVANE_WIDE_KERNELS)
#include <immintrin.h>

// The preprocessor test settles whether the kernels were compiled, this call whether the processor
// can run them; on one without AVX2 they would stop with an illegal instruction.
bool jpeg_avx2_usable() {
  return cpu_has(cpu_feature::avx2);
}

namespace {

// The target attribute enables AVX2 for one function at a time, so the rest of the file, this
// check included, is still built for the baseline processor.
#define AVX2 __attribute__((target("avx2")))
// A helper forced inline needs a caller with the same target, which is why the entry points below
// carry AVX2 too.
#define AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// (x * k) >> 9 with the product taken modulo 2^32, as the scalar pass does.
AVX2_INLINE __m256i mul_shift(__m256i x, int k) {
  // The arithmetic shift rounds towards minus infinity: x = -1 with k = 724 gives -724 >> 9 = -2,
  // not -1. A rounding or logical shift here would change the output bytes.
  return _mm256_srai_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(k)), 9);
}

// The one-dimensional AAN pass on eight columns (or rows) at once.
// The one-dimensional AAN pass on eight columns (or rows) at once; the
// block stays in registers (an array would go through the stack).
AVX2_INLINE void pass8(__m256i& x0, __m256i& x1, __m256i& x2, __m256i& x3, __m256i& x4, __m256i& x5,
                       __m256i& x6, __m256i& x7) {
  // Even half, from inputs 0, 2, 4 and 6. The constants are scaled by 512, so 724 stands for about
  // 1.414. With x0 alone nonzero, e0 to e3 all equal x0 and the odd half is zero, so a flat block
  // stays flat.
  const __m256i t10 = _mm256_add_epi32(x0, x4);
  const __m256i t11 = _mm256_sub_epi32(x0, x4);
  const __m256i t13 = _mm256_add_epi32(x2, x6);
  const __m256i t12 = _mm256_sub_epi32(mul_shift(_mm256_sub_epi32(x2, x6), 724), t13);
  const __m256i e0 = _mm256_add_epi32(t10, t13);
  const __m256i e3 = _mm256_sub_epi32(t10, t13);
  const __m256i e1 = _mm256_add_epi32(t11, t12);
  const __m256i e2 = _mm256_sub_epi32(t11, t12);
  // Odd half, from inputs 1, 3, 5 and 7. o6, o5 and o4 build on one another, so their order is
  // fixed.
  const __m256i z13 = _mm256_add_epi32(x5, x3);
  const __m256i z10 = _mm256_sub_epi32(x5, x3);
  const __m256i z11 = _mm256_add_epi32(x1, x7);
  const __m256i z12 = _mm256_sub_epi32(x1, x7);
  const __m256i o7 = _mm256_add_epi32(z11, z13);
  const __m256i z5 = mul_shift(_mm256_add_epi32(z10, z12), 946);
  const __m256i a = _mm256_sub_epi32(mul_shift(z12, 554), z5);
  const __m256i b = _mm256_sub_epi32(z5, mul_shift(z10, 1337));
  const __m256i o6 = _mm256_sub_epi32(b, o7);
  const __m256i o5 = _mm256_sub_epi32(mul_shift(_mm256_sub_epi32(z11, z13), 724), o6);
  const __m256i o4 = _mm256_add_epi32(a, o5);
  // The inputs are overwritten in place, which works because both halves have been computed by
  // now. Note the signs of the last pair: x4 takes the sum and x3 the difference.
  x0 = _mm256_add_epi32(e0, o7);
  x7 = _mm256_sub_epi32(e0, o7);
  x1 = _mm256_add_epi32(e1, o6);
  x6 = _mm256_sub_epi32(e1, o6);
  x2 = _mm256_add_epi32(e2, o5);
  x5 = _mm256_sub_epi32(e2, o5);
  x4 = _mm256_add_epi32(e3, o4);
  x3 = _mm256_sub_epi32(e3, o4);
}

// 8 x 8 transpose: row vectors become column vectors.
AVX2_INLINE void transpose8(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3, __m256i& r4,
                            __m256i& r5, __m256i& r6, __m256i& r7) {
  // Unpacks work inside each 128-bit half, so after the two rounds u0 holds column 0 of rows 0-3
  // in its low half and column 4 in its high half; u4 holds the same for rows 4-7.
  const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
  const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
  const __m256i t4 = _mm256_unpacklo_epi32(r4, r5), t5 = _mm256_unpackhi_epi32(r4, r5);
  const __m256i t6 = _mm256_unpacklo_epi32(r6, r7), t7 = _mm256_unpackhi_epi32(r6, r7);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  // Selector 0x20 joins the two low halves (columns 0-3), 0x31 the two high halves (columns 4-7).
  r0 = _mm256_permute2x128_si256(u0, u4, 0x20);
  r1 = _mm256_permute2x128_si256(u1, u5, 0x20);
  r2 = _mm256_permute2x128_si256(u2, u6, 0x20);
  r3 = _mm256_permute2x128_si256(u3, u7, 0x20);
  r4 = _mm256_permute2x128_si256(u0, u4, 0x31);
  r5 = _mm256_permute2x128_si256(u1, u5, 0x31);
  r6 = _mm256_permute2x128_si256(u2, u6, 0x31);
  r7 = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Four rows of results to bytes: rows r..r+3 of the block.
AVX2_INLINE void store4(std::uint8_t* out, std::size_t stride, __m256i a, __m256i b, __m256i c,
                        __m256i d) {
  const __m256i bias = _mm256_set1_epi32(128);
  // After the shift by 12 a value lies within about 2^19 of zero, so adding 128 cannot overflow. A
  // block with only d[0] = 40960 gives 10 + 128 = 138 everywhere.
  a = _mm256_add_epi32(_mm256_srai_epi32(a, 12), bias);
  b = _mm256_add_epi32(_mm256_srai_epi32(b, 12), bias);
  c = _mm256_add_epi32(_mm256_srai_epi32(c, 12), bias);
  d = _mm256_add_epi32(_mm256_srai_epi32(d, 12), bias);
  // Per 128-bit half: the four rows' columns 0-3 (low half) or 4-7 (high).
  const __m256i bytes = _mm256_permutevar8x32_epi32(
      _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d)),
      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  // The permutation has put each row's two four-byte pieces side by side, so lo holds rows a and
  // b, hi rows c and d. The packs saturate: 300 becomes 255 and -5 becomes 0.
  const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lo);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + stride), _mm_unpackhi_epi64(lo, lo));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * stride), hi);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * stride), _mm_unpackhi_epi64(hi, hi));
}

// Sixteen R, G, B byte triples from three vectors of sixteen bytes.
AVX2_INLINE void interleave16(std::uint8_t* out, __m128i r, __m128i g, __m128i b) {
  // Output byte i of the 48 is channel i % 3 of pixel i / 3.
  alignas(16) static constexpr std::int8_t masks[3][3][16] = {
      {{0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5},
       {-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1},
       {-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1}},
      {{-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1},
       {5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10},
       {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1}},
      {{-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1},
       {-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1},
       {10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15}}};
  for (int part = 0; part < 3; part++) {
    const auto* m = masks[part];
    // A mask byte of -1 makes the shuffle write zero, so the three results can be merged with OR.
    // Output byte 16, for instance, is green of pixel 5, the first entry of masks[1][1].
    const __m128i v = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(r, _mm_load_si128(reinterpret_cast<const __m128i*>(m[0]))),
                     _mm_shuffle_epi8(g, _mm_load_si128(reinterpret_cast<const __m128i*>(m[1])))),
        _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(m[2]))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), v);
  }
}

// Sixteen pixels: Y, Cb, Cr as 16-bit lanes to R, G, B bytes, the products
// as exact high-half multiplies ((k * c) >> 9 == ((4 * c) * (32 * k)) >> 16).
AVX2_INLINE void ycc16(std::uint8_t* out, __m256i y, __m256i cb, __m256i cr) {
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i cbd = _mm256_sub_epi16(cb, bias);
  const __m256i crd = _mm256_sub_epi16(cr, bias);
  // Four times a difference in -128..127 stays within -512..508, and 907 * 32 = 29024 still fits a
  // signed lane. For cr = 255, 717 * 127 = 91059 would overflow 16 bits, but the high half of 508
  // * 22944 gives the right 177.
  const __m256i cb4 = _mm256_slli_epi16(cbd, 2);
  const __m256i cr4 = _mm256_slli_epi16(crd, 2);
  const __m256i dr = _mm256_mulhi_epi16(cr4, _mm256_set1_epi16(717 * 32));
  // 11 * 127 is only 1397, so the low half of the product is enough. The two green terms are
  // shifted separately, as in the scalar tables; summing before shifting could round differently.
  const __m256i dgb = _mm256_srai_epi16(_mm256_mullo_epi16(cbd, _mm256_set1_epi16(11)), 5);
  const __m256i dgr = _mm256_mulhi_epi16(cr4, _mm256_set1_epi16(365 * 32));
  const __m256i db = _mm256_mulhi_epi16(cb4, _mm256_set1_epi16(907 * 32));
  const __m256i r16 = _mm256_add_epi16(y, dr);
  const __m256i g16 = _mm256_sub_epi16(_mm256_sub_epi16(y, dgb), dgr);
  const __m256i b16 = _mm256_add_epi16(y, db);
  // The sums can leave 0..255, for example 255 + 177 = 432, and the unsigned pack clamps them.
  // Packing the two halves as 128-bit vectors keeps the pixels in order.
  const __m128i r = _mm_packus_epi16(_mm256_castsi256_si128(r16), _mm256_extracti128_si256(r16, 1));
  const __m128i g = _mm_packus_epi16(_mm256_castsi256_si128(g16), _mm256_extracti128_si256(g16, 1));
  const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(b16), _mm256_extracti128_si256(b16, 1));
  interleave16(out, r, g, b);
}

}  // namespace

AVX2 void jpeg_idct_block_avx2(const std::int32_t* d, std::uint8_t* out, std::size_t stride) {
  // The lambda is a function of its own and needs the attribute itself. The aligned load faults if
  // d is not on a 32-byte boundary.
  auto row = [d](int i)
                 AVX2 { return _mm256_load_si256(reinterpret_cast<const __m256i*>(d + 8 * i)); };
  __m256i x0 = row(0), x1 = row(1), x2 = row(2), x3 = row(3);
  __m256i x4 = row(4), x5 = row(5), x6 = row(6), x7 = row(7);
  // Columns come before rows, and since every product is truncated, swapping the passes could
  // change low bits.
  pass8(x0, x1, x2, x3, x4, x5, x6, x7);  // columns: xi is row i
  transpose8(x0, x1, x2, x3, x4, x5, x6, x7);
  pass8(x0, x1, x2, x3, x4, x5, x6, x7);  // rows: xi is column i
  transpose8(x0, x1, x2, x3, x4, x5, x6, x7);
  store4(out, stride, x0, x1, x2, x3);
  store4(out + 4 * stride, stride, x4, x5, x6, x7);
}

AVX2 void jpeg_ycc_row_avx2(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* cb,
                            const std::uint8_t* cr, bool half, std::int32_t count) {
  // Pixels beyond the last full group of 16 are left unwritten: convert_row passes width & ~15, so
  // a width of 37 gives 32 here and leaves 5 to its later loops.
  for (std::int32_t x = 0; x + 16 <= count; x += 16, out += 48) {
    const __m256i yv =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
    __m128i cb8, cr8;
    if (half) {
      // Loads just the 8 chroma bytes that serve these 16 pixels; unpacking a vector with itself
      // doubles them to c0 c0 c1 c1 and so on.
      const __m128i c1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2));
      const __m128i c2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2));
      cb8 = _mm_unpacklo_epi8(c1, c1);
      cr8 = _mm_unpacklo_epi8(c2, c2);
    } else {
      cb8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
      cr8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
    }
    ycc16(out, yv, _mm256_cvtepu8_epi16(cb8), _mm256_cvtepu8_epi16(cr8));
  }
}

AVX2 void jpeg_gray_row_avx2(std::uint8_t* out, const std::uint8_t* y, std::int32_t count) {
  for (std::int32_t x = 0; x + 16 <= count; x += 16, out += 48) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    // The same vector in all three channels makes R = G = B.
    interleave16(out, v, v, v);
  }
}

#else

// False must keep callers off the empty bodies below: convert_row, told to use AVX2, would still
// step past width & ~15 pixels that nothing had written.
bool jpeg_avx2_usable() {
  return false;
}
void jpeg_idct_block_avx2(const std::int32_t*, std::uint8_t*, std::size_t) {}
void jpeg_ycc_row_avx2(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                       bool, std::int32_t) {}
void jpeg_gray_row_avx2(std::uint8_t*, const std::uint8_t*, std::int32_t) {}

#endif
