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
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  input.init("fuzz_jpeg", ".jpg");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
