// Entropy stage of the JPEG decoder: the buffered byte reader, the bit
// reader of the entropy-coded data, Huffman decoding and the decoding of a
// block up to its transform.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/images/jpeg.h"
#include "app/images/jpeg_stages.h"

#if defined(__GNUC__)
#define JPEG_INLINE __attribute__((always_inline)) inline
#else
#define JPEG_INLINE inline
#endif

namespace jpeg_stage {

jpeg_input_s jpeg_input;

void reset_input() {
  jpeg_input.owner = nullptr;
  jpeg_input.pos = jpeg_input.len = 0;
  jpeg_input.eof = false;
}

namespace {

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

}  // namespace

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

jpeg_fast_table_s jpeg_fast_dc[4];
jpeg_fast_table_s jpeg_fast_ac[4];
jpeg_value_table_s jpeg_value_dc[4];
jpeg_value_table_s jpeg_value_ac[4];

namespace {

inline std::int32_t extend(std::int32_t size, std::uint32_t v) {
  if (size == 0) return 0;
  if (v & (1u << (size - 1))) return static_cast<std::int32_t>(v);
  return static_cast<std::int32_t>(v) - ((1 << size) - 1);
}

// Every prefix on the step-by-step path: the value look-up before any code
// is entered, and the whole look-up of a table without codes.
constexpr jpeg_value_table_s make_slow_values() {
  jpeg_value_table_s vt{};
  for (auto& e : vt.entry) e = {0, JPEG_SLOW, 0};
  return vt;
}
constexpr jpeg_value_table_s slow_values = make_slow_values();

}  // namespace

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
  // never overwriting gives the same answer for every prefix. Each prefix
  // gets its value entry with its code; the prefixes no code reaches keep
  // the step-by-step entry. Only the prefixes of codes are visited, so a
  // table without codes (one the file never defined) costs two copies.
  std::memset(f->entry, 0, sizeof f->entry);
  std::memcpy(vt->entry, slow_values.entry, sizeof vt->entry);
  for (std::int32_t i = 0; i < symbols; i++) {
    const int len = t.lengths[i];
    if (len > FAST_BITS) break;
    const std::uint32_t code = t.codes[i];
    if (code >= (1u << len)) continue;  // can never equal len bits
    const std::uint8_t sym = t.values[i];
    jpeg_value_entry_s e{0, JPEG_SLOW, 0};  // a length of 0 stays step by step
    if (len && ac && sym == 0) {
      e = {static_cast<std::uint8_t>(len), JPEG_EOB, 0};
    } else if (len) {
      const int size = sym & 15;
      e = {static_cast<std::uint8_t>(len + size), static_cast<std::uint8_t>(ac ? sym >> 4 : 0),
           static_cast<std::uint16_t>((1u << size) - 1)};
    }
    const std::uint32_t lo = code << (FAST_BITS - len);
    const std::uint32_t hi = (code + 1) << (FAST_BITS - len);
    for (std::uint32_t p = lo; p < hi; p++) {
      if (f->entry[p] != 0) continue;
      f->entry[p] = static_cast<std::uint16_t>((len << 8) | sym);
      vt->entry[p] = e;
    }
  }
}

jpeg_bits_s jpeg_bits;

namespace {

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

inline std::uint64_t bswap(std::uint64_t raw) {
#if defined(__GNUC__)
  return __builtin_bswap64(raw);
#else
  std::uint64_t be = 0;
  for (int i = 0; i < 8; i++) be = (be << 8) | ((raw >> (8 * i)) & 0xFF);
  return be;
#endif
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
  const std::uint64_t be = bswap(raw);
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

// Sixteen vector stores written out: as a loop the compiler turns them into
// a string store, whose start-up costs more than the whole block.
inline void clear_block(std::int32_t* d) {
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  auto* v = reinterpret_cast<__m128i*>(d);
  _mm_store_si128(v + 0, z), _mm_store_si128(v + 1, z), _mm_store_si128(v + 2, z);
  _mm_store_si128(v + 3, z), _mm_store_si128(v + 4, z), _mm_store_si128(v + 5, z);
  _mm_store_si128(v + 6, z), _mm_store_si128(v + 7, z), _mm_store_si128(v + 8, z);
  _mm_store_si128(v + 9, z), _mm_store_si128(v + 10, z), _mm_store_si128(v + 11, z);
  _mm_store_si128(v + 12, z), _mm_store_si128(v + 13, z), _mm_store_si128(v + 14, z);
  _mm_store_si128(v + 15, z);
#else
  std::memset(d, 0, 64 * sizeof *d);
#endif
}

alignas(32) std::int32_t jpeg_block[64];

}  // namespace

std::uint32_t jpeg_qmul[4][JPEG_RUN_END];

bool jpeg_use_avx2;

namespace {

// The value bits of an entry taken from buf and extended to their signed
// value (T.81 EXTEND) without branches: a value whose first bit is 0 is
// negative and loses 2^size - 1 (the mask).
JPEG_INLINE std::int32_t entry_value(std::uint64_t buf, jpeg_value_entry_s e) {
  const std::uint32_t mask = e.mask;
  const auto raw = static_cast<std::uint32_t>(buf >> ((64 - e.total) & 63)) & mask;
  return static_cast<std::int32_t>(raw -
                                   (mask & (0u - static_cast<std::uint32_t>(raw <= (mask >> 1)))));
}

// Columns with a value in rows 1..7 (bit c for column c), and whether row 0
// has one past the DC, from the dequantised block.
JPEG_INLINE void block_masks(const std::int32_t* d, std::uint32_t* col_mask, bool* row0_any) {
#if defined(__SSE2__)
  const auto* v = reinterpret_cast<const __m128i*>(d);
  __m128i lo = v[2], hi = v[3];
  for (int r = 2; r < 8; r++) lo = _mm_or_si128(lo, v[2 * r]), hi = _mm_or_si128(hi, v[2 * r + 1]);
  const __m128i zero = _mm_setzero_si128();
  const int zl = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, zero)));
  const int zh = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(hi, zero)));
  *col_mask = static_cast<std::uint32_t>(~(zl | (zh << 4))) & 0xFF;
  const __m128i r0 = _mm_or_si128(_mm_and_si128(v[0], _mm_set_epi32(-1, -1, -1, 0)), v[1]);
  *row0_any = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(r0, zero))) != 15;
