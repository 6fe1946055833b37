// viewer_x11 on a virtual X server with a small issue made by the test: a
// font picture (the built-in 8x8 glyphs scaled up, plus a solid block for
// "@"), a menu and pages with Cyrillic text, J2K backgrounds and one JPEG,
// and the overlay pair. Input comes from xdotool, checks from screenshots
// and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/wm/wm.h"
#include "tests/support/xvfb.h"

namespace {

// Generous: the machine may be heavily loaded.
constexpr int WAIT_MS = 60000;
constexpr const char* TITLE = "Kalmaris #4 (2007)";
constexpr int CELL_W = 16;
constexpr int CELL_H = 24;
// With cells of 24 rows at 640 x 480: the band ends at 440 and is 352 high,
// a page step is 368; pages have a pitch of 23, the menu 21.
constexpr int PAGE_PITCH = CELL_H - 1;
constexpr int MENU_PITCH = CELL_H - 3;
constexpr int PAGE_STEP = 368;
constexpr std::uint32_t PAGE2_COLOR = 0x1EA05A;  // (30, 160, 90)

void pnm(const std::string& path, int w, int h, const std::vector<std::uint8_t>& px, bool grey) {
  std::ofstream f(path, std::ios::binary);
  f << (grey ? "P5\n" : "P6\n") << w << " " << h << "\n255\n";
  f.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
}

void jpeg(const std::string& path, int w, int h, const std::vector<std::uint8_t>& px, bool grey) {
  pnm("tmp.pnm", w, h, px, grey);
  const std::string cmd = std::string("cjpeg -quality 100 ") + (grey ? "-grayscale " : "") +
                          "-outfile " + path + " tmp.pnm";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void j2k(const std::string& path, int w, int h, std::uint32_t color) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < w * h; i++) {
    px.push_back(static_cast<std::uint8_t>(color >> 16));
    px.push_back(static_cast<std::uint8_t>(color >> 8));
    px.push_back(static_cast<std::uint8_t>(color));
  }
  pnm("tmp.ppm", w, h, px, false);
  const std::string cmd = "opj_compress -i tmp.ppm -o " + path + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void text(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// Line k of page 2 is (k % 9) + 1 solid blocks, so a row through the blocks
// tells which line is shown there.
std::string block_lines() {
  std::string t;
  for (int k = 0; k < 80; k++) t += std::string(k % 9 + 1, '@') + "\r\n";
  return t;
}

void make_issue() {
  std::filesystem::create_directories("data");
  text("config.ini", "/ the test's screen\r\nwidth 640\r\nheight 480\r\n");
  const int fw = 32 * CELL_W;
  std::vector<std::uint8_t> font(static_cast<size_t>(fw) * 8 * CELL_H, 0);
  for (int c = 33; c < 256; c++) {
    const int x0 = (c % 32) * CELL_W;
    const int y0 = (c / 32) * CELL_H;
    for (int r = 0; r < 16; r++)
      for (int k = 0; k < 16; k++) {
        bool ink = (font8x8[c * 8 + r / 2] >> (7 - k / 2)) & 1;
        // "@" is one 8 x 8 block of full ink: exact through the JPEG.
        if (c == '@') ink = r >= 4 && r < 12 && k < 8;
        if (ink) font[(y0 + 4 + r) * fw + x0 + k] = 255;
      }
  }
  jpeg("data/font_288.jpg", fw, 8 * CELL_H, font, true);
  // Menu (Windows-1251): a heading, two entries, an empty line, a heading,
  // then entries 2 to 16: 20 lines, 68 pixels more than the band.
  std::string menu =
      "#\xca\xe0\xeb\xec\xe0\xf0\xe8\xf1 #4\r\n\xcf\xe5\xf0\xe2\xe0\xff\r\n"
      "\xc2\xf2\xee\xf0\xe0\xff\r\n\r\n#\xc5\xf9\xb8\r\n";
  for (int p = 2; p < 17; p++) menu += "\xd1\xf2\xe0\xf2\xfc\xff " + std::to_string(p) + "\r\n";
  text("data/txt_.txt", menu.substr(0, menu.size() - 2));
  for (int p = 0; p < 31; p++) {
    char name[32];
    std::snprintf(name, sizeof name, "data/%02d.txt", p);
    text(name, p == 2 ? block_lines() : "\xd2\xe5\xea\xf1\xf2 " + std::to_string(p) + "\r\n");
  }
  j2k("data/back00.j2k", 64, 48, 0x808080);
  j2k("data/back01.j2k", 64, 48, 0x808080);
  j2k("data/back02.j2k", 64, 48, PAGE2_COLOR);
  std::vector<std::uint8_t> rgb(64 * 48 * 3, 180);
  jpeg("data/back17.jpg", 64, 48, rgb, false);
  // Overlay: a white bar over the top-left corner.
  std::vector<std::uint8_t> color(640 * 480, 255), alpha(640 * 480, 0);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 200; x++) alpha[y * 640 + x] = 255;
  jpeg("data/fg_color.jpg", 640, 480, color, true);
  jpeg("data/fg_alpha.jpg", 640, 480, alpha, true);
  std::filesystem::remove("tmp.pnm");
  std::filesystem::remove("tmp.ppm");
}

bool dark(std::uint32_t c) {
  return ((c >> 16) & 255) < 70 && ((c >> 8) & 255) < 70 && (c & 255) < 70;
}

// Runs of dark pixels along one row of the text column.
int runs(const xvfb_image& img, int y) {
  int n = 0;
  bool in = false;
  for (int x = 0; x < 460; x++) {
    const bool d = dark(img.color(x, y));
    if (d && !in) n++;
    in = d;
  }
  return n;
}

// Text pixels of the fully opaque band: exactly black, which the fractal
// never is.
std::vector<bool> text_mask(const xvfb_image& img) {
  std::vector<bool> m;
  for (int y = 88; y < 440; y++)
    for (int x = 0; x < 640; x++) m.push_back(img.color(x, y) == 0);
  return m;
}

class viewer_e2e : public testing::Test {
 protected:
  void SetUp() override {
    make_issue();
    ASSERT_TRUE(xvfb_start(&x_.server, 640, 480, 24));
  }
  void start() {
    pid_ = xvfb_spawn(x_.server, {VIEWER_X11_PATH}, ".", "viewer.out");
    ASSERT_GT(pid_, 0);
    window_ = xvfb_find_window(x_.server, TITLE, WAIT_MS);
    ASSERT_FALSE(window_.empty()) << xvfb_read_text("viewer.out");
    ASSERT_TRUE(xvfb_xdotool(x_.server, "mousemove 300 200"));
    ASSERT_TRUE(xvfb_xdotool(x_.server, "windowfocus --sync " + window_));
  }
  void TearDown() override {
    if (pid_ > 0) xvfb_wait(pid_, 1);
  }
  // Input is sent in order; each step waits for its effect on the screen.
  void xdo(const std::string& args) { ASSERT_TRUE(xvfb_xdotool(x_.server, args)) << args; }
  xvfb_image shot() {
    xvfb_image img;
    EXPECT_TRUE(xvfb_screenshot(x_.server, window_, &img));
    if (img.width < 640 || img.height < 480) {
      ADD_FAILURE() << "screenshot " << img.width << "x" << img.height;
      img.width = 640;
      img.height = 480;
      img.rgb.assign(640 * 480 * 3, 255);
    }
    return img;
  }
  // Takes screenshots until one satisfies `ok` (the viewer draws on its own
  // time), at most WAIT_MS; the last one stays in last_.
  template <class Pred>
  bool eventually(Pred ok) {
    return xvfb_wait_for(
        [&] {
          last_ = shot();
          return ok(last_);
        },
        WAIT_MS);
  }
  void click_menu_line(int line, int menu_offset) {
    const int y = 88 - menu_offset + line * MENU_PITCH + MENU_PITCH / 2;
    xdo("mousemove 320 " + std::to_string(y));
    xdo("mousedown 1 mouseup 1");
  }

