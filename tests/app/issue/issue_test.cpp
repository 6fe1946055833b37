// The issue format's tables agree with themselves, and config.ini through the
// one option parser: each finding the hook hears, with its line.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "app/issue/issue.h"

namespace {

struct heard {
  option_finding finding;
  std::int32_t line;
  std::int32_t option;
  std::int32_t value;
  std::string text;
};

std::vector<heard> walk(const std::string& bytes, std::array<std::int32_t, OPTION_COUNT>& values,
                        bool* rest_ignored = nullptr) {
  std::vector<heard> out;
  const bool rest = issue::parse_config(
      bytes, values,
      [](const option_event& e, void* context) {
        if (e.finding == option_finding::byte_swallowed) return;
        static_cast<std::vector<heard>*>(context)->push_back(
            {e.finding, e.line, e.option, e.value, e.text});
      },
      &out);
  if (rest_ignored) *rest_ignored = rest;
  return out;
}

}  // namespace

TEST(issue_format, every_file_once_and_inside_data) {
  std::set<std::string> names;
  for (const char* f : issue::files().names) {
    EXPECT_TRUE(issue::is_in_data(f)) << f;
    EXPECT_TRUE(names.insert(f).second) << f << " twice";
  }
  for (const issue::page_entry& p : issue::pages) {
    const std::string b = p.background;
    EXPECT_EQ(b.substr(b.size() - 4), p.jpeg ? ".jpg" : ".j2k") << b;
  }
  EXPECT_STREQ(issue::page_text(issue::page_count), issue::menu_text_file);
  EXPECT_EQ(issue::page_column_width(issue::page_count), issue::menu_column_width);
  EXPECT_STREQ(issue::in_data(issue::font_file), "font_288.jpg");
}

TEST(issue_format, the_hook_hears_what_the_parser_makes_of_each_line) {
  std::array<std::int32_t, OPTION_COUNT> v{};
  const std::vector<heard> got = walk(
      "/ comment \xff with a code page letter\r\nwidth -800\r\nheight 600\r\n"
      "sound 7\r\n42 width=9\nx\nscale 2 @ height 1\n",
      v);
  struct row {
    option_finding finding;
    std::int32_t line, option;
    const char* text;
  };
  const row want[] = {
      {option_finding::out_of_range, 2, OPTION_WIDTH, "-800"},
      {option_finding::accepted, 3, OPTION_HEIGHT, "600"},
      {option_finding::out_of_range, 4, OPTION_SOUND, "7"},
      // A number without a new name goes to the current option.
      {option_finding::out_of_range, 5, OPTION_SOUND, "42"},
      // A name runs to the next space, across line ends.
      {option_finding::unknown_name, 5, OPTION_SOUND, "width=9\nx\nscale"},
      {option_finding::out_of_range, 7, OPTION_SOUND, "2"},
      // "@" ends the file: "height 1" is never read.
  };
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t k = 0; k < got.size(); k++) {
    EXPECT_EQ(got[k].finding, want[k].finding) << k;
    EXPECT_EQ(got[k].line, want[k].line) << k;
    EXPECT_EQ(got[k].option, want[k].option) << k;
    EXPECT_EQ(got[k].text, want[k].text) << k;
  }
  EXPECT_EQ(v[OPTION_WIDTH], -800);
  EXPECT_EQ(v[OPTION_HEIGHT], 600);
  EXPECT_EQ(v[OPTION_SOUND], 2);
  EXPECT_EQ(v[OPTION_SCALE], -1);

  // Past OPTION_FILE_MAX_BYTES nothing is read, and the caller hears of it.
  bool rest = false;
  std::string big = "width 800\n";
  big.resize(OPTION_FILE_MAX_BYTES, ' ');
  walk(big + "height 600\n", v, &rest);
  EXPECT_TRUE(rest);
  EXPECT_EQ(v[OPTION_HEIGHT], -1);
  walk(big, v, &rest);
  EXPECT_FALSE(rest);
}
