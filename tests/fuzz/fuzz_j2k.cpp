// libFuzzer target: the JPEG 2000 loader (OpenJPEG plus the conversion to
// three bytes a pixel).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/images/j2k.h"
#include "engine/memory.h"
#include "tests/fuzz/fuzz_input_file.h"

namespace {
fuzz_input_file input;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  input.init("fuzz_j2k", ".j2k");
  // A few bytes can announce a picture of gigabytes; keep each run small.
  j2k_max_pixels = 1ull << 25;
  j2k_decode_threads = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!input.write(data, size)) return 0;
  image* img = load_j2k(input.path.c_str(), 0);
  if (img) {
    const std::size_t n =
        static_cast<std::size_t>(img->xsize) * static_cast<std::size_t>(img->ysize) * 3;
    if (img->data) {
      volatile std::uint8_t sum = 0;
      for (std::size_t i = 0; i < n; i++) sum = static_cast<std::uint8_t>(sum + img->data[i]);
    }
    mem_free(img->data);
    mem_free(img);
  }
  if (sstart || dstart) {
    // Only the log's line buffer may stay.
    for (mem_block_header* b = sstart; b; b = b->next) std::abort();
    for (mem_block_header* b = dstart; b; b = b->next)
      if (std::string(b->name) != "dprint") std::abort();
  }
  return 0;
}
