// Baseline sequential JPEG decoder (Huffman, 8-bit samples, 1 or 3
// components in one scan that holds them all, any restart interval). Integer only; its numbers are
// fixed: AAN inverse DCT with 9-bit constants, nearest-neighbour chroma, fixed-point YCbCr.
// Process-wide state: one picture at a time, not re-entrant.
#pragma once

#include <cstdint>
#include <cstdio>

#include "app/images/image.h"

struct jpeg_huffman_table_t {
  std::uint8_t counts[16];    // codes of length 1..16
  std::uint8_t values[256];   // symbols in order of increasing code length
  std::uint8_t lengths[256];  // code length of each symbol
  std::uint16_t codes[256];   // canonical code of each symbol
};

struct jpeg_component_t {
  std::int32_t id;
  std::int32_t h;   // horizontal sampling factor
  std::int32_t v;   // vertical sampling factor
  std::int32_t tq;  // quantisation table number
  std::int32_t td;  // DC table number
  std::int32_t ta;  // AC table number
};

struct jpeg_file_s {
  std::FILE* file;
  std::int32_t width;
  std::int32_t height;
  std::uint8_t* pixels;  // width * height * 3 bytes
  std::int32_t precision;
  std::int32_t components_num;
  std::int32_t restart_interval;
  jpeg_component_t components[3];
  jpeg_huffman_table_t ac_tables[4];
  jpeg_huffman_table_t dc_tables[4];
  std::int32_t qtables[4][64];  // zig-zag order, as stored in the file
  std::int32_t ss, se, ah, al;
  std::int32_t dc_pred[3];
  std::int32_t bit_pos;
  std::uint8_t current_byte;
};

extern jpeg_file_s jpeg_file;
// Natural position (row * 8 + column) -> zig-zag index.
inline constexpr std::uint8_t jpeg_zigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};
extern const std::int32_t aanscale[8];

// Decodes the file into an image: format 1 grayscale (1 byte a pixel),
// format 2 B, G, R plus one byte, anything else R, G, B. Null only when the
// file cannot be opened (or the record cannot be allocated); damaged or
// unsupported files give a 0 x 0 image or a partly decoded one.
image* load_jpeg(const char* path, std::int32_t format);

// The decoder's steps, on the process-wide state; they may also be driven
// one by one on a file put into jpeg_file.file.
std::int32_t jpeg_readmarkers();
// Decodes the scan into jpeg_file.pixels (width * height * 3 bytes) as
// Y, Cb, Cr samples (gray files: one byte a pixel); jpeg_ycbcr2rgb converts.
void jpeg_decompress();
void jpeg_idct(std::int32_t* values);
void jpeg_ycbcr2rgb();
// Past the end of the file the reader gives zero bytes.
std::int32_t jpeg_read_byte();
std::int32_t jpeg_read_word();
std::int32_t jpeg_bit2int(std::int32_t size, std::uint32_t bits);
// Bit-level steps of the entropy decoder on bit_pos and current_byte (the
// decoder itself runs them inline, several bits at a time).
std::int32_t jpeg_read_bit();
std::uint32_t jpeg_read_bits(std::int32_t count);
std::int32_t jpeg_huffmancode(const jpeg_huffman_table_t* table);

// Largest picture the decoder accepts, in pixels. A frame header above it,
// or one promising more pixels than the file could code (every 8x8 block
// needs at least two bits), counts as absent.
constexpr std::uint64_t JPEG_MAX_PIXELS = 1ull << 28;
constexpr std::uint64_t JPEG_MAX_PIXELS_PER_FILE_BYTE = 256;
