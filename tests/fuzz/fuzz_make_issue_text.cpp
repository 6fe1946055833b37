// make_issue's text conversion on arbitrary bytes: UTF-8 to Windows-1251
// with CR LF line ends, in both error modes. It must neither crash nor
// produce more than two output bytes per input byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/make_issue/make_issue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  for (bool replace : {false, true}) {
    make_issue::report r;
    std::string out;
    const bool ok = make_issue::utf8_to_cp1251(in, "fuzz.txt", replace, out, r);
    if (out.size() > 2 * size) std::abort();
    if (ok != (r.errors == 0)) std::abort();
  }
  return 0;
}
