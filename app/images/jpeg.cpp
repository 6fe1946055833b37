#include "app/images/jpeg.h"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/images/jpeg_avx2.h"
#include "app/images/jpeg_stages.h"
#include "engine/memory.h"

jpeg_file_s jpeg_file;

const std::uint8_t jpeg_zigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

const std::int32_t aanscale[8] = {512, 710, 668, 602, 512, 402, 277, 141};

namespace {

using jpeg_stage::wadd;

// Zig-zag index -> natural position (inverse of jpeg_zigzag).
constexpr std::array<std::uint8_t, 64> make_natural() {
  std::array<std::uint8_t, 64> n{};
  constexpr std::uint8_t zz[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                   3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                   10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                   21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};
  for (int i = 0; i < 64; i++) n[zz[i]] = static_cast<std::uint8_t>(i);
  return n;
}
constexpr std::array<std::uint8_t, 64> jpeg_natural = make_natural();

// Buffered input: the file is read in large pieces; past its end the reader
// gives zero bytes, so no loop can wait for bytes that never come.
struct jpeg_input_s {
  std::uint8_t buf[1 << 16];
  std::size_t pos;
  std::size_t len;
  bool eof;
  std::FILE* owner;  // the file the buffered bytes came from
};
jpeg_input_s jpeg_input;

// Starts the buffer afresh when jpeg_file.file is not the file it was
// filled from (the steps may be driven on a file opened by the caller).
inline void sync_input() {
  if (jpeg_input.owner == jpeg_file.file) return;
  jpeg_input.owner = jpeg_file.file;
  jpeg_input.pos = jpeg_input.len = 0;
  jpeg_input.eof = false;
}

void reset_input() {
  jpeg_input.owner = nullptr;
  jpeg_input.pos = jpeg_input.len = 0;
  jpeg_input.eof = false;
}

inline bool input_refill() {
  if (jpeg_input.eof || !jpeg_file.file) return false;
  jpeg_input.len = std::fread(jpeg_input.buf, 1, sizeof jpeg_input.buf, jpeg_file.file);
  jpeg_input.pos = 0;
  if (jpeg_input.len == 0) {
    jpeg_input.eof = true;
    return false;
  }
  return true;
}

inline std::uint8_t next_raw_byte() {
  if (jpeg_input.pos == jpeg_input.len && !input_refill()) return 0;
  return jpeg_input.buf[jpeg_input.pos++];
}

void skip_bytes(std::int32_t n) {
  while (n > 0) {
    if (jpeg_input.pos == jpeg_input.len && !input_refill()) return;
    const std::size_t avail = jpeg_input.len - jpeg_input.pos;
    const std::size_t step =
        avail < static_cast<std::size_t>(n) ? avail : static_cast<std::size_t>(n);
    jpeg_input.pos += step;
    n -= static_cast<std::int32_t>(step);
  }
}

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
jpeg_fast_table_s jpeg_fast_dc[4];
jpeg_fast_table_s jpeg_fast_ac[4];

// Symbol and value together: for every 10-bit prefix that holds a code and
// all the bits of its value, the value (the DC difference or the AC
// coefficient), the run of zeros and the bits used; bits 0 means "decode
// step by step". run JPEG_EOB marks the end of block.
constexpr std::uint8_t JPEG_EOB = 0xFF;
struct jpeg_value_entry_s {
  std::int16_t value;
  std::uint8_t run;
  std::uint8_t bits;
};
struct jpeg_value_table_s {
  jpeg_value_entry_s entry[1 << FAST_BITS];
};
jpeg_value_table_s jpeg_value_dc[4];
jpeg_value_table_s jpeg_value_ac[4];

inline std::int32_t extend(std::int32_t size, std::uint32_t v) {
  if (size == 0) return 0;
  if (v & (1u << (size - 1))) return static_cast<std::int32_t>(v);
  return static_cast<std::int32_t>(v) - ((1 << size) - 1);
}

void build_fast_table(const jpeg_huffman_table_t& t, std::int32_t symbols, bool ac,
                      jpeg_fast_table_s* f, jpeg_value_table_s* vt) {
  f->symbols = symbols;
  {
    std::uint32_t code = 0;
    std::uint16_t idx = 0;
    for (int len = 1; len <= 16; len++) {
      f->start[len] = static_cast<std::uint16_t>(code);
      f->first[len] = idx;
      f->count[len] = t.counts[len - 1];
      code = (code + t.counts[len - 1]) << 1;
      idx = static_cast<std::uint16_t>(idx + t.counts[len - 1]);
    }
  }
  // The scan takes, for given bits, the first symbol in table order whose
  // code equals the bits of its length; filling prefixes in that order and
  // never overwriting gives the same answer for every prefix.
  std::memset(f->entry, 0, sizeof f->entry);
  for (std::int32_t i = 0; i < symbols; i++) {
    const int len = t.lengths[i];
    if (len > FAST_BITS) break;
    const std::uint32_t code = t.codes[i];
    if (code >= (1u << len)) continue;  // can never equal len bits
    const std::uint32_t lo = code << (FAST_BITS - len);
    const std::uint32_t hi = (code + 1) << (FAST_BITS - len);
    for (std::uint32_t p = lo; p < hi; p++) {
      if (f->entry[p] == 0) f->entry[p] = static_cast<std::uint16_t>((len << 8) | t.values[i]);
    }
  }
  for (std::uint32_t p = 0; p < (1u << FAST_BITS); p++) {
    const int len = f->entry[p] >> 8;
    const auto sym = static_cast<std::uint8_t>(f->entry[p]);
    jpeg_value_entry_s e{0, 0, 0};
    const int size = sym & 15;
    if (len && ac && sym == 0) {
      e = {0, JPEG_EOB, static_cast<std::uint8_t>(len)};
    } else if (len && len + size <= FAST_BITS) {
      const std::uint32_t bits = (p >> (FAST_BITS - len - size)) & ((1u << size) - 1);
      e = {static_cast<std::int16_t>(extend(size, bits)),
           static_cast<std::uint8_t>(ac ? sym >> 4 : 0), static_cast<std::uint8_t>(len + size)};
    }
    vt->entry[p] = e;
  }
}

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
jpeg_bits_s jpeg_bits;

inline std::uint64_t bits_consumed() {
  return jpeg_bits.fed * 8 - static_cast<std::uint64_t>(jpeg_bits.cnt);
}

// Moves every queued restart whose byte has been started into reset_due.
inline void collect_resets() {
  const std::uint64_t done = bits_consumed();
  while (jpeg_bits.rhead != jpeg_bits.rtail && jpeg_bits.resets[jpeg_bits.rhead & 31] < done) {
    jpeg_bits.rhead++;
    jpeg_bits.reset_due = true;
  }
}

// Queues a restart at the next data byte. Markers in a row share the one
// position, so the queue never holds more entries than the buffer has bytes.
inline void queue_reset() {
  collect_resets();
  const std::uint64_t at = jpeg_bits.fed * 8;
  if (jpeg_bits.rhead != jpeg_bits.rtail && jpeg_bits.resets[(jpeg_bits.rtail - 1) & 31] == at)
    return;
  jpeg_bits.resets[jpeg_bits.rtail & 31] = at;
  jpeg_bits.rtail++;
}

// One data byte of the entropy-coded segment. A marker is dropped and the
// data go on after it, with the same rules for the bytes that follow (a
// restart interval may begin with a stuffed 0xFF).
inline std::uint8_t fetch_data_byte() {
  for (;;) {
    const std::uint8_t b = next_raw_byte();
    if (b != 0xFF) return b;
    std::uint8_t m;
    do {
      m = next_raw_byte();
    } while (m == 0xFF);
    if (m == 0) return 0xFF;  // stuffed zero
    if (m >= 0xD0 && m <= 0xD7) queue_reset();
  }
}

// Eight bytes without 0xFF go into the buffer (buf, cnt) at once; false
// when the input does not allow it.
inline bool fill_fast(std::uint64_t& buf, std::int32_t& cnt) {
  if (jpeg_input.pos + 8 > jpeg_input.len) return false;
  std::uint64_t raw;
  std::memcpy(&raw, jpeg_input.buf + jpeg_input.pos, 8);
  const std::uint64_t inv = ~raw;
  if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0) return false;
  const int nb = (63 - cnt) >> 3;
#if defined(__GNUC__)
  const std::uint64_t be = __builtin_bswap64(raw);
#else
  std::uint64_t be = 0;
  for (int i = 0; i < 8; i++) be = (be << 8) | ((raw >> (8 * i)) & 0xFF);
#endif
  buf |= (be >> cnt) & (~0ull << (64 - cnt - 8 * nb));
  cnt += 8 * nb;
  jpeg_bits.fed += static_cast<std::uint64_t>(nb);
  jpeg_input.pos += static_cast<std::size_t>(nb);
  return true;
}

