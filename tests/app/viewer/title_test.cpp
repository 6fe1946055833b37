// The issue's own title file: one line of 1 to 255 bytes without control
// characters, an optional LF or CR LF at its end; anything else is no title
// and leaves the built-in one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/viewer/title.h"
#include "engine/main_loop.h"

TEST(issue_title, only_one_line_of_printable_bytes_is_a_title) {
  struct row {
    std::string file;
    bool ok;
    const char* title;
  };
  const row rows[] = {
      {"Kalmaris #5\r\n", true, "Kalmaris #5"},
      {"Kalmaris #5\n", true, "Kalmaris #5"},
      {"Kalmaris #5", true, "Kalmaris #5"},
      {"\xCA\xE0\xEB\xFC", true, "\xCA\xE0\xEB\xFC"},
      {std::string(255, 'x'), true, nullptr},
      {std::string(256, 'x'), false, nullptr},
      {"", false, nullptr},
      {"\r\n", false, nullptr},
      {"two\nlines", false, nullptr},
      {"tab\there", false, nullptr},
      {"bell\x07", false, nullptr},
      {"end\r\n\r\n", false, nullptr},
  };
  for (const row& r : rows) {
    char out[TITLE_BYTES + 1] = "unchanged";
    EXPECT_EQ(parse_title(r.file.data(), r.file.size(), out), r.ok) << r.file;
    if (r.ok && r.title) {
      EXPECT_STREQ(out, r.title);
    }
  }
}

// read_issue_title replaces the window's name only with a title file that
// is a title; the default stays otherwise.
TEST(issue_title, the_file_names_the_window_before_it_opens) {
  const char* const built_in = user_window_name;
  read_issue_title();
  EXPECT_EQ(user_window_name, built_in);  // no title.txt
  std::FILE* f = std::fopen(TITLE_PATH, "wb");
  std::fputs("two\nlines\n", f);
  std::fclose(f);
  read_issue_title();
  EXPECT_EQ(user_window_name, built_in);
  f = std::fopen(TITLE_PATH, "wb");
  std::fputs("Kalmaris #5 (2008)\r\n", f);
  std::fclose(f);
  read_issue_title();
  EXPECT_STREQ(user_window_name, "Kalmaris #5 (2008)");
  user_window_name = built_in;
  std::remove(TITLE_PATH);
}