  xvfb_guard x_;
  pid_t pid_ = -1;
  std::string window_;
  xvfb_image last_;
};

bool on_page2(const xvfb_image& img) {
  return img.color(600, 300) == PAGE2_COLOR;
}
// Which line of page 2 is at the top of the band, as its number of blocks.
auto top_blocks(int n) {
  return [n](const xvfb_image& img) { return runs(img, 88 + 8) == n; };
}

TEST_F(viewer_e2e, MenuPagesScrollingAndBack) {
  start();
  // The menu animates.
  const xvfb_image a = shot();
  EXPECT_TRUE(eventually([&](const xvfb_image& img) { return img.rgb != a.rgb; }));
  EXPECT_FALSE(on_page2(a));

  // A wheel step scrolls the menu to its end (68 pixels); remember its text.
  xdo("click 5");
  std::vector<bool> menu_text;
  EXPECT_TRUE(eventually([&](const xvfb_image& img) {
    menu_text = text_mask(img);
    return runs(img, 88 - 68 + 5 * MENU_PITCH + 6) > 0 &&
           std::count(menu_text.begin(), menu_text.end(), true) > 200;
  }));

  // The third entry (line 5) opens page 2: its background is on screen and
  // its first line (one block) is at the top of the band.
  click_menu_line(5, 68);
  ASSERT_TRUE(eventually(on_page2));
  EXPECT_TRUE(eventually(top_blocks(1)));
  // The overlay bar is drawn on top.
  EXPECT_EQ(last_.color(100, 20) & 0xF0F0F0, 0xF0F0F0u);

  // Shift+Page Down moves by one page: line 16 ((16 % 9) + 1 = 8 blocks)
  // comes to the top of the band, line 17 below it.
  static_assert(PAGE_STEP == 16 * PAGE_PITCH, "one page step is 16 lines of the page");
  xdo("key shift+Next");
  EXPECT_TRUE(eventually(top_blocks(8)));
  EXPECT_EQ(runs(last_, 88 + PAGE_PITCH + 8), 9);
  xdo("key shift+Prior");
  EXPECT_TRUE(eventually(top_blocks(1)));
  // The wheel does the same.
  xdo("click 5");
  EXPECT_TRUE(eventually(top_blocks(8)));

  // Escape: back to the menu where it was.
  xdo("key Escape");
  EXPECT_TRUE(eventually(
      [&](const xvfb_image& img) { return !on_page2(img) && text_mask(img) == menu_text; }));

  // The right button on a page returns to the menu as well.
  click_menu_line(5, 68);
  EXPECT_TRUE(eventually(on_page2));
  xdo("click 3");
  EXPECT_TRUE(eventually([](const xvfb_image& img) { return !on_page2(img); }));

  // Escape on the menu ends the program in order.
  xdo("key Escape");
  EXPECT_EQ(xvfb_wait(pid_, WAIT_MS), 0);
  pid_ = -1;
  const std::string log = xvfb_read_text("log.txt");
  EXPECT_NE(log.find("MEMORY CLEANUP"), std::string::npos);
  EXPECT_NE(log.find("BYE !"), std::string::npos);
}

// Without "menu_keys 1" Return and the keypad's Enter do nothing: the
// Escape behind them ends the program at once. With it, Down three times
// and Return (or the keypad's Enter) open the third entry, page 2, as a
// click on its line does.
TEST_F(viewer_e2e, MenuKeysOpenPagesOnlyWithTheOption) {
  start();
  xdo("key Return KP_Enter");
  xdo("key Escape");
  EXPECT_EQ(xvfb_wait(pid_, WAIT_MS), 0) << "Return or KP_Enter opened something";
  pid_ = -1;

  text("config.ini", "width 640\r\nheight 480\r\nmenu_keys 1\r\n");
  start();
  xdo("key Down Down Down Return");
  ASSERT_TRUE(eventually(on_page2));
  EXPECT_TRUE(eventually(top_blocks(1)));
  // End and Home: the last line of the text ((79 % 9) + 1 = 8 blocks) at
  // the bottom of the band (above the empty line after the last line end),
  // then the first at the top.
  xdo("key End");
  EXPECT_TRUE(eventually([](const xvfb_image& img) {
    return runs(img, 440 - 2 * PAGE_PITCH + 8) == 8 && on_page2(img);
  }));
  xdo("key Home");
  EXPECT_TRUE(eventually(top_blocks(1)));
  xdo("key Escape");
  EXPECT_TRUE(eventually([](const xvfb_image& img) { return !on_page2(img); }));
  xdo("key Down Down Down KP_Enter");
  EXPECT_TRUE(eventually(on_page2)) << "KP_Enter did not open the entry";
  xdo("key Escape");
  EXPECT_TRUE(eventually([](const xvfb_image& img) { return !on_page2(img); }));
  xdo("key Escape");
  EXPECT_EQ(xvfb_wait(pid_, WAIT_MS), 0);
  pid_ = -1;
}

// The clock through local midnight, and set back one hour, while a page
// scrolls. libfaketime gives the viewer a clock frozen at the case's start
// until the page glides (Line Down held), then lets it run from there and
// moves it as the case says; it rereads its setting from a file. The text
// glides on and never jumps to its end, which the last lines of the page,
// all empty, would show as a band without text.
struct clock_case {
  const char* name;
  const char* start;              // local time of day, frozen until the glide
  std::vector<std::string> then;  // the clock's settings while the page glides
};

void PrintTo(const clock_case& c, std::ostream* os) {
  *os << c.name;
}

class viewer_clock : public viewer_e2e, public testing::WithParamInterface<clock_case> {};

TEST_P(viewer_clock, scrolling_goes_on_and_never_jumps_to_the_end) {
  const clock_case& c = GetParam();
  ASSERT_STRNE(LIBFAKETIME_PATH, "") << "libfaketime.so.1 is missing (Debian package faketime)";
  // No two lines alike (line k: k % 9 + 1 blocks, a space, k / 9 + 1
  // blocks), so any scroll changes the picture of the band.
  std::string page;
  for (int k = 0; k < 80; k++)
    page += std::string(k % 9 + 1, '@') + " " + std::string(k / 9 + 1, '@') + "\r\n";
  for (int k = 0; k < 30; k++) page += "\r\n";
  text("data/02.txt", page);
  const std::string rc = (std::filesystem::current_path() / "faketime.rc").string();
  const auto set_clock = [&](const std::string& setting) { std::ofstream(rc) << setting << "\n"; };
  constexpr const char* DAY = "2026-01-15 ";
  set_clock(std::string(DAY) + c.start);
  pid_ = xvfb_spawn(x_.server, {VIEWER_X11_PATH}, ".", "viewer.out",
                    {std::string("LD_PRELOAD=") + LIBFAKETIME_PATH, "FAKETIME_TIMESTAMP_FILE=" + rc,
                     "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"});
  ASSERT_GT(pid_, 0);
  window_ = xvfb_find_window(x_.server, TITLE, WAIT_MS);
  ASSERT_FALSE(window_.empty()) << xvfb_read_text("viewer.out");
  xdo("mousemove 300 200");
  xdo("windowfocus --sync " + window_);
  click_menu_line(5, 0);
  ASSERT_TRUE(eventually(on_page2));
  ASSERT_TRUE(eventually(top_blocks(2)));
  const xvfb_image at_top = last_;

  // The page glides at 80 pixels a second; each setting of the clock holds
  // for three seconds of the real clock, which drives the viewer's, and
  // until the page has moved on since the setting (a busy machine may draw
  // late).
  xdo("keydown Down");
  for (const std::string& setting : c.then) {
    std::string running = "@";  // appended: GCC 12's -Wrestrict misreads "@" + string
    running += DAY;
    running += setting;
    const xvfb_image at_setting = shot();
    set_clock(running);
    const std::time_t until = std::time(nullptr) + 3;
    ASSERT_TRUE(xvfb_wait_for([&] { return std::time(nullptr) > until; }, WAIT_MS))
        << "the clock did not move on";
    EXPECT_TRUE(eventually([&](const xvfb_image& img) { return img.rgb != at_setting.rgb; }))
        << "the page stopped gliding with the clock at " << setting;
  }
  xdo("keyup Down");
  // At rest (two equal pictures in a row) the band still shows text.
  xvfb_image before = shot();
  EXPECT_TRUE(eventually([&](const xvfb_image& img) {
    const bool same = img.rgb == before.rgb;
    before = img;
    return same;
  }));
  const auto band_has_text = [](const xvfb_image& img) {
    for (int y = 88; y < 440; y += 4)
      if (runs(img, y) > 0) return true;
    return false;
  };
  EXPECT_TRUE(band_has_text(last_)) << "the page jumped to its end";
  EXPECT_NE(last_.rgb, at_top.rgb) << "the page did not scroll";
  xdo("key Escape");
  xdo("key Escape");
  EXPECT_EQ(xvfb_wait(pid_, WAIT_MS), 0);
  pid_ = -1;
  EXPECT_NE(xvfb_read_text("log.txt").find("BYE !"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    clock, viewer_clock,
    testing::Values(clock_case{"midnight", "23:59:58", {"23:59:58"}},
                    clock_case{"one_hour_back", "12:00:00", {"12:00:00", "11:00:03"}}),
    [](const testing::TestParamInfo<clock_case>& info) { return std::string(info.param.name); });

TEST_F(viewer_e2e, MissingFontIsReportedAndEndsTheProgram) {
  std::filesystem::remove("data/font_288.jpg");
  pid_ = xvfb_spawn(x_.server, {VIEWER_X11_PATH}, ".", "viewer.out");
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(xvfb_wait(pid_, WAIT_MS), 1);
  pid_ = -1;
  EXPECT_NE(xvfb_read_text("viewer.out").find("data/font_288.jpg"), std::string::npos);
  const std::string log = xvfb_read_text("log.txt");
  EXPECT_NE(log.find("data/font_288.jpg"), std::string::npos);
  EXPECT_NE(log.find("BYE !"), std::string::npos);
}

// --desktop (the desktop menu's start): a start that fails is also said in a
// message window, through the first of zenity, kdialog and xmessage on PATH;
// without the option none is run. Stand-ins record their arguments.
TEST_F(viewer_e2e, DesktopStartSaysWhyInAMessageWindow) {
  namespace fs = std::filesystem;
  auto stand_in = [](const std::string& dir, const std::string& name) {
    fs::create_directories(dir);
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$RECORD\"\n";
    fs::permissions(path, fs::perms::owner_all);
  };
  stand_in("tools_all", "zenity");
  stand_in("tools_all", "xmessage");
  stand_in("tools_x", "xmessage");
  fs::create_directories("tools_none");
  fs::create_directories("elsewhere");
  const std::string here = fs::current_path().string();
  struct run_case {
    const char* name;
    const char* tools;
    bool desktop;
    bool font_missing;
    int status;
    std::vector<std::string> said;  // in the record, in order; empty: nothing run
  };
  const run_case cases[] = {
      {"no issue, zenity first",
       "tools_all",
       true,
       false,
       1,
       {"/zenity", "--error", "--no-markup", "--title=viewer_x11",
        "--text=viewer_x11: no data folder in " + here + "/elsewhere: start the program as"}},
      {"no issue, only xmessage",
       "tools_x",
       true,
       false,
       1,
       {"/xmessage", "-center", "-title", "viewer_x11", "viewer_x11: no data folder in"}},
      {"font missing",
       "tools_all",
       true,
       true,
       1,
       {"/zenity", "--text=viewer_x11: cannot load the font picture data/font_288.jpg"}},
      {"font missing, no option", "tools_all", false, true, 1, {}},
      {"no issue, no tool", "tools_none", true, false, 1, {}},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.font_missing) fs::rename("data/font_288.jpg", "font.keep");
    fs::remove("record.txt");
    std::vector<std::string> argv = {VIEWER_X11_PATH};
    if (c.desktop) argv.push_back("--desktop");
    pid_ = xvfb_spawn(x_.server, argv, c.font_missing ? "." : "elsewhere", here + "/viewer.out",
                      {"PATH=" + here + "/" + c.tools, "RECORD=" + here + "/record.txt"});
    ASSERT_GT(pid_, 0);
    EXPECT_EQ(xvfb_wait(pid_, WAIT_MS), c.status);
    pid_ = -1;
    if (c.font_missing) fs::rename("font.keep", "data/font_288.jpg");
    const std::string record = fs::exists("record.txt") ? xvfb_read_text("record.txt") : "";
    if (c.said.empty()) {
      EXPECT_EQ(record, "");
    } else {
      std::size_t at = 0;
      for (const std::string& s : c.said) {
        at = record.find(s, at);
        ASSERT_NE(at, std::string::npos) << s << " not in:\n" << record;
      }
    }
    const std::string out = xvfb_read_text("viewer.out");
    if (std::string(c.tools) == "tools_none") {
      EXPECT_NE(out.find("viewer_x11: no zenity, kdialog or xmessage to show this in a window"),
                std::string::npos)
          << out;
    }
  }
}

// The log's lines without their numbers, leaving out those containing `skip`.
std::vector<std::string> log_texts(const std::string& log, const std::string& skip) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) line = line.substr(colon + 2);
    if (line.find(skip) == std::string::npos) out.push_back(line);
  }
  return out;
}

