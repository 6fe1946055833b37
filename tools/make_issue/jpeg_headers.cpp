// What make_issue reads from a JPEG's header segments: Adobe's APP14
// marker and the orientation tag of the EXIF block (APP1 "Exif\0\0", a TIFF
// header and its first directory). Everything is bounds-checked: the bytes
// come from editors' cameras and phones.
#include <cstring>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

struct tiff_reader {
  const std::uint8_t* p;
  std::size_t size;
  bool little;
  bool ok = true;
  unsigned u16(std::size_t at) {
    if (at + 2 > size) return ok = false, 0;
    return little ? p[at] | p[at + 1] << 8 : p[at] << 8 | p[at + 1];
  }
  std::uint32_t u32(std::size_t at) {
    if (at + 4 > size) return ok = false, 0;
    const std::uint32_t a = p[at], b = p[at + 1], c = p[at + 2], d = p[at + 3];
    return little ? a | b << 8 | c << 16 | d << 24 : a << 24 | b << 16 | c << 8 | d;
  }
};

// The first segment with `marker` whose data starts with `signature`.
bool find_segment(const std::uint8_t* data, std::size_t size, std::uint8_t marker,
                  const char* signature, std::size_t signature_size, const std::uint8_t** seg,
                  std::size_t* seg_size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  std::size_t i = 2;
  while (i + 4 <= size && data[i] == 0xFF) {
    const std::uint8_t m = data[i + 1];
    if (m == 0xDA || m == 0xD9) break;  // image data: no more headers
    const std::size_t len = static_cast<std::size_t>(data[i + 2]) << 8 | data[i + 3];
    if (len < 2 || i + 2 + len > size) break;
    if (m == marker && len - 2 >= signature_size &&
        std::memcmp(data + i + 4, signature, signature_size) == 0) {
      *seg = data + i + 4 + signature_size;
      *seg_size = len - 2 - signature_size;
      return true;
    }
    i += 2 + len;
  }
  return false;
}

int orientation_in_tiff(const std::uint8_t* p, std::size_t size) {
  if (size < 8) return 1;
  const bool little = p[0] == 'I' && p[1] == 'I';
  if (!little && !(p[0] == 'M' && p[1] == 'M')) return 1;
  tiff_reader t{p, size, little};
  if (t.u16(2) != 42) return 1;
  const std::uint32_t ifd = t.u32(4);
  const unsigned count = t.u16(ifd);
  for (unsigned k = 0; k < count && t.ok; k++) {
    const std::size_t entry = static_cast<std::size_t>(ifd) + 2 + 12u * k;
    if (t.u16(entry) != 0x0112) continue;
    // SHORT, one value, stored in the entry itself.
    if (t.u16(entry + 2) != 3 || t.u32(entry + 4) != 1) return 1;
    const unsigned v = t.u16(entry + 8);
    return t.ok && v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  }
  return 1;
}

}  // namespace

int jpeg_exif_orientation(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* seg = nullptr;
  std::size_t n = 0;
  if (!find_segment(data, size, 0xE1, "Exif\0\0", 6, &seg, &n)) return 1;
  return orientation_in_tiff(seg, n);
}

bool jpeg_has_adobe_marker(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* seg = nullptr;
  std::size_t n = 0;
  return find_segment(data, size, 0xEE, "Adobe", 5, &seg, &n);
}

}  // namespace make_issue
