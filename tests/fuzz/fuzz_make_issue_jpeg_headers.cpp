// make_issue's walk over a JPEG's header segments (EXIF orientation and
// Adobe's marker) on arbitrary bytes; the orientation is always 1 to 8, and
// turning a small picture by it keeps every pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/make_issue/make_issue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int o = make_issue::jpeg_exif_orientation(data, size);
  if (o < 1 || o > 8) std::abort();
  (void)make_issue::jpeg_has_adobe_marker(data, size);
  make_issue::picture p;
  p.width = 3, p.height = 2, p.channels = 1;
  p.pixels = {1, 2, 3, 4, 5, 6};
  const make_issue::picture q = make_issue::orient_picture(p, o);
  if (q.width * q.height != 6 || q.pixels.size() != 6) std::abort();
  return 0;
}