// "pace 1": the menu animates and input acts as before, and page 2 (opened,
// then a page further) shows the very frames it shows without the option;
// without it the log is the log of before, the paced one has one line more.
TEST_F(viewer_e2e, PacedFramesAnimateActAndMatchTheUnpacedOnes) {
  struct session {
    xvfb_image opened, stepped;
    std::string log;
  };
  const auto run = [&](const std::string& options, session* out) {
    text("config.ini", "width 640\r\nheight 480\r\n" + options);
    std::filesystem::remove("log.txt");
    start();
    const xvfb_image a = shot();
    EXPECT_TRUE(eventually([&](const xvfb_image& img) { return img.rgb != a.rgb; }))
        << "the menu stood still";
    click_menu_line(5, 0);
    ASSERT_TRUE(eventually(on_page2));
    ASSERT_TRUE(eventually(top_blocks(1)));
    out->opened = last_;
    xdo("key shift+Next");
    ASSERT_TRUE(eventually(top_blocks(8)));
    out->stepped = last_;
    xdo("key Escape");
    ASSERT_TRUE(eventually([](const xvfb_image& img) { return !on_page2(img); }));
    xdo("key Escape");
    ASSERT_EQ(xvfb_wait(pid_, WAIT_MS), 0);
    pid_ = -1;
    out->log = xvfb_read_text("log.txt");
  };
  session paced, plain;
  ASSERT_NO_FATAL_FAILURE(run("pace 1\r\n", &paced));
  ASSERT_NO_FATAL_FAILURE(run("", &plain));
  // Xvfb's mode has no timings: the rate taken is 60 Hz.
  EXPECT_NE(paced.log.find("device: frames paced at 60.000 Hz (rate unknown)\n"), std::string::npos)
      << paced.log;
  EXPECT_EQ(plain.log.find("paced"), std::string::npos) << plain.log;
  EXPECT_EQ(log_texts(paced.log, "device: frames paced at "), log_texts(plain.log, "\x01"));
  EXPECT_TRUE(paced.opened.rgb == plain.opened.rgb) << "page 2 as opened differs";
  EXPECT_TRUE(paced.stepped.rgb == plain.stepped.rgb) << "page 2 a page further differs";
}