inline void bits_fill() {
  if (fill_fast(jpeg_bits.buf, jpeg_bits.cnt)) return;
  while (jpeg_bits.cnt <= 56) {
    std::uint8_t b;
    if (jpeg_input.pos < jpeg_input.len && jpeg_input.buf[jpeg_input.pos] != 0xFF) {
      b = jpeg_input.buf[jpeg_input.pos++];
    } else {
      b = fetch_data_byte();
      if (jpeg_input.eof && !jpeg_bits.eof_seen) {
        jpeg_bits.eof_seen = true;
        jpeg_bits.end_bits = jpeg_bits.fed * 8;
      }
    }
    jpeg_bits.buf |= static_cast<std::uint64_t>(b) << (56 - jpeg_bits.cnt);
    jpeg_bits.cnt += 8;
    jpeg_bits.fed++;
  }
}

inline void bits_skip(int n) {
  jpeg_bits.buf <<= n;
  jpeg_bits.cnt -= n;
}

inline std::uint32_t bits_get(int n) {
  if (n == 0) return 0;
  const auto v = static_cast<std::uint32_t>(jpeg_bits.buf >> (64 - n));
  bits_skip(n);
  return v;
}

// Caller guarantees at least 32 buffered bits.
inline std::uint8_t huffman_decode(const jpeg_huffman_table_t& t, const jpeg_fast_table_s& f) {
  const std::uint16_t e = f.entry[jpeg_bits.buf >> (64 - FAST_BITS)];
  if (e) {
    bits_skip(e >> 8);
    return static_cast<std::uint8_t>(e);
  }
  // No code within the first FAST_BITS bits: try the longer lengths.
  const auto bits16 = static_cast<std::uint32_t>(jpeg_bits.buf >> 48);
  for (int len = FAST_BITS + 1; len <= 16; len++) {
    const auto i = static_cast<std::uint16_t>((bits16 >> (16 - len)) - f.start[len]);
    if (i < f.count[len]) {
      bits_skip(len);
      return t.values[f.first[len] + i];
    }
  }
  // Not found within 16 bits: the low eight bits read are the symbol.
  bits_skip(16);
  return static_cast<std::uint8_t>(bits16);
}