#else
  std::uint32_t m = 0;
  for (int r = 1; r < 8; r++)
    for (int c = 0; c < 8; c++) m |= static_cast<std::uint32_t>(d[8 * r + c] != 0) << c;
  *col_mask = m;
  bool any = false;
  for (int c = 1; c < 8; c++) any = any || d[c] != 0;
  *row0_any = any;
#endif
}

}  // namespace

namespace {

// The bit buffer and the read position of one block in locals, so that
// they stay in registers; sync() and load() exchange them with the shared
// records around the slow paths.
struct block_reader {
  std::uint64_t buf;
  std::int32_t cnt;
  const std::uint8_t* p;  // next raw byte; jpeg_input.pos stays where load() found it

  JPEG_INLINE void load() {
    buf = jpeg_bits.buf;
    cnt = jpeg_bits.cnt;
    p = jpeg_input.buf + jpeg_input.pos;
  }
  JPEG_INLINE void sync() {
    const auto pos = static_cast<std::size_t>(p - jpeg_input.buf);
    jpeg_bits.buf = buf;
    jpeg_bits.cnt = cnt;
    jpeg_bits.fed += pos - jpeg_input.pos;
    jpeg_input.pos = pos;
  }
  // At least 32 bits in the buffer afterwards (zero bytes past the file).
  JPEG_INLINE void fill() {
    if (jpeg_input.buf + jpeg_input.len - p >= 8) {
      std::uint64_t raw;
      std::memcpy(&raw, p, 8);
      const std::uint64_t inv = ~raw;
      if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
        const int nb = (63 - cnt) >> 3;
        buf |= (bswap(raw) >> cnt) & (~0ull << (64 - cnt - 8 * nb));
        cnt += 8 * nb;
        p += nb;
        return;
      }
    }
    sync();
    bits_fill();
    load();
  }
  // One Huffman symbol and its value bits the long way (codes past the
  // look-up, or no code at all).
  JPEG_INLINE std::uint8_t slow_symbol(const jpeg_huffman_table_t& t, const jpeg_fast_table_s& f,
                                       std::int32_t* v) {
    jpeg_bits.buf = buf, jpeg_bits.cnt = cnt;
    const std::uint8_t sym = huffman_decode(t, f);
    const int size = sym & 15;
    *v = extend(size, bits_get(size));
    buf = jpeg_bits.buf, cnt = jpeg_bits.cnt;
    return sym;
  }
};

}  // namespace

