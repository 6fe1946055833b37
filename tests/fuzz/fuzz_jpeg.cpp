// libFuzzer target: the baseline JPEG decoder. Each input is decoded in all
// three formats and once more by the straightforward test decoder; the
// pictures must agree byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/images/jpeg.h"
#include "engine/debug_log.h"
#include "engine/memory.h"
#include "tests/app/images/reference_jpeg.h"

namespace {
std::string input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hide_debug();
  input_path = "fuzz_jpeg_input_" + std::to_string(getpid()) + ".jpg";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(input_path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::vector<std::uint8_t> colour;
  for (std::int32_t format = 0; format < 3; format++) {
    image* img = load_jpeg(input_path.c_str(), format);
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
  std::vector<std::uint8_t> want;
  int w = 0, h = 0;
  if (!ref::decode(input_path.c_str(), &want, &w, &h) || want != colour) std::abort();
  return 0;
}