// Dequantisation folded with the AAN scale factors, by zig-zag index:
// Q[z] * aanscale[c] * aanscale[r] modulo 2^32.
std::uint32_t jpeg_qmul[4][64];

// bits_fill on a buffer held in locals.
inline void bits_fill_local(std::uint64_t& buf, std::int32_t& cnt) {
  if (fill_fast(buf, cnt)) return;
  jpeg_bits.buf = buf, jpeg_bits.cnt = cnt;
  bits_fill();
  buf = jpeg_bits.buf, cnt = jpeg_bits.cnt;
}

inline void clear_block(std::int32_t* d) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 4) _mm_store_si128(reinterpret_cast<__m128i*>(d + i), zero);
#else
  std::memset(d, 0, 64 * sizeof *d);
#endif
}

// Decodes one block of component c (Huffman, dequantisation, transform) and
// writes its 8 x 8 samples to out, rows `stride` bytes apart.
alignas(32) std::int32_t jpeg_block[64];

// Set for each scan from the CPU: the AVX2 kernels replace the SSE2 ones.
bool jpeg_use_avx2;

void decode_block(int c, std::uint8_t* out, std::size_t stride) {
  const jpeg_component_t& comp = jpeg_file.components[c];
  const jpeg_huffman_table_t& dct = jpeg_file.dc_tables[comp.td];
  const jpeg_huffman_table_t& act = jpeg_file.ac_tables[comp.ta];
  const jpeg_fast_table_s& fdc = jpeg_fast_dc[comp.td];
  const jpeg_fast_table_s& fac = jpeg_fast_ac[comp.ta];
  const jpeg_value_table_s& vdc = jpeg_value_dc[comp.td];
  const jpeg_value_table_s& vac = jpeg_value_ac[comp.ta];
  const std::uint32_t* qm = jpeg_qmul[comp.tq];
  std::int32_t* d = jpeg_block;

  // The block is decoded on a bit buffer in locals (registers); the shared
  // record is brought up to date around the slow paths.
  std::uint64_t buf = jpeg_bits.buf;
  std::int32_t cnt = jpeg_bits.cnt;
  if (cnt < 32) bits_fill_local(buf, cnt);
  std::int32_t diff;
  const jpeg_value_entry_s de = vdc.entry[buf >> (64 - FAST_BITS)];
  if (de.bits) {
    buf <<= de.bits;
    cnt -= de.bits;
    diff = de.value;
  } else {
    jpeg_bits.buf = buf, jpeg_bits.cnt = cnt;
    const std::int32_t size = huffman_decode(dct, fdc) & 15;
    diff = extend(size, bits_get(size));
    buf = jpeg_bits.buf, cnt = jpeg_bits.cnt;
  }
  if (jpeg_bits.rhead != jpeg_bits.rtail || jpeg_bits.reset_due) {
    jpeg_bits.buf = buf, jpeg_bits.cnt = cnt;
    collect_resets();
    if (jpeg_bits.reset_due) {
      jpeg_file.dc_pred[0] = jpeg_file.dc_pred[1] = jpeg_file.dc_pred[2] = 0;
      jpeg_bits.reset_due = false;
    }
  }
  const std::int32_t dc = wadd(jpeg_file.dc_pred[c], diff);
  jpeg_file.dc_pred[c] = dc;

  clear_block(d);
  d[0] = static_cast<std::int32_t>(qm[0] * static_cast<std::uint32_t>(dc)) >> 9;
  std::uint32_t col_mask = 0;
  std::uint32_t row0_any = 0;
  int k = 1;
  while (k <= 63) {
    if (cnt < 32) bits_fill_local(buf, cnt);
    const jpeg_value_entry_s e = vac.entry[buf >> (64 - FAST_BITS)];
    std::int32_t v;
    if (e.bits) {
      buf <<= e.bits;
      cnt -= e.bits;
      if (e.run == JPEG_EOB) break;
      k += e.run;
      v = e.value;
    } else {
      jpeg_bits.buf = buf, jpeg_bits.cnt = cnt;
      const std::uint8_t sym = huffman_decode(act, fac);
      const int size = sym & 15;
      v = extend(size, bits_get(size));
      buf = jpeg_bits.buf, cnt = jpeg_bits.cnt;
      if (sym == 0) break;
      k += sym >> 4;
    }
    if (k > 63) k = 63;
    if (v != 0) {
      const int n = jpeg_natural[k];
      d[n] = static_cast<std::int32_t>(qm[k] * static_cast<std::uint32_t>(v)) >> 9;
      if (n >= 8) {
        col_mask |= 1u << (n & 7);
      } else {
        row0_any |= 1;
      }
    }
    k++;
  }
  jpeg_bits.buf = buf, jpeg_bits.cnt = cnt;
  jpeg_stage::write_block(d, col_mask, row0_any != 0, out, stride, jpeg_use_avx2);
}

