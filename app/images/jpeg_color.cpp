// Colour stage of the JPEG decoder: fixed-point YCbCr to R, G, B.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/images/jpeg.h"
#include "app/images/jpeg_avx2.h"
#include "app/images/jpeg_stages.h"

namespace {

struct ycc_tables_s {
  std::int32_t r_cr[256], g_cb[256], g_cr[256], b_cb[256];
};
constexpr ycc_tables_s make_ycc_tables() {
  ycc_tables_s t{};
  for (int i = 0; i < 256; i++) {
    const int d = i - 128;
    t.r_cr[i] = (717 * d) >> 9;
    t.g_cb[i] = (11 * d) >> 5;
    t.g_cr[i] = (365 * d) >> 9;
    t.b_cb[i] = (907 * d) >> 9;
  }
  return t;
}
constexpr ycc_tables_s ycc_tables = make_ycc_tables();

// Limits -256..511 to 0..255 by look-up (index v + 256).
struct limit_table_s {
  std::uint8_t v[768];
};
constexpr limit_table_s make_limit_table() {
  limit_table_s t{};
  for (int i = 0; i < 768; i++)
    t.v[i] = static_cast<std::uint8_t>(i < 256 ? 0 : (i > 511 ? 255 : i - 256));
  return t;
}
constexpr limit_table_s limit_table = make_limit_table();

inline std::uint8_t limit(std::int32_t v) {
  return limit_table.v[v + 256];
}

inline void ycc_pixel(std::uint8_t* o, std::int32_t y, std::int32_t cb, std::int32_t cr) {
  o[0] = limit(y + ycc_tables.r_cr[cr]);
  o[1] = limit(y - ycc_tables.g_cb[cb] - ycc_tables.g_cr[cr]);
  o[2] = limit(y + ycc_tables.b_cb[cb]);
}

#if defined(__SSE2__)
// Eight pixels: Y, Cb, Cr as 16-bit lanes; R, G, B bytes into r, g, b.
// The products of the conversion are formed with exact 16-bit high-half
// multiplies: (k * c) >> 9 == ((4 * c) * (32 * k)) >> 16.
inline void ycc8(__m128i y, __m128i cb, __m128i cr, __m128i* r, __m128i* g, __m128i* b) {
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i cb4 = _mm_slli_epi16(_mm_sub_epi16(cb, bias), 2);
  const __m128i cr4 = _mm_slli_epi16(_mm_sub_epi16(cr, bias), 2);
  const __m128i cbd = _mm_sub_epi16(cb, bias);
  const __m128i dr = _mm_mulhi_epi16(cr4, _mm_set1_epi16(717 * 32));
  const __m128i dgb = _mm_srai_epi16(_mm_mullo_epi16(cbd, _mm_set1_epi16(11)), 5);
  const __m128i dgr = _mm_mulhi_epi16(cr4, _mm_set1_epi16(365 * 32));
  const __m128i db = _mm_mulhi_epi16(cb4, _mm_set1_epi16(907 * 32));
  *r = _mm_add_epi16(y, dr);
  *g = _mm_sub_epi16(_mm_sub_epi16(y, dgb), dgr);
  *b = _mm_add_epi16(y, db);
}

// Sixteen output pixels from 16 Y samples and 16 (fh 1) or 8 (fh 2)
// chroma samples of each kind.
inline void ycc16(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* cb,
                  const std::uint8_t* cr, bool half) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  __m128i cb_lo, cb_hi, cr_lo, cr_hi;
  if (half) {
    const __m128i cb8 =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)), zero);
    const __m128i cr8 =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)), zero);
    cb_lo = _mm_unpacklo_epi16(cb8, cb8), cb_hi = _mm_unpackhi_epi16(cb8, cb8);
    cr_lo = _mm_unpacklo_epi16(cr8, cr8), cr_hi = _mm_unpackhi_epi16(cr8, cr8);
  } else {
    const __m128i cbv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
    const __m128i crv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
    cb_lo = _mm_unpacklo_epi8(cbv, zero), cb_hi = _mm_unpackhi_epi8(cbv, zero);
    cr_lo = _mm_unpacklo_epi8(crv, zero), cr_hi = _mm_unpackhi_epi8(crv, zero);
  }
  __m128i r0, g0, b0, r1, g1, b1;
  ycc8(_mm_unpacklo_epi8(yv, zero), cb_lo, cr_lo, &r0, &g0, &b0);
  ycc8(_mm_unpackhi_epi8(yv, zero), cb_hi, cr_hi, &r1, &g1, &b1);
  // Pack to R G B 0 words, squeeze each pair of pixels into 6 bytes and
  // store 8 bytes at a time; the 2 bytes past each pair are overwritten by
  // the next store (the caller leaves room after the last one).
  const __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1),
                b = _mm_packus_epi16(b0, b1);
  const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
  const __m128i b0_lo = _mm_unpacklo_epi8(b, zero), b0_hi = _mm_unpackhi_epi8(b, zero);
  const __m128i px[4] = {_mm_unpacklo_epi16(rg_lo, b0_lo), _mm_unpackhi_epi16(rg_lo, b0_lo),
                         _mm_unpacklo_epi16(rg_hi, b0_hi), _mm_unpackhi_epi16(rg_hi, b0_hi)};
  const __m128i lo24 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
  const __m128i hi24 =
      _mm_set_epi32(0xFFFF, static_cast<int>(0xFF000000u), 0xFFFF, static_cast<int>(0xFF000000u));
  for (int i = 0; i < 4; i++) {
    const __m128i packed =
        _mm_or_si128(_mm_and_si128(px[i], lo24), _mm_and_si128(_mm_srli_epi64(px[i], 8), hi24));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * i), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * i + 6), _mm_srli_si128(packed, 8));
  }
}
#endif

