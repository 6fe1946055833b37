// viewer_x11 with "sound 1" on a virtual X server, with the demo issue's six
// tracks and ALSA pointed at a device of the test's choosing: the null device
// (a real output that needs no sound card), one that cannot open, and the
// option left out. A probe grabs the window's pixels all the while and counts
// the changes of the animated menu, so a digit key that holds up the main
// loop for good shows as a menu that no longer moves. (How long a fade holds
// it is measured by scripts/bench-music.py, not asserted here.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/log_lines.h"
#include "tests/support/xvfb.h"

// Xlib last: its macros (None, Status...) would clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int WAIT_MS = 60000;  // generous: the machine may be loaded
constexpr const char* TITLE = "Kalmaris #4 (2007)";
using clock_type = std::chrono::steady_clock;

// Grabs the window every few ms on its own connection and notes when its
// contents changed.
class screen_probe {
 public:
  screen_probe(const std::string& display, const std::string& window)
      : window_(std::stoul(window)) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_) thread_ = std::thread([this] { loop(); });
  }
  ~screen_probe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  screen_probe(const screen_probe&) = delete;
  screen_probe& operator=(const screen_probe&) = delete;

  bool ok() const { return dpy_ != nullptr; }
  std::size_t changes() {
    std::lock_guard<std::mutex> g(lock_);
    return times_.size();
  }
  // Waits until the window changed `n` more times; false after WAIT_MS.
  bool wait_changes(std::size_t n) {
    const std::size_t target = changes() + n;
    const auto end = clock_type::now() + std::chrono::milliseconds(WAIT_MS);
    while (changes() < target)
      if (clock_type::now() > end)
        return false;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }

 private:
  static int ignore_errors(Display*, XErrorEvent*) { return 0; }  // the window may go away
  void loop() {
    XSetErrorHandler(ignore_errors);
    std::size_t last = 0;
    while (!stop_) {
      XWindowAttributes a;
      XImage* img = nullptr;
      if (XGetWindowAttributes(dpy_, window_, &a))
        img = XGetImage(dpy_, window_, 0, 0, static_cast<unsigned>(a.width),
                        static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
      if (img) {
        const std::size_t h = std::hash<std::string_view>{}(std::string_view(
            img->data, static_cast<std::size_t>(img->bytes_per_line) * img->height));
        XDestroyImage(img);
        if (h != last) {
          std::lock_guard<std::mutex> g(lock_);
          times_.push_back(clock_type::now());
          last = h;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  Display* dpy_ = nullptr;
  Window window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<clock_type::time_point> times_;
};

struct music_run {
  const char* name;
  const char* sound_line;                // added to config.ini
  const char* asound;                    // ALSA's whole configuration
  std::vector<std::string> first_lines;  // the log's first audio lines
  bool plays;
};

void PrintTo(const music_run& r, std::ostream* os) {
  *os << r.name;
}

const char* const NULL_DEVICE = "pcm.!default {\n  type null\n}\n";
const char* const NO_DEVICE = "pcm.!default {\n  type hw\n  card 99\n}\n";

class x11_music : public testing::TestWithParam<music_run> {};

TEST_P(x11_music, digits_fade_and_choose_tracks_and_escape_quits) {
  const music_run& r = GetParam();
  const std::string make = std::string(MAKE_ISSUE_PROGRAM) + " --demo " SOLVANE_SOURCE_DIR
                                                             "/demo/issue . >make_issue.out 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << xvfb_read_text("make_issue.out");
  std::ofstream("config.ini") << "width 640\r\nheight 480\r\n" << r.sound_line;
  std::ofstream("asound.conf") << r.asound;
  const std::string alsa =
      "ALSA_CONFIG_PATH=" + (std::filesystem::current_path() / "asound.conf").string();

  xvfb_guard x;
  ASSERT_TRUE(xvfb_start(&x.server, 640, 480, 24));
  const pid_t pid = xvfb_spawn(x.server, {VIEWER_X11_PATH}, ".", "viewer.out", {alsa});
  ASSERT_GT(pid, 0);
  const std::string win = xvfb_find_window(x.server, TITLE, WAIT_MS);
  ASSERT_FALSE(win.empty()) << xvfb_read_text("viewer.out");
  ASSERT_TRUE(xvfb_xdotool(x.server, "mousemove 5 5"));
  ASSERT_TRUE(xvfb_xdotool(x.server, "windowfocus --sync " + win));
  screen_probe probe(x.server.name, win);
  ASSERT_TRUE(probe.ok());
  ASSERT_TRUE(probe.wait_changes(10)) << "the menu does not animate";
  if (r.plays) {
    ASSERT_TRUE(xvfb_wait_for_text("log.txt", "audio: loaded data/m00.mo3", WAIT_MS));
  }
  // The libraries are opened only with the option.
  const std::string maps = xvfb_read_text("/proc/" + std::to_string(pid) + "/maps");
  const bool asked = !std::string(r.sound_line).empty();
  EXPECT_EQ(maps.find("/libopenmpt.so") != std::string::npos, asked);
  EXPECT_EQ(maps.find("/libasound.so") != std::string::npos, asked);

  // "0" pauses, "3" fades the paused track and plays m02, "3" again and the
  // missing tracks' keys do nothing, "1" goes back to m00. After each key the
  // menu must move on again.
  for (const char* key : {"0", "3", "3", "7", "8", "9", "1"}) {
    ASSERT_TRUE(xvfb_xdotool(x.server, std::string("key ") + key));
    ASSERT_TRUE(probe.wait_changes(5)) << "no screen update after " << key;
    if (r.plays && std::string(key) == "3") {
      EXPECT_TRUE(xvfb_wait_for_text("log.txt", "audio: loaded data/m02.mo3", WAIT_MS));
    }
  }

  ASSERT_TRUE(xvfb_xdotool(x.server, "key Escape"));
  EXPECT_EQ(xvfb_wait(pid, WAIT_MS), 0);
  EXPECT_TRUE(xvfb_wait_for_text("log.txt", "BYE !", 1000));
  std::vector<std::string> lines = log_messages_starting("log.txt", "audio: ");
  if (r.plays) {
    const std::vector<std::string> loads = {
        "audio: loaded data/m00.mo3", "audio: loaded data/m02.mo3", "audio: loaded data/m00.mo3"};
    std::vector<std::string> want = r.first_lines;
    want.insert(want.end(), loads.begin(), loads.end());
    EXPECT_EQ(lines, want);
  } else {
    EXPECT_EQ(lines, r.first_lines);
  }
}

INSTANTIATE_TEST_SUITE_P(
    runs, x11_music,
    testing::Values(
        music_run{"null_device", "sound 1\r\n", NULL_DEVICE, {"audio: sound output started"}, true},
        music_run{"no_device",
                  "sound 1\r\n",
                  NO_DEVICE,
                  {"audio: no sound output; music stays silent"},
                  false},
        // Without the option: not a word about audio, whatever the device.
        music_run{"no_option", "", NULL_DEVICE, {}, false}),
    [](const testing::TestParamInfo<music_run>& info) { return std::string(info.param.name); });

}  // namespace
