// Windows-1251 as UTF-8: every high byte to its character (0x98, which the
// code page leaves unassigned, to U+FFFD), and a buffer too small cut at a
// whole character.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/cp1251.h"

TEST(cp1251, converts_to_utf8_and_cuts_at_whole_characters) {
  struct row {
    const char* in;
    std::size_t size;
    const char* out;
  };
  const row rows[] = {
      {"Kalmaris #4 (2007)", 64, "Kalmaris #4 (2007)"},
      {"\xCA\xE0\xEB\xFC\xEC\xE0\xF0\xE8\xF1 \xB9"
       "5",
       64, "Кальмарис №5"},
      {"\x80\x88\x98\xA8\xB8\xFF", 64, "Ђ€\xEF\xBF\xBDЁёя"},
      {"a\xC0", 3, "a"},  // "А" takes two bytes: it does not fit with the end
      {"ab", 1, ""},
  };
  for (const row& r : rows) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    cp1251_to_utf8(r.in, out, r.size);
    EXPECT_EQ(std::string(out), r.out) << r.in;
  }
  EXPECT_FALSE(has_high_bytes("Kalmaris #4 (2007)"));
  EXPECT_TRUE(has_high_bytes("\xB9"));
}