// Writes the 64 samples of a block at pixel (bx, by) with the replication
// factors fh, fv into byte c of each pixel (stride n bytes a pixel).
void put_block(const std::uint8_t* samples, std::int32_t bx, std::int32_t by, int fh, int fv, int c,
               int n) {
  const std::int32_t width = jpeg_file.width;
  const std::int32_t height = jpeg_file.height;
  if (fh == 0 || fv == 0) return;
  std::uint8_t* base = jpeg_file.pixels;
  for (int r = 0; r < 8; r++) {
    for (int dy = 0; dy < fv; dy++) {
      const std::int32_t y = by + r * fv + dy;
      if (y >= height) return;
      std::uint8_t* row =
          base + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width)) * n + c;
      const std::uint8_t* src = samples + r * 8;
      if (fh == 1) {
        std::int32_t lim = width - bx;
        if (lim > 8) lim = 8;
        std::uint8_t* p = row + static_cast<std::size_t>(bx) * n;
        for (std::int32_t s = 0; s < lim; s++) p[static_cast<std::size_t>(s) * n] = src[s];
      } else {
        for (int s = 0; s < 8; s++) {
          for (int dx = 0; dx < fh; dx++) {
            const std::int32_t x = bx + s * fh + dx;
            if (x >= width) goto next_row;
            row[static_cast<std::size_t>(x) * n] = src[s];
          }
        }
      }
    next_row:;
    }
  }
}

// Reads one table-class byte's table of a DHT payload; false stops the
// marker reader (bad table number or more than 256 symbols).
bool read_dht_table(std::int32_t* remaining) {
  const std::int32_t tc = jpeg_read_byte();
  const std::int32_t number = tc & 15;
  if (number > 3) return false;
  jpeg_huffman_table_t t;
  std::memset(&t, 0, sizeof t);
  std::int32_t total = 0;
  for (int i = 0; i < 16; i++) {
    t.counts[i] = static_cast<std::uint8_t>(jpeg_read_byte());
    total += t.counts[i];
  }
  if (total > 256) return false;
  for (std::int32_t i = 0; i < total; i++)
    t.values[i] = static_cast<std::uint8_t>(jpeg_read_byte());
  std::uint32_t code = 0;
  std::int32_t idx = 0;
  for (int len = 1; len <= 16; len++) {
    for (int i = 0; i < t.counts[len - 1]; i++) {
      t.lengths[idx] = static_cast<std::uint8_t>(len);
      t.codes[idx] = static_cast<std::uint16_t>(code);
      idx++;
      code++;
    }
    code <<= 1;
  }
  const bool ac = (tc & 0x10) != 0;
  (ac ? jpeg_file.ac_tables : jpeg_file.dc_tables)[number] = t;
  *remaining -= 17 + total;
  return true;
}

bool read_dqt_table(std::int32_t* remaining) {
  const std::int32_t pq = jpeg_read_byte();
  const std::int32_t number = pq & 15;
  if (number > 3) return false;
  std::int32_t* q = jpeg_file.qtables[number];
  if ((pq >> 4) == 0) {
    for (int i = 0; i < 64; i++) q[i] = jpeg_read_byte();
    *remaining -= 65;
  } else {
    for (int i = 0; i < 64; i++) q[i] = jpeg_read_word();
    *remaining -= 129;
  }
  return true;
}

std::uint64_t jpeg_file_bytes;

