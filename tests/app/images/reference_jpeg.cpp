// A straightforward decoder that the tests hold the fast one to: byte by
// byte through stdio, bit by bit, the linear canonical Huffman scan, the
// full 2-D transform on every block, sample by sample writes. Same bounds
// and the same rules for files that end early.
#include "tests/app/images/reference_jpeg.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/images/jpeg.h"
#include "engine/wrapping.h"

namespace ref {
namespace {

// Entries are kept in code order, so values, lengths and codes run in parallel and only the first
// total entries count.
struct huff {
  std::uint8_t counts[16];
  std::uint8_t values[256];
  std::uint8_t lengths[256];
  std::uint16_t codes[256];
  int total;
};
struct comp {
  int id, h, v, tq, td, ta;
};
// One shared instance that decode clears at the start. Setting eof is final for a file, and bitpos
// 0 means that the next bit needs a new byte.
struct state {
  std::FILE* f;
  bool eof;
  int width, height, ncomp, restart;
  comp comps[3];
  huff ac[4], dc[4];
  std::int32_t q[4][64];
  std::int32_t pred[3];
  int bitpos;
  std::uint8_t cur;
  bool entropy_eof;  // a byte beyond the file was needed in the entropy data
  std::uint64_t file_bytes;
};
state st;

// Scale factors of the AAN transform with 9 fraction bits, e.g. 710 / 512 = 1.387.
constexpr std::int32_t aan[8] = {512, 710, 668, 602, 512, 402, 277, 141};

// Past the end this gives 0 and sets eof, so callers can go on reading and test eof later.
int read_byte() {
  const int c = std::fgetc(st.f);
  if (c == EOF) {
    st.eof = true;
    return 0;
  }
  return c;
}
int read_word() {
  // The high byte is read in its own statement because the operands of | have no fixed order of
  // evaluation.
  const int hi = read_byte();
  return (hi << 8) | read_byte();
}

int read_bit() {
  if (st.bitpos == 0) {
    const bool before = st.eof;
    int b = read_byte();
    // A marker is dropped and the data go on after it, by the same rules.
    while (b == 0xFF) {
      int m;
      // Any run of FF bytes counts as one marker prefix. FF 00 leaves b at FF as data, and so does
      // an FF that ends the file, since read_byte then gives 0.
      do {
        m = read_byte();
      } while (m == 0xFF);
      if (m == 0) break;
      if (m >= 0xD0 && m <= 0xD7) st.pred[0] = st.pred[1] = st.pred[2] = 0;
      b = read_byte();
    }
    if (st.eof && !before) st.entropy_eof = true;
    if (before) st.entropy_eof = true;
    st.cur = static_cast<std::uint8_t>(b);
  }
  const int bit = (st.cur >> (7 - st.bitpos)) & 1;
  st.bitpos = (st.bitpos + 1) & 7;
  return bit;
}
std::uint32_t read_bits(int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 1) | static_cast<std::uint32_t>(read_bit());
  return v;
}
// The upper half of the s-bit range stands for itself, the lower half for negative numbers. With s
// = 3, 4..7 stay as they are and 0..3 become -7..-4, so v = 2 gives -5.
std::int32_t bit2int(int s, std::uint32_t v) {
  if (s == 0) return 0;
  if (v & (1u << (s - 1))) return static_cast<std::int32_t>(v);
  return static_cast<std::int32_t>(v) - ((1 << s) - 1);
}
// The index never goes back: entries are sorted by length, so those passed at a shorter length
// can't match later. If sixteen bits match nothing, their low eight bits are the symbol.
int huffmancode(const huff& t) {
  std::uint32_t code = 0;
  int idx = 0;
  for (int len = 1; len <= 16; len++) {
    code = (code << 1) | static_cast<std::uint32_t>(read_bit());
    while (idx < t.total && t.lengths[idx] <= len) {
      if (t.codes[idx] == code) return t.values[idx];
      idx++;
    }
  }
  return static_cast<int>(code & 0xFF);
}

// True leaves the file at the first entropy-coded byte. The caller ignores the result and goes by
// width, height and ncomp, so a failure after a good frame header still yields a picture of that
// size.
bool markers() {
  for (;;) {
    if (read_byte() != 0xFF || st.eof) return false;
    const int code = read_byte();
    if (st.eof) return false;
    if (code == 0xD8) continue;
    const int len = read_word();
    int payload = len - 2;
    if (code == 0xC0) {
      read_byte();
      const int h = read_word(), w = read_word(), n = read_byte();
      bool ok = len == 8 + 3 * n && (n == 1 || n == 3);
      comp c[3] = {};
      for (int i = 0; ok && i < n; i++) {
        c[i].id = read_byte();
        const int hv = read_byte();
        c[i].h = hv >> 4;
        c[i].v = hv & 15;
        c[i].tq = read_byte();
        // Zero factors must be refused here because decode divides by them; tq indexes the four
        // tables of st.q.
        ok = c[i].h && c[i].v && c[i].tq <= 3;
      }
      const std::uint64_t px = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
      // Caps the allocation by file size too: a 1000-byte file may announce at most 256000 pixels.
      ok = ok && px <= (1ull << 28) && px <= st.file_bytes * 256;
      if (!ok) {
        st.width = st.height = st.ncomp = 0;
        return false;
      }
      st.width = w, st.height = h, st.ncomp = n;
      std::memcpy(st.comps, c, sizeof c);
    } else if (code == 0xC4) {
      while (payload > 0) {
        const int tc = read_byte();
        if ((tc & 15) > 3) return false;
        huff t = {};
        for (int i = 0; i < 16; i++)
          t.total += t.counts[i] = static_cast<std::uint8_t>(read_byte());
        // Must come before the values are read: sixteen counts can add up to 4080, but the arrays
        // hold 256.
        if (t.total > 256) return false;
        for (int i = 0; i < t.total; i++) t.values[i] = static_cast<std::uint8_t>(read_byte());
        // Canonical codes count up within a length and double at the next. Two codes of length 2
        // and one of length 3 give 00, 01, then c = 2 doubled to 4, which is 100.
        std::uint32_t c = 0;
        int k = 0;
        for (int l = 1; l <= 16; l++) {
          for (int i = 0; i < t.counts[l - 1]; i++, k++, c++) {
            t.lengths[k] = static_cast<std::uint8_t>(l);
            t.codes[k] = static_cast<std::uint16_t>(c);
          }
          c <<= 1;
        }
        ((tc & 0x10) ? st.ac : st.dc)[tc & 15] = t;
        payload -= 17 + t.total;
        if (st.eof) return false;
      }
    } else if (code == 0xDB) {
      while (payload > 0) {
        const int pq = read_byte();
        if ((pq & 15) > 3) return false;
        // Entries stay in file order, the same order as the coefficients in block.
        for (int i = 0; i < 64; i++) st.q[pq & 15][i] = (pq >> 4) ? read_word() : read_byte();
        payload -= (pq >> 4) ? 129 : 65;
        if (st.eof) return false;
      }
    } else if (code == 0xDD) {
      st.restart = read_word();
    } else if (code == 0xDA) {
      const int ns = read_byte();
      bool seen[3] = {};
      for (int i = 0; i < ns; i++) {
        const int id = read_byte(), t = read_byte();
        if ((t >> 4) > 3 || (t & 15) > 3) return false;
        for (int c = 0; c < st.ncomp; c++) {
          if (st.comps[c].id == id)
            st.comps[c].td = t >> 4, st.comps[c].ta = t & 15, seen[c] = true;
        }
      }
      read_byte(), read_byte(), read_byte();
      // The first scan must hold every component, or there is no picture.
      for (int c = 0; c < st.ncomp; c++) {
        if (!seen[c]) {
          st.width = st.height = st.ncomp = 0;
          return false;
        }
      }
      return true;
    } else if ((code >= 0xC1 && code <= 0xCF && code != 0xC4 && code != 0xCC) || code == 0xD9) {
      return false;
    } else {
      // A length below 2 makes payload negative, and then nothing is skipped.
      for (int i = 0; i < payload; i++) read_byte();
    }
  }
}

void block(int c, std::uint8_t* out) {
  const comp& k = st.comps[c];
  std::int32_t coef[64];
  // The mask keeps the size at 15 or less, which bounds the shifts in bit2int.
  const int s = huffmancode(st.dc[k.td]) & 15;
  const std::int32_t diff = bit2int(s, read_bits(s));
  st.pred[c] = wrap_add(st.pred[c], diff);
  coef[0] = st.pred[c];
  int i = 1;
  while (i <= 63) {
    const int sym = huffmancode(st.ac[k.ta]);
    if (sym == 0) {
      while (i <= 63) coef[i++] = 0;
      break;
    }
    // Stopping at 63 leaves room for the coefficient written below. At i = 60 a run of 15 writes
    // three zeros and the coefficient lands in slot 63. Symbol F0 gives sixteen zeros: fifteen
    // here and one from size 0.
    for (int r = sym >> 4; r > 0 && i < 63; r--) coef[i++] = 0;
    const int size = sym & 15;
    coef[i++] = bit2int(size, read_bits(size));
  }
  std::int32_t d[64];
  for (int r = 0; r < 8; r++) {
    for (int cc = 0; cc < 8; cc++) {
      // Maps a row and column position to its place in file order, which indexes both the table
      // and the coefficients.
      const int z = jpeg_zigzag[r * 8 + cc];
      d[r * 8 + cc] = wrap_mul(wrap_mul(wrap_mul(st.q[k.tq][z], coef[z]), aan[cc]), aan[r]) >> 9;
    }
  }
  // Works in place on eight values, step 8 for a column and 1 for a row. All inputs are read
  // before the first output is written.
  auto pass = [](std::int32_t* x, int step) {
    auto at = [&](int n) -> std::int32_t& { return x[n * step]; };
    constexpr auto add = wrap_add, sub = wrap_sub, mul = wrap_mul;
    const std::int32_t t10 = add(at(0), at(4)), t11 = sub(at(0), at(4)), t13 = add(at(2), at(6));
    const std::int32_t t12 = sub(mul(sub(at(2), at(6)), 724) >> 9, t13);
    const std::int32_t e0 = add(t10, t13), e3 = sub(t10, t13), e1 = add(t11, t12),
                       e2 = sub(t11, t12);
    const std::int32_t z13 = add(at(5), at(3)), z10 = sub(at(5), at(3));
    const std::int32_t z11 = add(at(1), at(7)), z12 = sub(at(1), at(7));
    const std::int32_t o7 = add(z11, z13);
    const std::int32_t z5 = mul(add(z10, z12), 946) >> 9;
    const std::int32_t a = sub(mul(z12, 554) >> 9, z5);
    const std::int32_t b = sub(z5, mul(z10, 1337) >> 9);
    const std::int32_t o6 = sub(b, o7);
    const std::int32_t o5 = sub(mul(sub(z11, z13), 724) >> 9, o6);
    const std::int32_t o4 = add(a, o5);
    at(0) = add(e0, o7), at(7) = sub(e0, o7), at(1) = add(e1, o6), at(6) = sub(e1, o6);
    at(2) = add(e2, o5), at(5) = sub(e2, o5), at(4) = add(e3, o4), at(3) = sub(e3, o4);
  };
  // Columns go first; the shifts inside a pass drop bits, so swapping the passes could change the
  // results.
  for (int cc = 0; cc < 8; cc++) pass(d + cc, 8);
  for (int r = 0; r < 8; r++) pass(d + r * 8, 1);
  for (int n = 0; n < 64; n++) {
    // Removes the 9 fraction bits and divides by 8. A lone DC of 8 with table entry 1 becomes
    // 4096, then 1, so each sample is 129.
    const int v = (d[n] >> 12) + 128;
    out[n] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

}  // namespace

// False only when the file can't be opened. A refused frame header gives true with a 0 x 0
// picture.
bool decode(const char* path, std::vector<std::uint8_t>* rgb, int* width, int* height) {
  std::memset(&st, 0, sizeof st);
  st.f = std::fopen(path, "rb");
  if (!st.f) return false;
  std::fseek(st.f, 0, SEEK_END);
  st.file_bytes = static_cast<std::uint64_t>(std::ftell(st.f));
  std::fseek(st.f, 0, SEEK_SET);
  markers();
  const int w = st.width, h = st.height, n = st.ncomp;
  // Three bytes a pixel even for gray, so the samples can be widened in place at the end.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(w) * h * 3, 0);
  // With factors 3 and 2 the ratio is cut to 1, so two chroma blocks cover 16 of the MCU's 24
  // pixels. The rest is never written and must stay 0.
  const bool gaps = n == 3 && (st.comps[0].h % st.comps[1].h || st.comps[0].v % st.comps[1].v ||
                               st.comps[0].h % st.comps[2].h || st.comps[0].v % st.comps[2].v);
  if (!gaps) std::fill(buf.begin(), buf.end(), 0xA5);  // must all be overwritten
  int fh[3] = {1, 1, 1}, fv[3] = {1, 1, 1};
  for (int c = 1; c < n; c++)
    fh[c] = st.comps[0].h / st.comps[c].h, fv[c] = st.comps[0].v / st.comps[c].v;
  // The header alone used up the file, so only the first MCU is decoded, from zero bytes.
  if (st.eof) st.entropy_eof = true;
  // Blocks per MCU: the sampling factors in an interleaved scan, one block
  // when the scan holds a single component.
  int bh[3] = {1, 1, 1}, bv[3] = {1, 1, 1};
  for (int c = 0; n > 1 && c < n; c++) bh[c] = st.comps[c].h, bv[c] = st.comps[c].v;
  const int mw = 8 * bh[0], mh = 8 * bv[0];
  std::uint8_t smp[64];
  bool stopped = false;
  long mcu = 0;
  for (int y0 = 0; y0 < h && !stopped; y0 += mh) {
    for (int x0 = 0; x0 < w; x0 += mw, mcu++) {
      // Every restart interval begins on a byte boundary.
      if (st.restart && mcu % st.restart == 0) st.bitpos = 0;
      // The MCU that ran past the end is kept, and filling starts with the one after it.
      if (st.entropy_eof && (x0 > 0 || y0 > 0)) {
        // Fill what is left with 128, MCU by MCU.
        for (int yy = y0; yy < h; yy++) {
          // Rows of the current MCU row start at x0 to keep what is already decoded; lower rows
          // start at 0.
          for (int xx = (yy < y0 + mh ? x0 : 0); xx < w; xx++) {
            for (int c = 0; c < n; c++) buf[(static_cast<std::size_t>(yy) * w + xx) * n + c] = 128;
          }
        }
        stopped = true;
        break;
      }
      for (int c = 0; c < n; c++) {
        for (int i = 0; i < bv[c]; i++) {
          for (int j = 0; j < bh[c]; j++) {
            block(c, smp);
            for (int r = 0; r < 8; r++) {
              for (int s = 0; s < 8; s++) {
                for (int dy = 0; dy < fv[c]; dy++) {
                  for (int dx = 0; dx < fh[c]; dx++) {
                    // Each sample covers fh by fv pixels. In 4:2:0, chroma sample s = 5 fills x0 +
                    // 10 and x0 + 11.
                    const int x = x0 + (8 * j + s) * fh[c] + dx, y = y0 + (8 * i + r) * fv[c] + dy;
                    // MCUs at the right and bottom edges reach beyond the picture and are cropped.
                    if (x < w && y < h)
                      buf[(static_cast<std::size_t>(y) * w + x) * n + c] = smp[r * 8 + s];
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  std::fclose(st.f);
  const std::size_t count = static_cast<std::size_t>(w) * h;
  if (n == 3) {
    for (std::size_t i = 0; i < count; i++) {
      std::uint8_t* p = &buf[3 * i];
      // All three samples are taken out first, as the results overwrite them.
      const int y = p[0], cb = p[1] - 128, cr = p[2] - 128;
      auto lim = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[0] = lim(y + ((717 * cr) >> 9));
      p[1] = lim(y - ((11 * cb) >> 5) - ((365 * cr) >> 9));
      p[2] = lim(y + ((907 * cb) >> 9));
    }
  } else {
    // Runs backwards because pixel i is written at 3 * i, on top of samples with higher indices
    // that must have been read by then.
    for (std::size_t i = count; i-- > 0;) buf[3 * i] = buf[3 * i + 1] = buf[3 * i + 2] = buf[i];
  }
  *rgb = std::move(buf);
  *width = w;
  *height = h;
  return true;
}

}  // namespace ref
