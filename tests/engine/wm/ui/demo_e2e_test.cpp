// engine_demo on a virtual X server, driven with xdotool: dialogs, the popup
// menu, the text field, the file selector and the window decorators as a
// user meets them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/xvfb.h"

namespace {

// Deadline of every wait: generous, so a loaded machine only makes it slower.
constexpr int WAIT_MS = 60000;

constexpr std::uint32_t DESKTOP = 0x606060;     // entry 6 of the palette
constexpr std::uint32_t DIALOG = 0xa0a0a0;      // entry 10
constexpr std::uint32_t PANEL = 0xb0b0b0;       // entry 11
constexpr std::uint32_t TITLE_ROW3 = 0xcfcfcf;  // white faded 3/8 toward entry 8

class demo_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_start(&guard.server, 640, 480, 24));
    char buf[512];
    ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
    dir = std::string(buf) + "/work";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    for (const char* f : {"/other.txt", "/sub/pick.txt", "/sub/skip.jpg"})
      std::fclose(std::fopen((dir + f).c_str(), "wb"));
    pid = xvfb_spawn(guard.server, {SOLVANE_BINARY_DIR "/tools/engine_demo"}, dir, "out.txt");
    ASSERT_GT(pid, 0);
    win = xvfb_find_window(guard.server, "Solvane Engine demo", WAIT_MS);
    ASSERT_FALSE(win.empty());
    ASSERT_TRUE(logged("demo: ready"));
    ASSERT_TRUE(pixel_becomes(100, 300, DESKTOP));
  }
  void TearDown() override {
    if (pid > 0) {
      xvfb_xdotool(guard.server, "key --window " + win + " Escape");
      EXPECT_EQ(xvfb_wait(pid, WAIT_MS), 0);
    }
  }

  bool logged(const std::string& line) {
    return xvfb_wait_for_text(dir + "/log.txt", line, WAIT_MS);
  }
  bool act(const std::string& args) { return xvfb_xdotool(guard.server, args); }
  bool click(int x, int y) {
    return act("mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) +
               " click 1");
  }
  bool key(const std::string& k) { return act("key --window " + win + " " + k); }
  // Polls screenshots until the pixel shows the colour (0xRRGGBB).
  bool pixel_becomes(int x, int y, std::uint32_t color) {
    xvfb_image img;
    return xvfb_wait_for_screen(
        guard.server, win,
        [&](const xvfb_image& i) { return i.width > x && i.height > y && i.color(x, y) == color; },
        WAIT_MS, &img);
  }

  xvfb_guard guard;
  std::string dir;
  std::string win;
  pid_t pid = -1;
};

}  // namespace

TEST_F(demo_e2e, message_dialog_opens_and_escape_closes_it) {
  ASSERT_TRUE(click(170, 80));  // "Message"
  ASSERT_TRUE(logged("demo: dialog open"));
  EXPECT_TRUE(pixel_becomes(400, 300, DIALOG));
  ASSERT_TRUE(key("Escape"));
  EXPECT_TRUE(logged("demo: dialog closed"));
  EXPECT_TRUE(pixel_becomes(400, 300, DESKTOP));
}

TEST_F(demo_e2e, popup_menu_second_line_and_typing) {
  ASSERT_TRUE(click(75, 80));                    // "Menu": the popup opens over the button
  ASSERT_TRUE(pixel_becomes(62, 72, 0x909090));  // its title bar, a quarter darker than the menu
  ASSERT_TRUE(click(40, 95));                    // second line, "Save"
  EXPECT_TRUE(logged("demo: menu 1"));

  ASSERT_TRUE(click(100, 108));  // the text field
  ASSERT_TRUE(act("type --window " + win + " --delay 30 Ab@"));
  ASSERT_TRUE(key("Return"));
  EXPECT_TRUE(logged("demo: text Ab@\n"));
}

TEST_F(demo_e2e, file_selector_enters_a_directory_and_returns_the_path) {
  ASSERT_TRUE(click(265, 80));  // "Open file"
  ASSERT_TRUE(logged("demo: file selector open"));
  ASSERT_TRUE(pixel_becomes(400, 204, DIALOG));  // between the name field and the list
  // The list has the focus, its first item is the directory "sub".
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(key("Down"));      // pick.txt into the name field
  ASSERT_TRUE(click(200, 325));  // OK
  EXPECT_TRUE(logged("demo: file " + dir + "/sub/pick.txt\n"));
  EXPECT_TRUE(pixel_becomes(400, 300, DESKTOP));
}

TEST_F(demo_e2e, decorator_moves_by_its_title_and_maximises_on_double_click) {
  // The "List" window's title bar runs from (357, 23) to (603, 37).
  ASSERT_TRUE(pixel_becomes(527, 26, TITLE_ROW3));
  // The device passes on only the last of a burst of motion: the release
  // waits until the window has followed the drag, moved by (-30, +172) with
  // its title now at (327, 195).
  ASSERT_TRUE(act("mousemove --window " + win + " 450 28 mousedown 1"));
  ASSERT_TRUE(act("mousemove --window " + win + " 420 200"));
  EXPECT_TRUE(pixel_becomes(527, 198, TITLE_ROW3));
  ASSERT_TRUE(act("mouseup 1"));
  EXPECT_TRUE(pixel_becomes(527, 198, TITLE_ROW3));
  EXPECT_TRUE(pixel_becomes(580, 26, DESKTOP));
  ASSERT_TRUE(act("mousemove --window " + win + " 450 200 click --repeat 2 --delay 40 1"));
  EXPECT_TRUE(pixel_becomes(630, 3, TITLE_ROW3));
  EXPECT_TRUE(pixel_becomes(630, 470, PANEL));
}