// Size of jpeg_file.file, without moving its read position; 0 when unknown.
std::uint64_t current_file_size() {
  std::FILE* f = jpeg_file.file;
  if (!f) return 0;
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// Number of symbols of a table as the scan sees them (the arrays hold 256).
std::int32_t table_symbols(const jpeg_huffman_table_t& t) {
  std::int32_t n = 0;
  for (int i = 0; i < 16; i++) n += t.counts[i];
  return n > 256 ? 256 : n;
}

// Frame header; false when it fails the length check or the bounds, and the
// frame then counts as absent.
bool read_sof0(std::int32_t length) {
  const std::int32_t precision = jpeg_read_byte();
  const std::int32_t height = jpeg_read_word();
  const std::int32_t width = jpeg_read_word();
  const std::int32_t n = jpeg_read_byte();
  if (length != 8 + 3 * n) return false;
  if (n != 1 && n != 3) return false;
  jpeg_component_t comps[3] = {};
  for (std::int32_t i = 0; i < n; i++) {
    comps[i].id = jpeg_read_byte();
    const std::int32_t hv = jpeg_read_byte();
    comps[i].h = hv >> 4;
    comps[i].v = hv & 15;
    comps[i].tq = jpeg_read_byte();
    if (comps[i].h == 0 || comps[i].v == 0 || comps[i].tq > 3) return false;
  }
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > JPEG_MAX_PIXELS || pixels > jpeg_file_bytes * JPEG_MAX_PIXELS_PER_FILE_BYTE)
    return false;
  jpeg_file.precision = precision;
  jpeg_file.height = height;
  jpeg_file.width = width;
  jpeg_file.components_num = n;
  for (std::int32_t i = 0; i < 3; i++) jpeg_file.components[i] = comps[i];
  return true;
}

bool read_sos() {
  const std::int32_t ns = jpeg_read_byte();
  bool in_scan[3] = {false, false, false};
  for (std::int32_t i = 0; i < ns; i++) {
    const std::int32_t id = jpeg_read_byte();
    const std::int32_t t = jpeg_read_byte();
    const std::int32_t td = t >> 4;
    const std::int32_t ta = t & 15;
    if (td > 3 || ta > 3) return false;
    for (std::int32_t c = 0; c < jpeg_file.components_num; c++) {
      if (jpeg_file.components[c].id == id) {
        jpeg_file.components[c].td = td;
        jpeg_file.components[c].ta = ta;
        in_scan[c] = true;
      }
    }
  }
  jpeg_file.ss = jpeg_read_byte();
  jpeg_file.se = jpeg_read_byte();
  const std::int32_t a = jpeg_read_byte();
  jpeg_file.ah = a >> 4;
  jpeg_file.al = a & 15;
  // Only one scan is decoded: a file whose first scan leaves components to
  // later scans is refused like a progressive one (no frame, 0 x 0).
  for (std::int32_t c = 0; c < jpeg_file.components_num; c++) {
    if (!in_scan[c]) {
      jpeg_file.width = jpeg_file.height = jpeg_file.components_num = 0;
      return false;
    }
  }
  return true;
}

// The file ended inside the entropy-coded data: the MCUs from (x0, y0) on
// are not decoded and get the neutral sample 128 in every component.
void fill_rest(std::int32_t x0, std::int32_t y0, std::int32_t mcu_h) {
  const std::size_t n = static_cast<std::size_t>(jpeg_file.components_num);
  const std::size_t w = static_cast<std::size_t>(jpeg_file.width);
  const std::size_t h = static_cast<std::size_t>(jpeg_file.height);
  std::size_t y = static_cast<std::size_t>(y0);
  for (; y < h && y < static_cast<std::size_t>(y0) + static_cast<std::size_t>(mcu_h); y++) {
    std::memset(jpeg_file.pixels + (y * w + static_cast<std::size_t>(x0)) * n, 128,
                (w - static_cast<std::size_t>(x0)) * n);
  }
  if (y < h) std::memset(jpeg_file.pixels + y * w * n, 128, (h - y) * w * n);
}

}  // namespace

std::int32_t jpeg_read_byte() {
  sync_input();
  jpeg_file.bit_pos = 0;
  return next_raw_byte();
}

std::int32_t jpeg_read_word() {
  sync_input();
  jpeg_file.bit_pos = 0;
  const std::int32_t hi = next_raw_byte();
  return (hi << 8) | next_raw_byte();
}

std::int32_t jpeg_bit2int(std::int32_t size, std::uint32_t bits) {
  return extend(size, bits);
}

// One bit at a time on bit_pos and current_byte, the same stream as
// jpeg_read_byte: stuffed zeros give 0xFF, markers are dropped (restart
// markers clear the DC predictors) and the data go on after a marker.
std::int32_t jpeg_read_bit() {
  jpeg_file_s& j = jpeg_file;
  sync_input();
  if (j.bit_pos == 0) {
    std::uint8_t b;
    for (;;) {
      b = next_raw_byte();
      if (b != 0xFF) break;
      std::uint8_t m;
      do {
        m = next_raw_byte();
      } while (m == 0xFF);
      if (m == 0) break;  // stuffed zero: the data byte 0xFF
      if (m >= 0xD0 && m <= 0xD7) j.dc_pred[0] = j.dc_pred[1] = j.dc_pred[2] = 0;
    }
    j.current_byte = b;
  }
  const std::int32_t bit = (j.current_byte >> (7 - j.bit_pos)) & 1;
  j.bit_pos = (j.bit_pos + 1) & 7;
  return bit;
}

std::uint32_t jpeg_read_bits(std::int32_t count) {
  std::uint32_t v = 0;
  for (std::int32_t i = 0; i < count; i++)
    v = (v << 1) | static_cast<std::uint32_t>(jpeg_read_bit());
  return v;
}

