// Stages of the JPEG decoder shared by its source files (jpeg.cpp: the scan
// and the loader; jpeg_markers.cpp: the marker reader; jpeg_entropy.cpp: the
// byte and bit reader, Huffman and block decoding; jpeg_idct.cpp: the
// transform; jpeg_color.cpp: the colour conversion; jpeg_avx2.cpp: AVX2
// kernels).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/images/jpeg.h"
#include "engine/wrapping.h"

namespace jpeg_stage {

// Crafted coefficients can overflow: the decoder's numbers are defined
// modulo 2^32 and computed with engine/wrapping.h.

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

// Zig-zag index -> natural position (inverse of jpeg_zigzag).
constexpr std::array<std::uint8_t, 64> make_natural() {
  std::array<std::uint8_t, 64> n{};
  for (int i = 0; i < 64; i++) n[jpeg_zigzag[i]] = static_cast<std::uint8_t>(i);
  return n;
}
inline constexpr std::array<std::uint8_t, 64> jpeg_natural = make_natural();
// The same for indexes up to 79 (a zero run of 15 after index 63), every
// index past 63 taken as 63.
constexpr std::array<std::uint8_t, 80> make_natural_run() {
  std::array<std::uint8_t, 80> n{};
  for (int i = 0; i < 80; i++) n[i] = jpeg_natural[i < 63 ? i : 63];
  return n;
}
inline constexpr std::array<std::uint8_t, 80> jpeg_natural_run = make_natural_run();

// Buffered input: the file is read in large pieces; past its end the reader
// gives zero bytes, so no loop can wait for bytes that never come.
struct jpeg_input_s {
  std::uint8_t buf[1 << 16];
  std::size_t pos;
  std::size_t len;
  bool eof;
  std::FILE* owner;  // the file the buffered bytes came from
};
extern jpeg_input_s jpeg_input;

// Starts the buffer afresh when jpeg_file.file is not the file it was
// filled from (the steps may be driven on a file opened by the caller).
inline void sync_input() {
  if (jpeg_input.owner == jpeg_file.file) return;
  jpeg_input.owner = jpeg_file.file;
  jpeg_input.pos = jpeg_input.len = 0;
  jpeg_input.eof = false;
}

void reset_input();
void skip_bytes(std::int32_t n);

// Fast Huffman look-up: for every 10-bit prefix, (length << 8) | symbol when
// the canonical scan finds a code within those bits, otherwise 0 (slow path).
constexpr int FAST_BITS = 10;
struct jpeg_fast_table_s {
  std::uint16_t entry[1 << FAST_BITS];
  std::int32_t symbols;  // number of symbols in the table
  // Per code length: the first code (modulo 2^16, as the codes are stored),
  // the index of its symbol and the number of codes. The codes of one
  // length are consecutive, so the scan's match at that length is the
  // symbol first + (code - start) when that is below count.
  std::uint16_t start[17];
  std::uint16_t first[17];
  std::uint16_t count[17];
};
extern jpeg_fast_table_s jpeg_fast_dc[4];
extern jpeg_fast_table_s jpeg_fast_ac[4];

// Code and value together: for every 10-bit prefix that holds a whole
// code, the bits the code and its value take (total), the run of zeros
// before the value and the mask of its size (2^size - 1), so that the value
// bits are (buffer >> (64 - total)) & mask. run JPEG_EOB marks the end of
// block (total is then the code's length), run JPEG_SLOW a prefix without a
// whole code ("decode step by step").
constexpr std::uint8_t JPEG_EOB = 16;
constexpr std::uint8_t JPEG_SLOW = 32;
struct jpeg_value_entry_s {
  std::uint8_t total;
  std::uint8_t run;
  std::uint16_t mask;
};
static_assert(sizeof(jpeg_value_entry_s) == 4);
struct jpeg_value_table_s {
  jpeg_value_entry_s entry[1 << FAST_BITS];
};
extern jpeg_value_table_s jpeg_value_dc[4];
extern jpeg_value_table_s jpeg_value_ac[4];

void build_fast_table(const jpeg_huffman_table_t& t, std::int32_t symbols, bool ac,
                      jpeg_fast_table_s* f, jpeg_value_table_s* vt);

// Number of symbols of a table as the scan sees them (the arrays hold 256).
std::int32_t table_symbols(const jpeg_huffman_table_t& t);

// Entropy-coded data: a 64-bit buffer of whole data bytes (stuffing and
// markers already resolved), the next bit in the most significant position.
// Restart markers reset the DC predictors when the first bit of the byte
// that follows them is taken; their bit positions wait in a small queue.
struct jpeg_bits_s {
  std::uint64_t buf;
  std::int32_t cnt;   // valid bits in buf
  std::uint64_t fed;  // data bytes put into buf so far
  std::uint64_t resets[32];
  std::uint32_t rhead, rtail;
  bool reset_due;
  // Set once a data byte needed bytes beyond the end of the file; end_bits
  // is the bit position where the file's own data ends.
  bool eof_seen;
  std::uint64_t end_bits;
};
extern jpeg_bits_s jpeg_bits;

inline std::uint64_t bits_consumed() {
  return jpeg_bits.fed * 8 - static_cast<std::uint64_t>(jpeg_bits.cnt);
}

inline void bits_skip(int n) {
  jpeg_bits.buf <<= n;
  jpeg_bits.cnt -= n;
}

// Dequantisation folded with the AAN scale factors, by zig-zag index:
// Q[z] * aanscale[c] * aanscale[r] modulo 2^32. Indexes 64 to 79 repeat 63,
// as jpeg_natural_run does: a run that would carry the index past 63 stops
// there, and the decoder needs no test for it.
constexpr int JPEG_RUN_END = 80;
extern std::uint32_t jpeg_qmul[4][JPEG_RUN_END];

// Set for each scan from the CPU: the AVX2 kernels replace the SSE2 ones.
extern bool jpeg_use_avx2;

// Decodes one block of component c (Huffman, dequantisation, transform) and
// writes its 8 x 8 samples to out, rows `stride` bytes apart.
void decode_block(int c, std::uint8_t* out, std::size_t stride);

// One MCU row of an interleaved scan into component rows: component c's
// blocks of MCU m go to base[c] + m * 8 * bh[c] (bv[c] block rows of bh[c]
// blocks, rows pw[c] bytes apart).
struct jpeg_mcu_row_s {
  int n;
  std::int32_t bh[3];
  std::int32_t bv[3];
  std::uint8_t* base[3];
  std::size_t pw[3];
  std::size_t mcus;
  std::uint32_t restart_interval;
};
// Decodes the row's MCUs in order; before each one, the restart rule (with
// *restart_left MCUs still to go in the current interval, kept across rows)
// and the end of the file: returns the index of the first MCU not decoded
// because the file's data ended before it (row.mcus when all were).
std::size_t decode_mcu_row(const jpeg_mcu_row_s& row, std::uint32_t* restart_left);

}  // namespace jpeg_stage
