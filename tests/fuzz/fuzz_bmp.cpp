// libFuzzer target: the BMP loader in both layouts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/images/bmp.h"
#include "engine/debug_log.h"
#include "engine/memory.h"

namespace {
std::string input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hide_debug();
  input_path = "fuzz_bmp_input_" + std::to_string(getpid()) + ".bmp";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(input_path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (std::int32_t gray = 0; gray < 2; gray++) {
    image* img = load_bmp(input_path.c_str(), gray);
    if (!img) std::abort();
    if (img->data) {
      // Touch every pixel so that a short block shows up.
      const std::size_t n = static_cast<std::size_t>(img->xsize) *
                            static_cast<std::size_t>(img->ysize) * (gray ? 1 : 3);
      volatile std::uint8_t sum = 0;
      for (std::size_t i = 0; i < n; i++) sum = static_cast<std::uint8_t>(sum + img->data[i]);
    }
    mem_free(img->data);
    mem_free(img);
  }
  return 0;
}