std::int32_t jpeg_huffmancode(const jpeg_huffman_table_t* table) {
  const std::int32_t symbols = table_symbols(*table);
  std::uint32_t code = 0;
  std::int32_t idx = 0;
  for (int len = 1; len <= 16; len++) {
    code = (code << 1) | static_cast<std::uint32_t>(jpeg_read_bit());
    while (idx < symbols && table->lengths[idx] <= len) {
      if (table->codes[idx] == code) return table->values[idx];
      idx++;
    }
  }
  return static_cast<std::int32_t>(code & 0xFF);
}

std::int32_t jpeg_readmarkers() {
  sync_input();
  jpeg_file_bytes = current_file_size();
  for (;;) {
    if (jpeg_read_byte() != 0xFF || jpeg_input.eof) return 0;
    const std::int32_t code = jpeg_read_byte();
    if (jpeg_input.eof) return 0;
    if (code == 0xD8) continue;  // SOI
    const std::int32_t length = jpeg_read_word();
    std::int32_t payload = length - 2;
    switch (code) {
      case 0xC0:
        if (!read_sof0(length)) {
          jpeg_file.width = jpeg_file.height = jpeg_file.components_num = 0;
          return 0;
        }
        break;
      case 0xC4:
        while (payload > 0) {
          if (!read_dht_table(&payload)) return 0;
          if (jpeg_input.eof) return 0;
        }
        break;
      case 0xDB:
        while (payload > 0) {
          if (!read_dqt_table(&payload)) return 0;
          if (jpeg_input.eof) return 0;
        }
        break;
      case 0xDD:
        jpeg_file.restart_interval = jpeg_read_word();
        break;
      case 0xDA:
        return read_sos() ? 1 : 0;
      case 0xC1:
      case 0xC2:
      case 0xC3:
      case 0xC5:
      case 0xC6:
      case 0xC7:
      case 0xC8:
      case 0xC9:
      case 0xCA:
      case 0xCB:
      case 0xCD:
      case 0xCE:
      case 0xCF:
      case 0xD9:
        return 0;
      default:
        // DAC, RSTn, DNL, APPn, COM and everything else: skipped.
        skip_bytes(payload);
        break;
    }
  }
}

