// The demo issue, built by make_issue, opened in viewer_x11 on a virtual X
// server: the menu shows, a click opens a page whose background is the
// picture make_issue drew, Escape goes back and then quits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/xvfb.h"
#include "tests/tools/issue_screen.h"
#include "tools/make_issue/make_issue.h"

namespace {

// Deadline of every wait: generous, so a loaded machine only makes it slower.
constexpr int WAIT_MS = 60000;

}  // namespace

TEST(make_issue_viewer, demo_issue_opens_in_the_viewer) {
  make_issue::build_options o;
  o.demo = true;
  make_issue::report r;
  ASSERT_TRUE(make_issue::build_issue(SOLVANE_SOURCE_DIR "/demo/issue", "issue", o, r));

  xvfb_guard g;
  ASSERT_TRUE(xvfb_start(&g.server, 640, 480, 24));
  const pid_t viewer = xvfb_spawn(g.server, {VIEWER_X11_PROGRAM}, "issue", "out.txt");
  ASSERT_GT(viewer, 0);
  const std::string win = xvfb_find_window(g.server, "Kalmaris #4 (2007)", WAIT_MS);
  ASSERT_FALSE(win.empty());
  ASSERT_TRUE(xvfb_xdotool(g.server, "windowfocus --sync " + win));

  // The menu: dark letters over the light fractal, the overlay's dark frame.
  const auto menu_line = [](const xvfb_image& img) {
    return img.width == 640 && img.height == 480 && dark_pixels(img, 150, 220, 490, 253, 80) > 150;
  };
  xvfb_image menu;
  EXPECT_TRUE(xvfb_wait_for_screen(
      g.server, win,
      [&](const xvfb_image& img) {
        return menu_line(img) && dark_pixels(img, 0, 0, 640, 1, 120) == 640 &&
               dark_pixels(img, 10, 30, 630, 31, 120) == 0;
      },
      WAIT_MS, &menu));
  ASSERT_EQ(menu.width, 640);
  ASSERT_EQ(menu.height, 480);
  EXPECT_GT(dark_pixels(menu, 150, 220, 490, 253, 80), 150) << "the line \"A reader's guide\"";
  EXPECT_EQ(dark_pixels(menu, 0, 0, 640, 1, 120), 640) << "the frame along the top edge";
  EXPECT_EQ(dark_pixels(menu, 10, 30, 630, 31, 120), 0) << "inside the frame, above the text";

  // Press and release on the fifth menu line (rows 220 to 252): page 1.
  ASSERT_TRUE(
      xvfb_xdotool(g.server, "mousemove --window " + win + " 320 236 mousedown 1 mouseup 1"));
  // Right of the text column the background is make_issue's picture,
  // decoded from its JPEG 2000 file and scaled 1:1.
  const make_issue::picture back = make_issue::demo_background(1);
  const auto off_background = [&](const xvfb_image& page) {
    int off = 0;
    for (int y = 100; y < 460; y += 7)
      for (int x = 470; x < 630; x += 7) {
        const std::uint32_t c = page.color(x, y);
        const std::uint8_t* want = &back.pixels[(static_cast<std::size_t>(y) * 640 + x) * 3];
        if (std::abs(static_cast<int>((c >> 16) & 0xFF) - want[0]) > 12 ||
            std::abs(static_cast<int>((c >> 8) & 0xFF) - want[1]) > 12 ||
            std::abs(static_cast<int>(c & 0xFF) - want[2]) > 12)
          off++;
      }
    return off;
  };
  xvfb_image page;
  EXPECT_TRUE(xvfb_wait_for_screen(
      g.server, win,
      [&](const xvfb_image& img) {
        return img.width == 640 && img.height == 480 &&
               dark_pixels(img, 560, 7, 632, 43, 80) > 20 && off_background(img) == 0;
      },
      WAIT_MS, &page));
  ASSERT_EQ(page.width, 640);
  EXPECT_GT(dark_pixels(page, 560, 7, 632, 43, 80), 20) << "the page number";
  EXPECT_EQ(off_background(page), 0);

  ASSERT_TRUE(xvfb_xdotool(g.server, "key Escape"));
  xvfb_image back_menu;
  EXPECT_TRUE(xvfb_wait_for_screen(
      g.server, win,
      [&](const xvfb_image& img) { return menu_line(img) && off_background(img) != 0; }, WAIT_MS,
      &back_menu))
      << "back on the menu";
  ASSERT_TRUE(xvfb_xdotool(g.server, "key Escape"));
  EXPECT_EQ(xvfb_wait(viewer, WAIT_MS), 0);

  const std::string log = xvfb_read_text("issue/log.txt");
  EXPECT_EQ(log.find("Error in opj_decode()"), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot"), std::string::npos) << log;
}

// An issue's own title (make_issue --title, Windows-1251 in title.txt) names
// the window, as UTF-8 for desktops; a title file that is no title leaves the
// built-in one and says so in the log.
TEST(make_issue_viewer, the_issues_own_title_names_the_window) {
  make_issue::build_options o;
  o.demo = true;
  make_issue::report r;
  ASSERT_TRUE(make_issue::build_issue(SOLVANE_SOURCE_DIR "/demo/issue", "issue", o, r));
  xvfb_guard g;
  ASSERT_TRUE(xvfb_start(&g.server, 640, 480, 24));
  struct title_case {
    const char* file;   // title.txt
    const char* shown;  // the window's name (UTF-8)
    bool logged;        // "title.txt is no title"
  };
  const title_case cases[] = {
      {"Kalmaris #5 (2008)\r\n", "Kalmaris #5 (2008)", false},
      {"\xCA\xE0\xEB\xFC\xEC\xE0\xF0\xE8\xF1 \xB9"
       "5",
       "Кальмарис №5", false},
      {"two\nlines\n", "Kalmaris #4 (2007)", true},
  };
  for (const title_case& c : cases) {
    SCOPED_TRACE(c.shown);
    make_issue::write_file("issue/title.txt", c.file, std::strlen(c.file));
    const pid_t viewer = xvfb_spawn(g.server, {VIEWER_X11_PROGRAM}, "issue", "out.txt");
    ASSERT_GT(viewer, 0);
    const std::string win = xvfb_find_window(g.server, c.shown, WAIT_MS);
    ASSERT_FALSE(win.empty());
    std::string name;
    ASSERT_EQ(xvfb_run(g.server, "xprop -id " + win + " _NET_WM_NAME WM_NAME", &name), 0);
    if (c.file[0] == '\xCA') {
      EXPECT_NE(name.find(std::string("_NET_WM_NAME(UTF8_STRING) = \"") + c.shown + "\""),
                std::string::npos)
          << name;
      EXPECT_NE(name.find(std::string("WM_NAME(COMPOUND_TEXT) = \"") + c.shown + "\""),
                std::string::npos)
          << name;
    }
    ASSERT_TRUE(xvfb_xdotool(g.server, "windowfocus --sync " + win + " key Escape"));
    EXPECT_EQ(xvfb_wait(viewer, WAIT_MS), 0);
    EXPECT_EQ(xvfb_read_text("issue/log.txt").find("title.txt is no title") != std::string::npos,
              c.logged);
  }
}