namespace {

// What a block of one component needs, looked up once per MCU row.
struct component_tables {
  const jpeg_huffman_table_t* dct;
  const jpeg_huffman_table_t* act;
  const jpeg_fast_table_s* fdc;
  const jpeg_fast_table_s* fac;
  const jpeg_value_entry_s* vdc;
  const jpeg_value_entry_s* vac;
  const std::uint32_t* qm;
  int c;
};

component_tables tables_of(int c) {
  const jpeg_component_t& comp = jpeg_file.components[c];
  return {&jpeg_file.dc_tables[comp.td],
          &jpeg_file.ac_tables[comp.ta],
          &jpeg_fast_dc[comp.td],
          &jpeg_fast_ac[comp.ta],
          jpeg_value_dc[comp.td].entry,
          jpeg_value_ac[comp.ta].entry,
          jpeg_qmul[comp.tq],
          c};
}

// One block on the reader r: Huffman, dequantisation, transform, samples.
JPEG_INLINE void block_on(block_reader& r, const component_tables& t, std::uint8_t* out,
                          std::size_t stride) {
  std::int32_t* d = jpeg_block;
  const std::uint32_t* qm = t.qm;
  // Every step starts with at least 32 bits buffered: a code and its value
  // take at most 31.
  if (r.cnt < 32) r.fill();
  std::int32_t diff;
  const jpeg_value_entry_s de = t.vdc[r.buf >> (64 - FAST_BITS)];
  if (de.run != JPEG_SLOW) {
    diff = entry_value(r.buf, de);
    r.buf <<= de.total;
    r.cnt -= de.total;
  } else {
    r.slow_symbol(*t.dct, *t.fdc, &diff);
  }
  if (jpeg_bits.rhead != jpeg_bits.rtail || jpeg_bits.reset_due) {
    r.sync();
    collect_resets();
    if (jpeg_bits.reset_due) {
      jpeg_file.dc_pred[0] = jpeg_file.dc_pred[1] = jpeg_file.dc_pred[2] = 0;
      jpeg_bits.reset_due = false;
    }
  }
  const std::int32_t dc = wrap_add(jpeg_file.dc_pred[t.c], diff);
  jpeg_file.dc_pred[t.c] = dc;

  clear_block(d);
  d[0] = static_cast<std::int32_t>(qm[0] * static_cast<std::uint32_t>(dc)) >> 9;
  const jpeg_value_entry_s* vac = t.vac;
  int k = 1;
  while (k <= 63) {
    if (r.cnt < 32) r.fill();
    const jpeg_value_entry_s e = vac[r.buf >> (64 - FAST_BITS)];
    std::int32_t v;
    if (e.run < JPEG_EOB) {
      v = entry_value(r.buf, e);
      r.buf <<= e.total;
      r.cnt -= e.total;
      k += e.run;
    } else if (e.run == JPEG_EOB) {
      r.buf <<= e.total;
      r.cnt -= e.total;
      break;
    } else {
      const std::uint8_t sym = r.slow_symbol(*t.act, *t.fac, &v);
      if (sym == 0) break;
      k += sym >> 4;
    }
    // k is at most 63 + 15 here; the tables take indexes past 63 as 63.
    d[jpeg_natural_run[k]] = static_cast<std::int32_t>(qm[k] * static_cast<std::uint32_t>(v)) >> 9;
    k++;
  }
  std::uint32_t col_mask;
  bool row0_any;
  block_masks(d, &col_mask, &row0_any);
  jpeg_stage::write_block(d, col_mask, row0_any, out, stride, jpeg_use_avx2);
}

}  // namespace

void decode_block(int c, std::uint8_t* out, std::size_t stride) {
  block_reader r;
  r.load();
  block_on(r, tables_of(c), out, stride);
  r.sync();
}

std::size_t decode_mcu_row(const jpeg_mcu_row_s& row, std::uint32_t* restart_left) {
  component_tables tabs[3];
  for (int c = 0; c < row.n; c++) tabs[c] = tables_of(c);
  block_reader r;
  r.load();
  const std::uint32_t interval = row.restart_interval;
  std::uint32_t left = *restart_left;
  std::size_t m = 0;
  for (; m < row.mcus; m++) {
    if (interval != 0) {
      // Each interval starts on a byte boundary: the encoder padded the
      // last byte before the marker, whose bits are dropped here.
      if (left == 0) {
        const int pad = r.cnt & 7;
        r.buf <<= pad;
        r.cnt -= pad;
        left = interval;
      }
      left--;
    }
    if (jpeg_bits.eof_seen) {
      r.sync();
      if (bits_consumed() > jpeg_bits.end_bits) break;
    }
    for (int c = 0; c < row.n; c++) {
      const std::size_t pw = row.pw[c];
      const std::size_t bw = 8 * static_cast<std::size_t>(row.bh[c]);
      std::uint8_t* base = row.base[c] + m * bw;
      for (std::int32_t i = 0; i < row.bv[c]; i++) {
        for (std::int32_t jj = 0; jj < row.bh[c]; jj++)
          block_on(r, tabs[c],
                   base + static_cast<std::size_t>(8 * i) * pw + 8 * static_cast<std::size_t>(jj),
                   pw);
      }
    }
  }
  r.sync();
  *restart_left = left;
  return m;
}

std::int32_t table_symbols(const jpeg_huffman_table_t& t) {
  std::int32_t n = 0;
  for (int i = 0; i < 16; i++) n += t.counts[i];
  return n > 256 ? 256 : n;
}

}  // namespace jpeg_stage

using jpeg_stage::extend;
using jpeg_stage::next_raw_byte;
using jpeg_stage::sync_input;
using jpeg_stage::table_symbols;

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
