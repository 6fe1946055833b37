/*
 * Drives the numbered log through dprint and sprint, then compares log.txt, the captured streams
 * and the logger's globals with exact expected values. The cases cover hiding, the conversions,
 * growth and closing of the message buffer, refused memory and an unwritable file. Several
 * expected texts begin at number 0, so a test depends on starting with a fresh count and no
 * earlier log text.
 */
#include "engine/debug_log.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/memory.h"
#include "tests/engine/test_files.h"

TEST(debug_log, messages_are_numbered_and_hidden_ones_take_no_number) {
  write_file("log.txt", "old run\n");
  debug_reset();
  EXPECT_FALSE(file_exists("log.txt"));
  dprint("first\n");
  hide_debug();
  hide_debug();
  dprint("hidden\n");
  show_debug();
  // Hides nest: two of them bring the counter to 2, so after one show it is still 1 and this
  // message is dropped.
  dprint("still hidden\n");
  show_debug();
  show_debug();  // without a matching hide: stays at 0
  EXPECT_EQ(hide_debug_counter, 0);
  dprint("STARTING...\n");
  EXPECT_EQ(read_file("log.txt"), "0: first\n1: STARTING...\n");
  EXPECT_EQ(debug_count, 2);
}

TEST(debug_log, format_language) {
  struct format_case {
    const char* format;
    std::int32_t d;
    const char* s;
    const char* want;
  };
  const format_case cases[] = {
      {"%d|%s\n", 0, "x", "0|x\n"},
      {"%d %s", -2147483647, "", "-2147483647 "},
      {"[%s]%d", 7, nullptr, "[]7"},
      {"%x%d", 5, nullptr, "x5"},  // "%" before another character writes nothing
      {"%%d", 12, nullptr, "12"},  // the second "%" starts the conversion
      {"a%\n", 0, nullptr, "a\n"},
      {"end%", 0, nullptr, "end"},
      {"%d", -2147483647 - 1, nullptr, "-2147483648"},
  };
  for (const format_case& c : cases) {
    char out[64];
    // Arguments are consumed in the order of the conversions.
    if (std::string(c.format).find("%s") < std::string(c.format).find("%d")) {
      sprint(out, c.format, c.s, c.d);
    } else {
      // Also taken when the format has no "%s": find then gives npos, which is never the smaller,
      // so "%x%d" gets its number first.
      sprint(out, c.format, c.d, c.s);
    }
    EXPECT_STREQ(out, c.want) << c.format;
  }
  dprint("%s\n", static_cast<const char*>(nullptr));
  dprint("%d\n", 0);
  EXPECT_EQ(read_file("log.txt"), "0: \n1: 0\n");
}

TEST(debug_log, int_to_string_values) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {-7, "-7"}, {1234567890, "1234567890"}, {-2147483647 - 1, "-2147483648"}};
  for (const auto& [value, text] : cases) {
    // Just enough for the longest value: "-2147483648" is 11 characters plus the end.
    char out[12];
    int_to_string(value, out);
    EXPECT_STREQ(out, text);
  }
}

TEST(debug_log, long_message_grows_the_buffer) {
  const std::string long_text(600, 'q');
  dprint("%s\n", long_text.c_str());
  EXPECT_EQ(read_file("log.txt"), "0: " + long_text + "\n");
  // The smallest multiple of 256 that holds the 601 characters; doubling from 512 would give 1024.
  EXPECT_EQ(debug_buf_size, 768);
  EXPECT_STREQ(mem_get_name(debug_buf), "resized block");
  debug_close();
  debug_close();  // second close: nothing
  EXPECT_EQ(dstart, nullptr);
}

TEST(debug_log, after_close_long_messages_are_written_in_pieces) {
  debug_close();
  const std::string long_text(1000, 'z');
  // These 2002 characters carry a single number in the expected log, so the pieces count as one
  // message and the next one is 1.
  dprint("%s%s!\n", long_text.c_str(), long_text.c_str());
  dprint("x\n");
  EXPECT_EQ(read_file("log.txt"), "0: " + long_text + long_text + "!\n1: x\n");
  EXPECT_EQ(debug_buf, temp_debug_buf);
  EXPECT_EQ(debug_buf_size, DEBUG_TEMP_BUF_SIZE);
  EXPECT_EQ(dstart, nullptr);  // nothing was allocated
}

TEST(debug_log, failed_growth_drops_the_message_and_the_log_goes_on) {
  dprint("a\n");
  // Refuses the next allocation, here the growth for the 300 letters. That message has already
  // used number 1, so the error's two lines become 2 and 3, and "b" becomes 4.
  mem_refuse_countdown = 1;
  dprint("%s\n", std::string(300, 'w').c_str());
  dprint("b\n");
  dprint("%s\n", std::string(300, 'v').c_str());
  const std::string log = read_file("log.txt");
  const std::string block = std::to_string(512 + MEM_HEADER_SIZE);
  EXPECT_EQ(log, "0: a\n2: MEM ALLOC ERROR " + block +
                     "\n3: resized block\n4: b\n5: " + std::string(300, 'v') + "\n");
  EXPECT_EQ(log.find('w'), std::string::npos);
}

// A log.txt that cannot be written (a full disk: /dev/full; a name taken by
// a folder, as in a read-only folder the file cannot be opened): one line on
// standard error, once; the messages go on, numbered, on stdout.
TEST(debug_log, an_unwritable_log_is_said_once_and_the_log_goes_on) {
  struct unwritable_case {
    const char* name;
    void (*make)();
    const char* reason;
  };
  const unwritable_case cases[] = {
      {"full disk", [] { ASSERT_EQ(symlink("/dev/full", "log.txt"), 0); },
       "No space left on device"},
      {"not a file", [] { ASSERT_EQ(mkdir("log.txt", 0700), 0); }, "Is a directory"},
  };
  for (const unwritable_case& c : cases) {
    debug_reset();
    c.make();
    const int n = debug_count;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    dprint("first\n");
    dprint("second %d\n", 2);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("log.txt cannot be written (") + c.reason +
                       "); the log goes on on standard output only\n")
        << c.name;
    EXPECT_EQ(out, std::to_string(n) + ": first\n" + std::to_string(n + 1) + ": second 2\n")
        << c.name;
    // One call for each kind of obstacle: rmdir takes the folder away but fails on the link, which
    // std::remove then deletes without touching /dev/full.
    rmdir("log.txt");
    std::remove("log.txt");
  }
  // Writable again: the log file goes on.
  dprint("third\n");
  // No debug_reset came in between, so an earlier failure must not stop later messages from trying
  // the file again.
  EXPECT_EQ(read_file("log.txt"), std::to_string(debug_count - 1) + ": third\n");
}