// Output row y from the component rows of the current MCU row: Y at full
// resolution, Cb and Cr repeated fh times across.
}  // namespace

void jpeg_stage::convert_row(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* cb,
                             const std::uint8_t* cr, int fh1, int fh2, std::int32_t width,
                             bool avx2) {
  std::int32_t x = 0;
  if (avx2 && ((fh1 == 2 && fh2 == 2) || (fh1 == 1 && fh2 == 1))) {
    x = width & ~15;
    jpeg_ycc_row_avx2(out, y, cb, cr, fh1 == 2, x);
    out += 3 * static_cast<std::size_t>(x);
  }
#if defined(__SSE2__)
  if ((fh1 == 2 && fh2 == 2) || (fh1 == 1 && fh2 == 1)) {
    const bool half = fh1 == 2;
    // At least one pixel must follow each group of 16 (room for the spill).
    for (; x + 17 <= width; x += 16, out += 48)
      ycc16(out, y + x, cb + (half ? x / 2 : x), cr + (half ? x / 2 : x), half);
  }
#endif
  if (fh1 == 2 && fh2 == 2) {
    for (; x + 1 < width; x += 2, out += 6) {
      const std::int32_t c_b = cb[x >> 1], c_r = cr[x >> 1];
      const std::int32_t dr = ycc_tables.r_cr[c_r];
      const std::int32_t dg = ycc_tables.g_cb[c_b] + ycc_tables.g_cr[c_r];
      const std::int32_t db = ycc_tables.b_cb[c_b];
      out[0] = limit(y[x] + dr);
      out[1] = limit(y[x] - dg);
      out[2] = limit(y[x] + db);
      out[3] = limit(y[x + 1] + dr);
      out[4] = limit(y[x + 1] - dg);
      out[5] = limit(y[x + 1] + db);
    }
    if (x < width) ycc_pixel(out, y[x], cb[x >> 1], cr[x >> 1]);
  } else if (fh1 == 1 && fh2 == 1) {
    for (; x < width; x++, out += 3) ycc_pixel(out, y[x], cb[x], cr[x]);
  } else {
    for (; x < width; x++, out += 3) ycc_pixel(out, y[x], cb[x / fh1], cr[x / fh2]);
  }
}

void jpeg_ycbcr2rgb() {
  std::uint8_t* p = jpeg_file.pixels;
  if (!p || jpeg_file.width <= 0 || jpeg_file.height <= 0) return;
  const std::size_t count =
      static_cast<std::size_t>(jpeg_file.width) * static_cast<std::size_t>(jpeg_file.height);
  for (std::size_t i = 0; i < count; i++, p += 3) {
    const std::int32_t y = p[0];
    const std::int32_t cb = p[1];
    const std::int32_t cr = p[2];
    p[0] = limit(y + ycc_tables.r_cr[cr]);
    p[1] = limit(y - ycc_tables.g_cb[cb] - ycc_tables.g_cr[cr]);
    p[2] = limit(y + ycc_tables.b_cb[cb]);
  }
}