// ------------------------------------------------------------ scale and fullscreen
// On a screen of 1600 x 1200 (24 and 16 bits): page 2 at rest at scale 1,
// at scale 2 (shared memory and plain puts) and in fullscreen, each opened
// by a click on its menu line where that line appears on the screen.

constexpr int BIG_W = 1600;
constexpr int BIG_H = 1200;
constexpr int MENU_LINE5_Y = 88 + 5 * MENU_PITCH + MENU_PITCH / 2;

// The number of frames presented when the log line with `skipped`
// skipped frames was written; -1 when there is none.
int presented_at(const std::string& log, int skipped) {
  const std::string tail = " presented, " + std::to_string(skipped) + " skipped";
  const std::size_t at = log.find(tail);
  if (at == std::string::npos) return -1;
  const std::size_t start = log.rfind("frames: ", at);
  if (start == std::string::npos) return -1;
  return std::atoi(log.c_str() + start + 8);
}

class viewer_screens : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    make_issue();
    ASSERT_TRUE(xvfb_start(&x_.server, BIG_W, BIG_H, GetParam()));
  }
  void TearDown() override {
    if (pid_ > 0) xvfb_wait(pid_, 1);
  }
  // Starts the viewer with `options` added to config.ini, clicks the third
  // menu entry where it appears at `scale` with the picture at (x0, y0) and
  // waits until page 2 has stood still for 40 frames.
  void open_page2(const std::string& options, int scale, int x0, int y0,
                  const std::vector<std::string>& env = {}) {
    text("config.ini", "width 640\r\nheight 480\r\n" + options);
    std::filesystem::remove("log.txt");
    std::vector<std::string> all = env;
    all.push_back("SOLVANE_FRAME_LOG=1");
    pid_ = xvfb_spawn(x_.server, {VIEWER_X11_PATH}, ".", "viewer.out", all);
    ASSERT_GT(pid_, 0);
    window_ = xvfb_find_window(x_.server, TITLE, WAIT_MS);
    ASSERT_FALSE(window_.empty()) << "no window of the viewer\n" << seen();
    ASSERT_TRUE(xvfb_xdotool(x_.server, "windowfocus --sync " + window_)) << seen();
    const int x = x0 + 320 * scale, y = y0 + MENU_LINE5_Y * scale;
    ASSERT_TRUE(xvfb_xdotool(x_.server, "mousemove --window " + window_ + " " + std::to_string(x) +
                                            " " + std::to_string(y) + " mousedown 1 mouseup 1"))
        << seen();
    ASSERT_TRUE(xvfb_wait_for_text("log.txt", " 40 skipped", WAIT_MS)) << seen();
    const std::string log = xvfb_read_text("log.txt");
    // At rest nothing is presented: no frame between the 20th and the 40th skipped one.
    EXPECT_GT(presented_at(log, 20), 0) << log;
    EXPECT_EQ(presented_at(log, 20), presented_at(log, 40)) << log;
  }
  xvfb_image shot() {
    xvfb_image img;
    EXPECT_TRUE(xvfb_screenshot(x_.server, window_, &img));
    return img;
  }
  // What the test sees of the viewer and the screen, for failure messages.
  std::string seen() {
    std::string tree;
    xvfb_run(x_.server, "xwininfo -root -tree 2>&1", &tree);
    return "viewer output:\n" + xvfb_read_text("viewer.out") + "\nlog.txt:\n" +
           xvfb_read_text("log.txt") + "\nwindows:\n" + tree;
  }
  // The first Escape goes back to the menu (the page at rest gives way to
  // the animated menu), the second ends the program, whose window then goes.
  void quit() {
    const xvfb_image page = shot();
    ASSERT_TRUE(xvfb_xdotool(x_.server, "key Escape")) << seen();
    xvfb_image now;
    ASSERT_TRUE(xvfb_wait_for(
        [&] { return xvfb_screenshot(x_.server, window_, &now) && now.pixels != page.pixels; },
        WAIT_MS))
        << "the page stayed after Escape\n"
        << seen();
    // (xdotool may report the window gone before it is done.)
    xvfb_xdotool(x_.server, "key Escape");
    const int code = xvfb_wait(pid_, WAIT_MS);
    pid_ = -1;
    ASSERT_EQ(code, 0) << "the viewer did not end after Escape on the menu\n" << seen();
    ASSERT_TRUE(
        xvfb_wait_for([&] { return xvfb_find_window(x_.server, TITLE, 0).empty(); }, WAIT_MS))
        << "the window stayed after the viewer ended\n"
        << seen();
  }
  // Waits (at most WAIT_MS) for a screenshot of the given size.
  xvfb_image shot_of_size(int w, int h) {
    xvfb_image img;
    const bool ok = xvfb_wait_for(
        [&] {
          return xvfb_screenshot(x_.server, window_, &img) && img.width == w && img.height == h;
        },
        WAIT_MS);
    EXPECT_TRUE(ok) << "wanted " << w << "x" << h << ", the window is " << img.width << "x"
                    << img.height << "\n"
                    << seen();
    return img;
  }

  // Page 2 in fullscreen, Alt+Enter to a window and back, then quit.
  void fullscreen_and_back(const xvfb_image& page);

  xvfb_guard x_;
  pid_t pid_ = -1;
  std::string window_;
};