namespace {

// Set when jpeg_decompress has already written R, G, B (the row pipeline).
bool jpeg_converted;

alignas(16) std::uint8_t jpeg_rows[1 << 20];

// Blocks of each component in one MCU: its sampling factors when the scan
// is interleaved; a scan of one component is not, and its MCU is a single
// block on the component's own block grid, whatever the factors say.
struct mcu_layout_s {
  std::int32_t bh[3];
  std::int32_t bv[3];
};

// Each restart interval starts on a byte boundary: the encoder pads the
// last byte before the marker, whose bits are dropped here. The marker
// itself clears the DC predictors in the bit reader.
struct restart_counter_s {
  std::uint32_t interval;
  std::uint32_t left;  // MCUs still to go in the current interval
  void next_mcu() {
    if (interval == 0) return;
    if (left == 0) {
      bits_skip(jpeg_bits.cnt & 7);
      left = interval;
    }
    left--;
  }
};

// Decoding through component rows: each MCU row is decoded into one buffer
// row set per component (stride 1 bytes, whole blocks), then turned into
// R, G, B rows. Used when every pixel gets exactly one sample of each
// component (the chroma factors divide component 0's and repeat a sample
// once or twice), which is every common file.
bool decompress_rows(const mcu_layout_s& lay, const int* fh, const int* fv) {
  jpeg_file_s& j = jpeg_file;
  const int n = j.components_num;
  const std::int32_t mcu_w = 8 * lay.bh[0];
  const std::int32_t mcu_h = 8 * lay.bv[0];
  const std::size_t mcus_x = static_cast<std::size_t>((j.width + mcu_w - 1) / mcu_w);
  std::size_t pw[3] = {0, 0, 0};
  std::size_t offset[3] = {0, 0, 0};
  std::size_t total = 0;
  for (int c = 0; c < n; c++) {
    pw[c] = mcus_x * 8 * static_cast<std::size_t>(lay.bh[c]);
    offset[c] = total;
    total += pw[c] * 8 * static_cast<std::size_t>(lay.bv[c]);
  }
  // The component rows live in a fixed scratch area (the decoder takes no
  // heap block besides its output); wider pictures go block by block.
  if (total > sizeof jpeg_rows) return false;
  std::uint8_t* rows = jpeg_rows;
  const std::size_t out_stride = static_cast<std::size_t>(j.width) * 3;
  restart_counter_s restart{static_cast<std::uint32_t>(j.restart_interval), 0};
  for (std::int32_t y0 = 0; y0 < j.height; y0 += mcu_h) {
    bool stopped = false;
    for (std::size_t m = 0; m < mcus_x; m++) {
      restart.next_mcu();
      if (jpeg_bits.eof_seen && bits_consumed() > jpeg_bits.end_bits) {
        // The file ended: the rest of this MCU row is the neutral 128.
        for (int c = 0; c < n; c++) {
          const std::size_t bw = 8 * static_cast<std::size_t>(lay.bh[c]);
          for (std::int32_t r = 0; r < 8 * lay.bv[c]; r++)
            std::memset(rows + offset[c] + static_cast<std::size_t>(r) * pw[c] + m * bw, 128,
                        pw[c] - m * bw);
        }
        stopped = true;
        break;
      }
      for (int c = 0; c < n; c++) {
        for (std::int32_t i = 0; i < lay.bv[c]; i++) {
          for (std::int32_t jj = 0; jj < lay.bh[c]; jj++) {
            std::uint8_t* dst =
                rows + offset[c] + static_cast<std::size_t>(8 * i) * pw[c] +
                (m * static_cast<std::size_t>(lay.bh[c]) + static_cast<std::size_t>(jj)) * 8;
            decode_block(c, dst, pw[c]);
          }
        }
      }
    }
    for (std::int32_t ly = 0; ly < mcu_h && y0 + ly < j.height; ly++) {
      std::uint8_t* out = j.pixels + static_cast<std::size_t>(y0 + ly) * out_stride;
      const std::uint8_t* yrow = rows + static_cast<std::size_t>(ly) * pw[0];
      if (n == 3) {
        jpeg_stage::convert_row(out, yrow,
                                rows + offset[1] + static_cast<std::size_t>(ly / fv[1]) * pw[1],
                                rows + offset[2] + static_cast<std::size_t>(ly / fv[2]) * pw[2],
                                fh[1], fh[2], j.width, jpeg_use_avx2);
      } else {
        std::int32_t x = 0;
        if (jpeg_use_avx2) {
          x = j.width & ~15;
          jpeg_gray_row_avx2(out, yrow, x);
          out += 3 * static_cast<std::size_t>(x);
        }
        for (; x < j.width; x++, out += 3) out[0] = out[1] = out[2] = yrow[x];
      }
    }
    if (stopped) {
      const std::int32_t next = y0 + mcu_h;
      if (next < j.height)
        std::memset(j.pixels + static_cast<std::size_t>(next) * out_stride, 128,
                    static_cast<std::size_t>(j.height - next) * out_stride);
      break;
    }
  }
  return true;
}

// Decodes the scan into jpeg_file.pixels. With to_rgb the common layouts go
// through the row pipeline, which writes R, G, B (jpeg_converted is then
// set); otherwise, and for every other layout, the buffer receives the
// samples block by block: Y, Cb, Cr (one byte a pixel for gray files).
void decode_scan(bool to_rgb) {
  jpeg_file_s& j = jpeg_file;
  jpeg_converted = false;
  sync_input();
  if (!j.pixels || j.width <= 0 || j.height <= 0) return;
  const int n = j.components_num;
  // The marker reader only leaves states that pass these; a state set up
  // by other means must pass them too.
  if (n < 1 || n > 3 || j.components[0].h < 1 || j.components[0].v < 1) return;
  for (int c = 0; c < n; c++) {
    const jpeg_component_t& k = j.components[c];
    if (k.h < 1 || k.v < 1 || k.tq < 0 || k.tq > 3 || k.td < 0 || k.td > 3 || k.ta < 0 || k.ta > 3)
      return;
  }
  mcu_layout_s lay{{1, 1, 1}, {1, 1, 1}};
  if (n > 1) {
    for (int c = 0; c < n; c++) lay.bh[c] = j.components[c].h, lay.bv[c] = j.components[c].v;
  }
  const std::int32_t h0 = lay.bh[0];
  const std::int32_t v0 = lay.bv[0];
  int fh[3] = {1, 1, 1};
  int fv[3] = {1, 1, 1};
  bool regular = true;
  if (n == 3) {
    for (int c = 1; c < 3; c++) {
      fh[c] = h0 / j.components[c].h;
      fv[c] = v0 / j.components[c].v;
      regular = regular && fh[c] >= 1 && fh[c] <= 2 && fv[c] >= 1 && fv[c] <= 2 &&
                fh[c] * j.components[c].h == h0 && fv[c] * j.components[c].v == v0;
    }
  }
  j.dc_pred[0] = j.dc_pred[1] = j.dc_pred[2] = 0;
  for (int t = 0; t < 4; t++) {
    for (int k = 0; k < 64; k++) {
      const int nat = jpeg_natural[k];
      jpeg_qmul[t][k] = static_cast<std::uint32_t>(j.qtables[t][k]) *
                        static_cast<std::uint32_t>(aanscale[nat & 7]) *
                        static_cast<std::uint32_t>(aanscale[nat >> 3]);
    }
  }
  // Look-up tables from the tables as they stand now.
  for (int t = 0; t < 4; t++) {
    build_fast_table(j.dc_tables[t], table_symbols(j.dc_tables[t]), false, &jpeg_fast_dc[t],
                     &jpeg_value_dc[t]);
    build_fast_table(j.ac_tables[t], table_symbols(j.ac_tables[t]), true, &jpeg_fast_ac[t],
                     &jpeg_value_ac[t]);
  }
  std::memset(&jpeg_bits, 0, sizeof jpeg_bits);
  if (jpeg_input.eof) jpeg_bits.eof_seen = true;
  jpeg_use_avx2 = jpeg_avx2_usable();
  if (to_rgb && regular && decompress_rows(lay, fh, fv)) {
    jpeg_converted = true;
    return;
  }
  // Any other layout: block by block into the Y, Cb, Cr pixel buffer.
  alignas(16) std::uint8_t samples[64];
  const std::int32_t mcu_w = 8 * h0;
  const std::int32_t mcu_h = 8 * v0;
  restart_counter_s restart{static_cast<std::uint32_t>(j.restart_interval), 0};
  for (std::int32_t y0 = 0; y0 < j.height; y0 += mcu_h) {
    for (std::int32_t x0 = 0; x0 < j.width; x0 += mcu_w) {
      restart.next_mcu();
      if (jpeg_bits.eof_seen && bits_consumed() > jpeg_bits.end_bits) {
        fill_rest(x0, y0, mcu_h);
        return;
      }
      for (int c = 0; c < n; c++) {
        for (std::int32_t i = 0; i < lay.bv[c]; i++) {
          for (std::int32_t jj = 0; jj < lay.bh[c]; jj++) {
            decode_block(c, samples, 8);
            put_block(samples, x0 + 8 * jj * fh[c], y0 + 8 * i * fv[c], fh[c], fv[c], c, n);
          }
        }
      }
    }
  }
}

}  // namespace

