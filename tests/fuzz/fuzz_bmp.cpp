// libFuzzer target: the BMP loader in both layouts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/images/bmp.h"
#include "engine/memory.h"
#include "tests/fuzz/fuzz_input_file.h"

namespace {
// Named once at start-up; each run then overwrites the same file.
fuzz_input_file input;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  input.init("fuzz_bmp", ".bmp");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!input.write(data, size)) return 0;
  // The same file is loaded twice: a 3 x 2 picture must give 18 readable bytes with gray 0, 6 with
  // gray 1.
  for (std::int32_t gray = 0; gray < 2; gray++) {
    image* img = load_bmp(input.path.c_str(), gray);
    // Even a malformed file must yield a record; only its data may be null.
    if (!img) std::abort();
    if (img->data) {
      // Touch every pixel so that a short block shows up.
      const std::size_t n = static_cast<std::size_t>(img->xsize) *
                            static_cast<std::size_t>(img->ysize) * (gray ? 1 : 3);
      // Volatile, so the compiler cannot drop the reads.
      volatile std::uint8_t sum = 0;
      for (std::size_t i = 0; i < n; i++) sum = static_cast<std::uint8_t>(sum + img->data[i]);
    }
    // Pixels first: their pointer lives in the record.
    mem_free(img->data);
    mem_free(img);
  }
  return 0;
}
