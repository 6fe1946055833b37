// make_issue's reading of config.ini on arbitrary bytes: it must neither
// crash nor report anything but warnings (an option file never fails).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/make_issue/make_issue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  make_issue::report r;
  make_issue::check_config(in, "config.ini", r);
  if (r.errors != 0) std::abort();
  return 0;
}
