#include "app/images/jpeg.h"

#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "app/images/jpeg_avx2.h"
#include "app/images/jpeg_stages.h"
#include "engine/memory.h"

jpeg_file_s jpeg_file;

const std::int32_t aanscale[8] = {512, 710, 668, 602, 512, 402, 277, 141};

namespace {

using jpeg_stage::bits_consumed;
using jpeg_stage::bits_skip;
using jpeg_stage::build_fast_table;
using jpeg_stage::decode_block;
using jpeg_stage::jpeg_bits;
using jpeg_stage::jpeg_fast_ac;
using jpeg_stage::jpeg_fast_dc;
using jpeg_stage::jpeg_input;
using jpeg_stage::jpeg_natural;
using jpeg_stage::jpeg_qmul;
using jpeg_stage::jpeg_use_avx2;
using jpeg_stage::jpeg_value_ac;
using jpeg_stage::jpeg_value_dc;
using jpeg_stage::reset_input;
using jpeg_stage::sync_input;
using jpeg_stage::table_symbols;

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

// A large output block is asked to be backed by 2 MB pages where the
// system offers them: a fresh block is then mapped in a few hundred faults
// instead of one per 4 KB page (most of the time of a large picture when the
// block is new), and the rows written far apart miss the TLB less. Only the
// whole 2 MB pages inside the block are named; the block and its bytes stay
// as they are.
void advise_large_block(void* p, std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  if (n < 2 * huge) return;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t lo = (a + huge - 1) & ~(huge - 1);
  const std::uintptr_t hi = (a + n) & ~(huge - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
  (void)p, (void)n;
#endif
}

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
  jpeg_stage::jpeg_mcu_row_s plan{};
  plan.n = n;
  plan.mcus = mcus_x;
  plan.restart_interval = static_cast<std::uint32_t>(j.restart_interval);
  for (int c = 0; c < n; c++) {
    plan.bh[c] = lay.bh[c];
    plan.bv[c] = lay.bv[c];
    plan.base[c] = rows + offset[c];
    plan.pw[c] = pw[c];
  }
  std::uint32_t restart_left = 0;
  for (std::int32_t y0 = 0; y0 < j.height; y0 += mcu_h) {
    const std::size_t done = jpeg_stage::decode_mcu_row(plan, &restart_left);
    const bool stopped = done < mcus_x;
    if (stopped) {
      // The file ended: the rest of this MCU row is the neutral 128.
      const std::size_t m = done;
      for (int c = 0; c < n; c++) {
        const std::size_t bw = 8 * static_cast<std::size_t>(lay.bh[c]);
        for (std::int32_t r = 0; r < 8 * lay.bv[c]; r++)
          std::memset(rows + offset[c] + static_cast<std::size_t>(r) * pw[c] + m * bw, 128,
                      pw[c] - m * bw);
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
    for (int k = 0; k < jpeg_stage::JPEG_RUN_END; k++) {
      const int z = k < 63 ? k : 63;
      const int nat = jpeg_natural[z];
      jpeg_qmul[t][k] = static_cast<std::uint32_t>(j.qtables[t][z]) *
                        static_cast<std::uint32_t>(aanscale[nat & 7]) *
                        static_cast<std::uint32_t>(aanscale[nat >> 3]);
    }
  }
  // Look-up tables from the tables as they stand now, each built once and
  // only for the tables the scan's components use: no block reads another.
  unsigned built_dc = 0, built_ac = 0;
  for (int c = 0; c < n; c++) {
    const std::int32_t td = j.components[c].td;
    const std::int32_t ta = j.components[c].ta;
    if (!(built_dc & (1u << td))) {
      build_fast_table(j.dc_tables[td], table_symbols(j.dc_tables[td]), false, &jpeg_fast_dc[td],
                       &jpeg_value_dc[td]);
      built_dc |= 1u << td;
    }
    if (!(built_ac & (1u << ta))) {
      build_fast_table(j.ac_tables[ta], table_symbols(j.ac_tables[ta]), true, &jpeg_fast_ac[ta],
                       &jpeg_value_ac[ta]);
      built_ac |= 1u << ta;
    }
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
  if (jpeg_file.pixels) advise_large_block(jpeg_file.pixels, count * 3);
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
      advise_large_block(out, count * 4);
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
