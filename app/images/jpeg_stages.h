// Stages of the JPEG decoder shared by its source files (jpeg.cpp: markers,
// entropy decoding and the scan; jpeg_idct.cpp: the transform;
// jpeg_color.cpp: the colour conversion; jpeg_avx2.cpp: AVX2 kernels).
#pragma once

#include <cstddef>
#include <cstdint>

namespace jpeg_stage {

// Signed 32-bit arithmetic that wraps like the hardware does: crafted
// coefficients can overflow, and the decoder's numbers are defined modulo 2^32.
inline std::int32_t wadd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wsub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t wmul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Transforms a dequantised block (natural order, 64 values at a 32-byte
// boundary; the scalar path changes them) and writes its 8 x 8 samples to
// out, rows `stride` bytes apart. col_mask: bit c set when column c has a
// non-zero value in rows 1..7; row0_any: row 0 has one beyond the DC.
void write_block(std::int32_t* d, std::uint32_t col_mask, bool row0_any, std::uint8_t* out,
                 std::size_t stride, bool avx2);

// Output row of `width` R, G, B pixels from the component rows: Y at full
// resolution, Cb and Cr repeated fh1 and fh2 times across.
void convert_row(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* cb,
                 const std::uint8_t* cr, int fh1, int fh2, std::int32_t width, bool avx2);

}  // namespace jpeg_stage
