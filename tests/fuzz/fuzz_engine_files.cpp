// The engine's own small files: the option file parser and the saved-string
// reader, fed arbitrary bytes. The first byte picks the reader; the rest is
// the file. The saved string goes into a small buffer so that any write past
// it shows.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/main_loop.h"
#include "engine/tarnix_fs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool options = (data[0] & 1) == 0;
  const char* file = options ? "fuzz_config.ini" : "fuzz_sa";
  std::FILE* f = std::fopen(file, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  if (options) {
    read_file_with_options(file);
    for (std::int32_t k = 0; k < OPTION_COUNT; ++k) (void)get_option(k);
  } else {
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    load_string(buffer, 0, "fuzz_s", sizeof buffer);  // slot 0 reads "fuzz_sa"
    if (std::strlen(buffer) >= sizeof buffer) __builtin_trap();
  }
  return 0;
}