// Every pixel of `big` inside the picture at (x0, y0) is the pixel of
// `small` at its position divided by `scale`; outside it is black.
void expect_enlarged(const xvfb_image& small, const xvfb_image& big, int scale, int x0, int y0) {
  ASSERT_EQ(small.width, 640);
  ASSERT_EQ(small.height, 480);
  int wrong = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < big.height; y++)
    for (int x = 0; x < big.width; x++) {
      const int sx = x - x0, sy = y - y0;
      const bool inside = sx >= 0 && sy >= 0 && sx < 640 * scale && sy < 480 * scale;
      const std::uint32_t want = inside ? small.raw(sx / scale, sy / scale) : 0;
      if (big.raw(x, y) != want && wrong++ == 0) {
        first_x = x;
        first_y = y;
      }
    }
  EXPECT_EQ(wrong, 0) << "first at " << first_x << "," << first_y;
  if (wrong != 0) {
    xvfb_save_ppm(small, "small.ppm");  // kept with the test's folder
    xvfb_save_ppm(big, "big.ppm");
  }
}

// The picture at the largest scale that fits (2), centred; Alt+Enter gives
// a window of the page's own size (no scale given) and back.
void viewer_screens::fullscreen_and_back(const xvfb_image& page) {
  ASSERT_NO_FATAL_FAILURE(open_page2("fullscreen 1\r\n", 2, 160, 120));
  expect_enlarged(page, shot_of_size(BIG_W, BIG_H), 2, 160, 120);
  ASSERT_TRUE(xvfb_xdotool(x_.server, "key --window " + window_ + " alt+Return"));
  expect_enlarged(page, shot_of_size(640, 480), 1, 0, 0);
  ASSERT_TRUE(xvfb_xdotool(x_.server, "key --window " + window_ + " alt+Return"));
  expect_enlarged(page, shot_of_size(BIG_W, BIG_H), 2, 160, 120);
  ASSERT_NO_FATAL_FAILURE(quit());
}

