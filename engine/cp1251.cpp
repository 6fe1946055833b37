/*
 * Maps each byte to a code point and encodes that as one to three UTF-8 bytes; ASCII keeps its
 * bytes, so only text with high bytes changes.
 */
#include "engine/cp1251.h"

#include <cstdint>

namespace {

// Code points of 0x80 ... 0xBF; 0xC0 ... 0xFF are U+0410 ... U+044F.
constexpr std::uint16_t HIGH[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

}  // namespace

void cp1251_to_utf8(const char* in, char* out, std::size_t size) {
  // Without room for even the terminator, out stays untouched.
  if (size == 0) return;
  std::size_t n = 0;
  for (const char* p = in; *p != 0; p++) {
    const auto b = static_cast<std::uint8_t>(*p);
    // From 0xC0 the bytes run in step with Unicode: 0xE0 gives 0x0410 + 0x20 = 0x0430.
    const std::uint32_t cp = b < 0x80 ? b : b < 0xC0 ? HIGH[b - 0x80] : 0x0410u + (b - 0xC0u);
    char enc[3];
    std::size_t len = 0;
    if (cp < 0x80) {
      enc[len++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      // 0x0430 becomes 0xD0 0xB0.
      enc[len++] = static_cast<char>(0xC0 | (cp >> 6));
      enc[len++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      enc[len++] = static_cast<char>(0xE0 | (cp >> 12));
      enc[len++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      enc[len++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    // The 1 keeps room for the terminator: with size 3 one two-byte letter fits, a second does
    // not.
    if (n + len + 1 > size) break;
    for (std::size_t i = 0; i < len; i++) out[n++] = enc[i];
  }
  out[n] = 0;
}

bool has_high_bytes(const char* text) {
  // Where char is signed, bytes from 0x80 are negative, so the comparison needs the cast.
  for (const char* p = text; *p != 0; p++)
    if (static_cast<std::uint8_t>(*p) >= 0x80) return true;
  return false;
}