void jpeg_decompress() {
  decode_scan(false);
}

image* load_jpeg(const char* path, std::int32_t format) {
  std::memset(&jpeg_file, 0, sizeof jpeg_file);
  std::memset(jpeg_fast_dc, 0, sizeof jpeg_fast_dc);
  std::memset(jpeg_fast_ac, 0, sizeof jpeg_fast_ac);
  std::memset(jpeg_value_dc, 0, sizeof jpeg_value_dc);
  std::memset(jpeg_value_ac, 0, sizeof jpeg_value_ac);
  reset_input();
  if (!path) return nullptr;
  jpeg_file.file = std::fopen(path, "rb");
  if (!jpeg_file.file) return nullptr;
  jpeg_input.owner = jpeg_file.file;

  jpeg_readmarkers();

  mem_off();
  const std::size_t count =
      static_cast<std::size_t>(jpeg_file.width) * static_cast<std::size_t>(jpeg_file.height);
  jpeg_file.pixels = static_cast<std::uint8_t*>(
      mem_new(MEM_HEAP_STORAGE, static_cast<std::uint32_t>(count * 3), "jpeg data", 0));
  if (jpeg_file.pixels) {
    // Pixels that no block reaches (sampling factors that do not divide
    // component 0's) would otherwise keep whatever the block held.
    if (jpeg_file.components_num == 3) {
      const jpeg_component_t* c = jpeg_file.components;
      for (int i = 1; i < 3; i++) {
        if (c[0].h % c[i].h != 0 || c[0].v % c[i].v != 0) {
          std::memset(jpeg_file.pixels, 0, count * 3);
          break;
        }
      }
    }
    decode_scan(true);
    if (jpeg_converted) {
      // Already R, G, B.
    } else if (jpeg_file.components_num == 3) {
      jpeg_ycbcr2rgb();
    } else {
      // One sample a pixel was written; repeat it in R, G and B.
      std::uint8_t* p = jpeg_file.pixels;
      for (std::size_t i = count; i-- > 0;) p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = p[i];
    }
  }
  std::fclose(jpeg_file.file);
  jpeg_file.file = nullptr;
  reset_input();

  auto* img = static_cast<image*>(mem_new(MEM_HEAP_STORAGE, sizeof(image), "image", 0));
  if (!img) {
    mem_free(jpeg_file.pixels);
    jpeg_file.pixels = nullptr;
    mem_on();
    return nullptr;
  }
  std::uint8_t* data = jpeg_file.pixels;
  if (data && format == 1 && jpeg_file.components_num == 1) {
    // Gray files hold one value three times: (3 * v) / 3 is v.
    for (std::size_t i = 0; i < count; i++) data[i] = data[3 * i];
  } else if (data && format == 1) {
    for (std::size_t i = 0; i < count; i++)
      data[i] = static_cast<std::uint8_t>((data[3 * i] + data[3 * i + 1] + data[3 * i + 2]) / 3);
  } else if (data && format == 2) {
    auto* out = static_cast<std::uint8_t*>(
        mem_new(MEM_HEAP_STORAGE, static_cast<std::uint32_t>(count * 4), "jpeg data2", 0));
    if (out) {
      for (std::size_t i = 0; i < count; i++) {
        out[4 * i] = data[3 * i + 2];
        out[4 * i + 1] = data[3 * i + 1];
        out[4 * i + 2] = data[3 * i];  // the fourth byte is not written
      }
    }
    mem_free(data);
    data = out;
  }
  if (data) {
    img->xsize = jpeg_file.width;
    img->ysize = jpeg_file.height;
  } else {
    img->xsize = img->ysize = 0;
  }
  img->data = data;
  jpeg_file.pixels = nullptr;
  mem_on();
  return img;
}
