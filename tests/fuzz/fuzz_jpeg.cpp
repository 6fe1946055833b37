// libFuzzer target: the baseline JPEG decoder. Each input is decoded in all
// three formats and once more by the straightforward test decoder; the
// pictures must agree byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/images/jpeg.h"
#include "engine/cpu_features.h"
#include "engine/memory.h"
#include "tests/fuzz/fuzz_input_file.h"
#include "tests/app/images/reference_jpeg.h"

namespace {
fuzz_input_file input;

// Each input is decoded five times, so the time of a run grows with the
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
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  input.init("fuzz_jpeg", ".jpg");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (announces_large_picture(data, size)) return -1;  // not added to the corpus
  if (!input.write(data, size)) return 0;
  std::vector<std::uint8_t> colour;
  for (std::int32_t format = 0; format < 3; format++) {
    image* img = load_jpeg(input.path.c_str(), format);
    if (!img) std::abort();  // the file exists: a record must come back
    const std::size_t n =
        static_cast<std::size_t>(img->xsize) * static_cast<std::size_t>(img->ysize);
    if (img->data && n) {
      const std::size_t bpp = format == 1 ? 1 : format == 2 ? 4 : 3;
      if (mem_get_size(img->data) < n * bpp) std::abort();
      if (format == 0) colour.assign(img->data, img->data + n * 3);
    }
    mem_free(img->data);
    mem_free(img);
  }
  // Without the AVX2 kernels: the same picture.
  cpu_mask(cpu_feature::avx2, true);
  image* plain = load_jpeg(input.path.c_str(), 0);
  cpu_mask(cpu_feature::avx2, false);
  if (!plain) std::abort();
  std::vector<std::uint8_t> plain_colour;
  const std::size_t pn =
      static_cast<std::size_t>(plain->xsize) * static_cast<std::size_t>(plain->ysize);
  if (plain->data && pn) plain_colour.assign(plain->data, plain->data + pn * 3);
  mem_free(plain->data);
  mem_free(plain);
  if (plain_colour != colour) std::abort();
  std::vector<std::uint8_t> want;
  int w = 0, h = 0;
  if (!ref::decode(input.path.c_str(), &want, &w, &h) || want != colour) std::abort();
  return 0;
}
