/*
 * Feeds small option files to the engine's reader and checks the values it stores. A test writes
 * config.ini in the working directory, has it read, and fetches the results with get_option, where
 * -1 stands for an option that was not set. Reading first resets the options, so table rows do not
 * influence one another. The later tests cover the range check on window sizes and the limit on
 * how much of a file is read, both of which also show in log.txt.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "engine/main_loop.h"
#include "tests/engine/test_files.h"

namespace {

// Returns the first four options in index order: width, height, flip, buffer.
std::array<std::int32_t, 4> parse(const std::string& text) {
  write_file("config.ini", text);
  read_file_with_options("config.ini");
  return {get_option(0), get_option(1), get_option(2), get_option(3)};
}

// Like parse, but returns every option, so a value landing on a wrong index shows up too.
std::array<std::int32_t, OPTION_COUNT> parse_all(const std::string& text) {
  write_file("config.ini", text);
  read_file_with_options("config.ini");
  std::array<std::int32_t, OPTION_COUNT> got{};
  for (std::int32_t k = 0; k < OPTION_COUNT; ++k) got[static_cast<std::size_t>(k)] = get_option(k);
  return got;
}

}  // namespace

TEST(option_file, cases) {
  struct option_case {
    const char* what;
    std::string text;
    std::array<std::int32_t, 4> want;
  };
  // A number goes to the last known name, and the byte right behind it is consumed with it. In
  // "width 800/x" the slash therefore opens no comment, the height after x is not recognised, and
  // 600 overwrites the width. An unknown name changes nothing: in "height 10 junk 20" the 20 still
  // goes to height.
  const option_case cases[] = {
      {"CR LF lines", "width 800\r\nheight 600\r\n", {800, 600, -1, -1}},
      {"LF lines", "width 800\nheight 600\nflip 1\nbuffer 2\n", {800, 600, 1, 2}},
      {"comment line", "// width 1024\nheight 600\n", {-1, 600, -1, -1}},
      {"second number overwrites", "width 800 1024\n", {1024, -1, -1, -1}},
      {"slash swallowed by the number", "width 800/x\nheight 600\n", {600, -1, -1, -1}},
      {"no space after the name", "width=800\n", {-1, -1, -1, -1}},
      {"at sign first", "@width 800\n", {-1, -1, -1, -1}},
      {"at sign ends the file", "width 800\n@\nheight 600\n", {800, -1, -1, -1}},
      {"number before any name", "640 width 800\n", {800, -1, -1, -1}},
      {"number before any name only", "640\n", {-1, -1, -1, -1}},
      {"unknown name keeps the option", "height 10 junk 20\n", {-1, 20, -1, -1}},
      {"case sensitive", "Width 800\n", {-1, -1, -1, -1}},
      {"tab separates", "width\t800", {800, -1, -1, -1}},
      {"0xFF ends the parse", "width 1 \xffheight 2\n", {1, -1, -1, -1}},
      {"byte behind a number is not examined", "width 1\xffheight 2\n", {1, 2, -1, -1}},
      {"line end behind a number is swallowed", "width 1\n2\n", {2, -1, -1, -1}},
      {"name at end of file", "width", {-1, -1, -1, -1}},
      {"minus before a digit makes it negative", "width -5\n", {-5, -1, -1, -1}},
      {"a lone minus is skipped", "width - 5\n", {5, -1, -1, -1}},
      {"0xFF in a comment is a letter of the comment",
       "/ \xff comment\nwidth 800\n",
       {800, -1, -1, -1}},
  };
  for (const option_case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.what;
}

TEST(option_file, missing_file_resets_every_option) {
  // Sets the width first; otherwise a reader that leaves the options alone could pass as well.
  parse("width 800\n");
  read_file_with_options("no-such-file.ini");
  for (std::int32_t k = 0; k < OPTION_COUNT; ++k) EXPECT_EQ(get_option(k), -1);
  // Indices just outside the table on both sides read as unset.
  EXPECT_EQ(get_option(OPTION_COUNT), -1);
  EXPECT_EQ(get_option(-1), -1);
}

// The opt-in names have indices of their own: without them a "scale 2"
// behind "height 600" would overwrite the height.
TEST(option_file, opt_in_names_have_their_own_indices) {
  struct option_case {
    const char* what;
    std::string text;
    std::array<std::int32_t, OPTION_COUNT> want;
  };
  // Indices 4 to 8 are scale, fullscreen, sound, menu_keys and pace. A stored 0 differs from the
  // -1 of an absent option. In the near-miss row no name is known after height, so 3, 1 and 1 all
  // go to height and the last one stays.
  const option_case cases[] = {
      {"scale after height", "height 600\nscale 2\n", {-1, 600, -1, -1, 2, -1, -1, -1, -1}},
      {"fullscreen and sound", "fullscreen 1\nsound 1\n", {-1, -1, -1, -1, -1, 1, 1, -1, -1}},
      {"menu keys", "menu_keys 1\n", {-1, -1, -1, -1, -1, -1, -1, 1, -1}},
      {"pace after sound", "sound 1\npace 1\n", {-1, -1, -1, -1, -1, -1, 1, -1, 1}},
      {"all of them",
       "width 800\nheight 600\nflip 1\nbuffer 2\nscale 0\nfullscreen 0\nsound 0\nmenu_keys 0\n"
       "pace 0\n",
       {800, 600, 1, 2, 0, 0, 0, 0, 0}},
      {"a near miss is still unknown",
       "height 600\nscales 3\nmenu_key 1\npaced 1\n",
       {-1, 1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (const option_case& c : cases) EXPECT_EQ(parse_all(c.text), c.want) << c.what;
}

// The window size check both devices use: a size outside 1..MAX_WINDOW_SIZE
// is logged and the program's own size is kept.
TEST(option_file, window_size_option_takes_only_sound_sizes) {
  struct size_case {
    const char* text;
    std::int32_t want;
    bool logged;
  };
  // The rows sit on both edges of the range, 1 and 16384, and just outside them. An absent option
  // also gives 640 but is no error, so it must not be logged.
  const size_case cases[] = {
      {"", 640, false},
      {"width 1\n", 1, false},
      {"width 16384\n", 16384, false},
      {"width 16385\n", 640, true},
      {"width 0\n", 640, true},
      {"width -800\n", 640, true},
      {"width 800\n", 800, false},
  };
  for (const size_case& c : cases) {
    // Emptied for each row, or a line logged for an earlier size would be found again.
    write_file("log.txt", "");
    parse(c.text);
    EXPECT_EQ(window_size_option(OPTION_WIDTH, 640, "width"), c.want) << c.text;
    const bool logged =
        read_file("log.txt").find("device_start(): option width = ") != std::string::npos;
    EXPECT_EQ(logged, c.logged) << c.text;
  }
}

// The file is read up to OPTION_FILE_MAX_BYTES: /dev/zero or a runaway file
// cannot hold the program up. The rest gets one log line; a file within the
// limit gets none.
TEST(option_file, reads_a_bounded_part_of_a_long_file) {
  std::string big = "width 800\n";
  // Spaces fill the file to exactly the limit without adding an option, so one more line lies
  // wholly beyond it.
  big.resize(OPTION_FILE_MAX_BYTES, ' ');
  for (const bool longer : {false, true}) {
    write_file("log.txt", "");
    EXPECT_EQ(parse(longer ? big + "height 600\n" : big)[0], 800);
    // The height stands behind the limit in the longer file and is missing in the other, so it
    // stays unset in both.
    EXPECT_EQ(get_option(OPTION_HEIGHT), -1);
    const bool logged = read_file("log.txt").find(
                            "config.ini is longer than 1048576 bytes; the "
                            "rest is ignored") != std::string::npos;
    EXPECT_EQ(logged, longer);
  }
  // An option file that is a device without end.
  std::remove("config.ini");
  // The link can only be made once the regular config.ini is gone, since symlink fails on an
  // existing name.
  ASSERT_EQ(symlink("/dev/zero", "config.ini"), 0);
  write_file("log.txt", "");
  read_file_with_options("config.ini");
  // The zero bytes name no option, and the width of 800 from the loop above has been reset.
  EXPECT_EQ(get_option(OPTION_WIDTH), -1);
  EXPECT_NE(read_file("log.txt").find("config.ini is longer than 1048576 bytes"),
            std::string::npos);
  // Removes the link itself; a later write_file would otherwise follow it to the device.
  std::remove("config.ini");
}