TEST_P(viewer_screens, scaled_and_fullscreen_pages_are_the_page_enlarged) {
  ASSERT_NO_FATAL_FAILURE(open_page2("", 1, 0, 0));
  const xvfb_image page = shot();
  ASSERT_EQ(page.color(600, 300) & 0xF8F8F8, PAGE2_COLOR & 0xF8F8F8);
  ASSERT_NO_FATAL_FAILURE(quit());

  for (const char* no_shm : {"SOLVANE_NO_SHM", "SOLVANE_NO_SHM=1"}) {
    ASSERT_NO_FATAL_FAILURE(open_page2("scale 2\r\n", 2, 0, 0, {no_shm}));
    const xvfb_image scaled = shot();
    ASSERT_EQ(scaled.width, 1280);
    ASSERT_EQ(scaled.height, 960);
    expect_enlarged(page, scaled, 2, 0, 0);
    ASSERT_NO_FATAL_FAILURE(quit());
  }

  // Fullscreen without a window manager: a window of the screen's size.
  fullscreen_and_back(page);
}

// Under a window manager (openbox): a scale whose window would not fit is
// reduced, and fullscreen is the window manager's.
TEST_P(viewer_screens, under_a_window_manager) {
  ASSERT_EQ(std::system("command -v openbox >/dev/null 2>&1"), 0)
      << "openbox is missing (Debian package openbox, in scripts/deps/x11.txt)";
  // Openbox announces itself on the root window early in its start, and a
  // window mapped before its start is over may be left unmanaged (its map
  // request waits in openbox's queue until some other event comes): wait
  // for the command openbox runs once it has started.
  // (Openbox runs it in the home folder: the path is absolute.)
  const std::string ready = (std::filesystem::current_path() / "wm.ready").string();
  const pid_t wm =
      xvfb_spawn(x_.server, {"/bin/sh", "-c", "exec openbox --startup \"touch " + ready + "\""},
                 ".", "wm.out");
  ASSERT_GT(wm, 0);
  ASSERT_TRUE(xvfb_wait_for([&] { return std::filesystem::exists(ready); }, WAIT_MS))
      << "openbox did not finish its start\n"
      << xvfb_read_text("wm.out");

  ASSERT_NO_FATAL_FAILURE(open_page2("", 1, 0, 0));
  const xvfb_image page = shot();
  ASSERT_NO_FATAL_FAILURE(quit());

  ASSERT_NO_FATAL_FAILURE(open_page2("scale 3\r\n", 2, 0, 0));
  EXPECT_NE(xvfb_read_text("log.txt").find("scale 3 does not fit the screen, using 2"),
            std::string::npos);
  expect_enlarged(page, shot_of_size(1280, 960), 2, 0, 0);
  ASSERT_NO_FATAL_FAILURE(quit());

  fullscreen_and_back(page);
  kill(wm, SIGTERM);
  xvfb_wait(wm, WAIT_MS);
}

INSTANTIATE_TEST_SUITE_P(depths, viewer_screens, testing::Values(24, 16));

}  // namespace
