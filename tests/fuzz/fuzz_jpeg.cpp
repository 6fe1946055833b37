// libFuzzer target: the baseline JPEG decoder. The straightforward test
// decoder is the oracle (R, G, B); each input is decoded by the loader
//  - once in the pixel format the input's size picks (size % 3: 0 R, G, B,
//    1 gray, 2 B, G, R plus a byte), with the AVX2 kernels where the CPU has
//    them: its bytes must be what that format makes of the oracle's picture;
//  - once more in R, G, B without the AVX2 kernels, when the first decode
//    ran them: the same bytes as the oracle.
// The format changes only the loader's last step, so one decode per kernel
// set covers every format (the size picks it, and the fuzzer changes sizes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/images/jpeg.h"
#include "app/images/jpeg_avx2.h"
#include "engine/cpu_features.h"
#include "engine/memory.h"
#include "tests/app/images/reference_jpeg.h"
#include "tests/fuzz/fuzz_input_file.h"

namespace {

fuzz_input_file input;

// Each input is decoded once or twice, so the time of a run grows with the
// picture's area: pictures larger than this are not decoded (a few bytes
// can announce one of 65535 x 65535). Decoding stays the same for the
// sizes kept; only the fuzzer's speed is at stake.
constexpr std::uint64_t MAX_PIXELS = 128 * 128;

// True when some frame header (any SOFn marker, wherever it stands) names
// more than MAX_PIXELS pixels. Stuffed entropy data holds no FF Cn pair.
bool announces_large_picture(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 8 < size; i++) {
    if (data[i] != 0xff) continue;
    const std::uint8_t m = data[i + 1];
    if (m < 0xc0 || m > 0xcf || m == 0xc4 || m == 0xc8 || m == 0xcc) continue;
    const std::uint64_t h = static_cast<std::uint64_t>(data[i + 5]) << 8 | data[i + 6];
    const std::uint64_t w = static_cast<std::uint64_t>(data[i + 7]) << 8 | data[i + 8];
    if (w * h > MAX_PIXELS) return true;
  }
  return false;
}

// The loader's picture in the given format as R, G, B bytes (format 1: one
// byte a pixel, the gray value); empty for a 0 x 0 picture. The record and
// its block are released.
std::vector<std::uint8_t> decode(std::int32_t format) {
  image* img = load_jpeg(input.path.c_str(), format);
  if (!img) std::abort();  // the file exists: a record must come back
  std::vector<std::uint8_t> out;
  const std::size_t n = static_cast<std::size_t>(img->xsize) * static_cast<std::size_t>(img->ysize);
  if (img->data && n) {
    const std::size_t bpp = format == 1 ? 1 : format == 2 ? 4 : 3;
    if (mem_get_size(img->data) < n * bpp) std::abort();
    const std::uint8_t* d = img->data;
    if (format == 2) {
      out.resize(n * 3);
      std::uint8_t* o = out.data();
      for (std::size_t i = 0; i < n; i++) {
        o[3 * i] = d[4 * i + 2];
        o[3 * i + 1] = d[4 * i + 1];
        o[3 * i + 2] = d[4 * i];  // the fourth byte is not written
      }
    } else {
      out.assign(d, d + n * bpp);
    }
  }
  mem_free(img->data);
  mem_free(img);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  input.init("fuzz_jpeg", ".jpg");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (announces_large_picture(data, size)) return -1;  // not added to the corpus
  if (!input.write(data, size)) return 0;
  std::vector<std::uint8_t> want;
  int w = 0, h = 0;
  if (!ref::decode(input.path.c_str(), &want, &w, &h)) std::abort();

  const auto format = static_cast<std::int32_t>(size % 3);
  const bool avx2 = jpeg_avx2_usable();
  const std::vector<std::uint8_t> got = decode(format);
  if (format == 1) {
    std::vector<std::uint8_t> gray(want.size() / 3);
    const std::uint8_t* p = want.data();
    std::uint8_t* g = gray.data();
    for (std::size_t i = 0; i < gray.size(); i++, p += 3)
      g[i] = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
    if (got != gray) std::abort();
  } else if (got != want) {
    std::abort();
  }

  if (avx2) {
    // Without the AVX2 kernels: the same picture.
    cpu_mask(cpu_feature::avx2, true);
    const std::vector<std::uint8_t> plain = decode(0);
    cpu_mask(cpu_feature::avx2, false);
    if (plain != want) std::abort();
  }
  return 0;
}
