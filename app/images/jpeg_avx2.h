// AVX2 kernels of the JPEG decoder, chosen at run time by CPU. They give
// the same bytes as the scalar and SSE2 code (32-bit wrapping products,
// arithmetic shifts, saturating packs). Built where engine/cpu_features.h
// allows 32-byte kernels (x86 GCC and clang outside Windows); elsewhere
// jpeg_avx2_usable() is false.
#pragma once

#include <cstddef>
#include <cstdint>

// True when this build has the kernels and cpu_has(cpu_feature::avx2) (read
// once per picture: tests mask AVX2 with cpu_mask to run the SSE2 and scalar
// paths on the same machine).
bool jpeg_avx2_usable();

// Inverse transform of a dequantised block (natural order, 64 values at a
// 32-byte boundary), samples (d >> 12) + 128 limited to 0..255 into out,
// rows `stride` bytes apart.
void jpeg_idct_block_avx2(const std::int32_t* d, std::uint8_t* out, std::size_t stride);

// R, G, B bytes of `count` pixels (a multiple of 16) from Y and from Cb, Cr
// at full resolution (half false) or at half width (half true, each chroma
// sample serving two pixels). Writes 3 * count bytes and no more.
void jpeg_ycc_row_avx2(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* cb,
                       const std::uint8_t* cr, bool half, std::int32_t count);

// Each of `count` gray samples (a multiple of 16) three times: 3 * count bytes.
void jpeg_gray_row_avx2(std::uint8_t* out, const std::uint8_t* y, std::int32_t count);
