// The X11 device on a real X server: Xvfb, input from xdotool (and, where a
// window manager or another client would send them, events from Xlib),
// screenshots with xwd. The probe program logs every event it receives.
// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/wm/wm.h"
#include "tests/engine/device/x11/probe_picture.h"
#include "tests/support/xvfb.h"

namespace {

constexpr const char* TITLE = "Kalmaris #4 (2007)";
// Deadline of every wait: generous, so a loaded machine only makes a test slower.
constexpr int WAIT_MS = 60000;
constexpr int KEY_DELETE_CODE = 269;

struct logged_event {
  int type, x, y, button, key, screen_w, screen_h;
  bool operator==(const logged_event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const logged_event& e) {
  return os << "{type " << e.type << " x " << e.x << " y " << e.y << " button " << e.button
            << " key 0x" << std::hex << e.key << std::dec << " screen " << e.screen_w << "x"
            << e.screen_h << "}";
}

// Events in the probe's log, optionally only those after the first line
// containing `after`.
std::vector<logged_event> read_events(const std::string& after = "") {
  std::istringstream log(xvfb_read_text("log.txt"));
  std::vector<logged_event> events;
  std::string line;
  bool on = after.empty();
  while (std::getline(log, line)) {
    if (!on) {
      on = line.find(after) != std::string::npos;
      continue;
    }
    size_t at = line.find("EVENT ");
    if (at == std::string::npos) continue;
    logged_event e{};
    if (std::sscanf(line.c_str() + at, "EVENT type=%d x=%d y=%d button=%d key=%d screen=%dx%d",
                    &e.type, &e.x, &e.y, &e.button, &e.key, &e.screen_w, &e.screen_h) == 7)
      events.push_back(e);
  }
  return events;
}

std::vector<logged_event> only_types(const std::vector<logged_event>& all,
                                     std::initializer_list<int> types) {
  std::vector<logged_event> out;
  for (const logged_event& e : all) {
    for (int t : types)
      if (e.type == t) out.push_back(e);
  }
  return out;
}

// Polls the log until an event matches.
template <class Pred>
bool wait_for_event(Pred pred, int timeout_ms = WAIT_MS) {
  auto start = std::chrono::steady_clock::now();
  do {
    for (const logged_event& e : read_events())
      if (pred(e)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeout_ms));
  return false;
}

bool key_up_logged(int key) {
  return wait_for_event([key](const logged_event& e) { return e.type == 10 && e.key == key; });
}

// A probe (or the real program) on its own Xvfb, in the test's directory.
class x11_program : public testing::Test {
 protected:
  void start(const std::string& program, int width = 640, int height = 480, int depth = 24,
             const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(xvfb_start(&x_.server, width, height, depth)) << "Xvfb did not start";
    pid_ = xvfb_spawn(x_.server, {program}, ".", "program.out", env);
    ASSERT_GT(pid_, 0);
    window_ = xvfb_find_window(x_.server, TITLE, WAIT_MS);
    ASSERT_FALSE(window_.empty()) << "no window; output:\n" << xvfb_read_text("program.out");
    display_ = XOpenDisplay(x_.server.name.c_str());
    ASSERT_NE(display_, nullptr);
    id_ = std::stoul(window_);
  }
  void start_probe(int width = 640, int height = 480, int depth = 24,
                   const std::vector<std::string>& env = {}) {
    start(X11_PROBE_PATH, width, height, depth, env);
    ASSERT_TRUE(xvfb_wait_for_text("log.txt", "PROBE: ready", WAIT_MS));
  }
  // Pointer over the window and keyboard focus on it.
  void focus() {
    ASSERT_TRUE(xvfb_xdotool(x_.server, "mousemove 320 240"));
    ASSERT_TRUE(xvfb_xdotool(x_.server, "windowfocus --sync " + window_));
  }
  void xdotool(const std::string& args) { ASSERT_TRUE(xvfb_xdotool(x_.server, args)) << args; }
  // Types `keys` (xdotool key names), then the sentinel 'z'; returns the
  // (type, key) pairs the probe got before the sentinel and clears the log.
  std::vector<std::pair<int, int>> typed(const std::string& keys) {
    xdotool("key " + keys + " z");
    EXPECT_TRUE(key_up_logged('z')) << keys;
    std::vector<std::pair<int, int>> got;
    for (const logged_event& e : only_types(read_events(), {9, 10})) {
      if (e.type == 9 && e.key == 'z') break;
      got.emplace_back(e.type, e.key);
    }
    std::ofstream("log.txt", std::ios::trunc);
    return got;
  }
  // Ends the program the way a reader would and returns its exit code.
  int quit_with_escape() {
    focus();
    xvfb_xdotool(x_.server, "key Escape");
    return finish();
  }
  int finish() {
    int code = xvfb_wait(pid_, WAIT_MS);
    pid_ = -1;
    return code;
  }
  void send_to_window(XEvent ev, long mask) {
    XSendEvent(display_, id_, False, mask, &ev);
    XFlush(display_);
  }
  void TearDown() override {
    if (pid_ > 0) xvfb_wait(pid_, 0);
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  xvfb_guard x_;
  pid_t pid_ = -1;
  std::string window_;
  Window id_ = 0;
  Display* display_ = nullptr;
};

using x11_probe = x11_program;

void expect_clean_shutdown(const std::string& log, bool no_x_errors = true) {
  size_t at = 0;
  for (const char* stage : {"device_end(): stage 1", "device_end(): stage 2",
                            "device_end(): stage 3", "device_end(): stage 4", "BYE !"}) {
    size_t found = log.find(stage, at);
    ASSERT_NE(found, std::string::npos) << stage << " missing or out of order in\n" << log;
    at = found;
  }
  EXPECT_EQ(log.find("MEMORY CLEANUP"), std::string::npos) << "blocks leaked:\n" << log;
  if (!no_x_errors) return;
  EXPECT_EQ(log.find("X error"), std::string::npos) << log;
  EXPECT_EQ(log.find("Bad"), std::string::npos) << log;
}

// ------------------------------------------------------------ input

// Gives a keysym a keycode of its own on the test server. Left to xdotool,
// a keysym without one is bound for the press and unbound right after, so
// the release could reach the probe when the keycode no longer has it.
void bind_spare_keycode(Display* d, KeySym keysym) {
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per_code = 0;
  KeySym* map =
      XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (map == nullptr) return;
  for (int code = max_code; code >= min_code; --code) {
    const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
    if (std::any_of(syms, syms + per_code, [](KeySym k) { return k != NoSymbol; })) continue;
    XChangeKeyboardMapping(d, code, 1, &keysym, 1);
    XSync(d, False);
    break;
  }
  XFree(map);
}

TEST_F(x11_probe, keys_carry_unshifted_code_and_modifiers_held_before) {
  start_probe();
  focus();
  bind_spare_keycode(display_, XK_eacute);
  struct key_case {
    const char* keys;
    std::vector<std::pair<int, int>> events;  // (type, key)
  };
  const std::vector<key_case> cases = {
      {"Shift_L", {{9, 0}, {10, 0x200}}},
      // xdotool lets the modifier go first.
      {"shift+a", {{9, 0}, {9, 0x261}, {10, 0x200}, {10, 'a'}}},
      {"ctrl+Delete", {{9, 0}, {9, 0x50D}, {10, 0x400}, {10, KEY_DELETE_CODE}}},
      {"alt+x", {{9, 0}, {9, 0x878}, {10, 0x800}, {10, 'x'}}},
      {"F9", {{9, 0}, {10, 0}}},
      {"F1", {{9, 256}, {10, 256}}},
      {"KP_Enter", {{9, 0}, {10, 0}}},
      {"Return", {{9, 10}, {10, 10}}},
      {"Next", {{9, 273}, {10, 273}}},
      {"BackSpace", {{9, 127}, {10, 127}}},
      {"space", {{9, 32}, {10, 32}}},
      {"eacute", {{9, 0xE9}, {10, 0xE9}}},  // Latin-1 above 127
  };
  for (const key_case& c : cases) {
    size_t before = only_types(read_events(), {9, 10}).size();
    xdotool(std::string("key ") + c.keys + " z");
    ASSERT_TRUE(key_up_logged('z')) << c.keys;
    std::vector<logged_event> keys = only_types(read_events(), {9, 10});
    std::vector<std::pair<int, int>> got;
    for (size_t i = before; i < keys.size(); ++i) {
      if (keys[i].key == 'z') break;
      got.emplace_back(keys[i].type, keys[i].key);
      EXPECT_EQ(keys[i].x, 0);
      EXPECT_EQ(keys[i].button, 0);
    }
    EXPECT_EQ(got, c.events) << c.keys;
    // Clear the log so the next case's 'z' is found fresh.
    std::ofstream("log.txt", std::ios::trunc);
  }
}

// Every entry of the device's keysym table, the keys whose keysym is their
// Latin-1 code, keys the engine does not know, and the three modifiers alone
// and together.
TEST_F(x11_probe, whole_key_table_and_modifiers) {
  start_probe();
  focus();
  const std::vector<std::pair<const char*, int>> table = {
      {"BackSpace", KEY_BACKSPACE},
      {"Tab", KEY_TAB},
      {"Return", KEY_ENTER},
      {"Home", KEY_HOME},
      {"Left", KEY_LEFT},
      {"Up", KEY_UP},
      {"Right", KEY_RIGHT},
      {"Down", KEY_DOWN},
      {"Prior", KEY_PAGEUP},
      {"Next", KEY_PAGEDOWN},
      {"End", KEY_END},
      {"Insert", KEY_INSERT},
      {"F1", KEY_F1},
      {"F2", KEY_F2},
      {"F3", KEY_F3},
      {"F4", KEY_F4},
      {"F5", KEY_F5},
      {"F6", KEY_F6},
      {"F7", KEY_F7},
      {"F8", KEY_F8},
      {"Caps_Lock", KEY_CAPS},
      {"Delete", KEY_DELETE},
      // Latin-1 keysyms are their own codes; letters come unshifted.
      {"a", 'a'},
      {"m", 'm'},
      {"y", 'y'},
      {"0", '0'},
      {"5", '5'},
      {"9", '9'},
      {"space", ' '},
      {"minus", '-'},
      {"equal", '='},
      {"bracketleft", '['},
      {"bracketright", ']'},
      {"backslash", '\\'},
      {"semicolon", ';'},
      {"apostrophe", '\''},
      {"comma", ','},
      {"period", '.'},
      {"slash", '/'},
      {"grave", '`'},
      // Keysyms beyond Latin-1 that the table leaves out give code 0.
      {"F9", 0},
      {"F12", 0},
      {"KP_Enter", 0},
      {"Pause", 0}};
  std::string keys;
  for (const auto& [name, code] : table) keys += std::string(keys.empty() ? "" : " ") + name;
  // Caps Lock went on: a second press turns it off again (its state is no
  // engine modifier, letters stay lower case).
  keys += " Caps_Lock a";
  const std::vector<std::pair<int, int>> got = typed(keys);
  ASSERT_EQ(got.size(), 2 * table.size() + 4) << keys;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(got[2 * i], std::make_pair(9, table[i].second)) << table[i].first;
    EXPECT_EQ(got[2 * i + 1], std::make_pair(10, table[i].second)) << table[i].first;
  }
  const std::vector<std::pair<int, int>> tail(got.end() - 4, got.end());
  const std::vector<std::pair<int, int>> caps_then_a = {
      {9, KEY_CAPS}, {10, KEY_CAPS}, {9, 'a'}, {10, 'a'}};
  EXPECT_EQ(tail, caps_then_a);

  // A modifier key alone: code 0; its release carries its own bit, held
  // until then.
  for (const auto& [name, bit] : std::vector<std::pair<const char*, int>>{
           {"Shift_L", KEY_SHIFT}, {"Control_L", KEY_CTRL}, {"Alt_L", KEY_ALT}}) {
    const std::vector<std::pair<int, int>> alone = {{9, 0}, {10, bit}};
    EXPECT_EQ(typed(name), alone) << name;
  }

  // Modifiers held before a key are its bits.
  struct combo {
    const char* keys;
    int press;  // the key's press, with the bits
  };
  for (const combo& c : {combo{"shift+Home", KEY_HOME | KEY_SHIFT},
                         combo{"ctrl+F8", KEY_F8 | KEY_CTRL}, combo{"alt+Tab", KEY_TAB | KEY_ALT},
                         combo{"ctrl+shift+Left", KEY_LEFT | KEY_CTRL | KEY_SHIFT},
                         combo{"ctrl+alt+shift+q", 'q' | KEY_CTRL | KEY_ALT | KEY_SHIFT},
                         combo{"shift+5", '5' | KEY_SHIFT}, combo{"ctrl+F9", KEY_CTRL}}) {
    const std::vector<std::pair<int, int>> got = typed(c.keys);
    std::vector<int> presses;
    for (const auto& [type, key] : got)
      if (type == 9) presses.push_back(key);
    ASSERT_FALSE(presses.empty()) << c.keys;
    EXPECT_EQ(presses.back(), c.press) << c.keys;
    // The key's release comes after the modifiers' and carries no bits.
    EXPECT_EQ(got.back(), std::make_pair(10, c.press & KEY_CODE_MASK)) << c.keys;
  }
  // Escape, last: the probe ends on its press.
  xdotool("key Escape");
  EXPECT_EQ(finish(), 0);
  const std::vector<logged_event> last = only_types(read_events(), {9, 10});
  ASSERT_FALSE(last.empty());
  const std::pair<int, int> escape_press{9, KEY_ESCAPE};
  EXPECT_EQ(std::make_pair(last.back().type, last.back().key), escape_press);
}

TEST_F(x11_probe, held_key_repeats_its_press_and_is_released_once) {
  start_probe();
  focus();
  xdotool("keydown a sleep 1.5 keyup a");
  ASSERT_TRUE(key_up_logged('a'));
  std::vector<logged_event> keys = only_types(read_events(), {9, 10});
  ASSERT_GE(keys.size(), 3u) << "the server did not repeat the key";
  for (size_t i = 0; i + 1 < keys.size(); ++i)
    EXPECT_EQ(keys[i], (logged_event{9, 0, 0, 0, 'a', 640, 480}));
  EXPECT_EQ(keys.back().type, 10);
}

TEST_F(x11_probe, key_without_symbol_queues_nothing) {
  start_probe();
  focus();
  int min = 0, max = 0;
  XDisplayKeycodes(display_, &min, &max);
  int unmapped = 0;
  for (int k = min; k <= max && unmapped == 0; ++k) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(k), 1, &per);
    if (syms != nullptr && (per == 0 || syms[0] == NoSymbol)) unmapped = k;
    XFree(syms);
  }
  ASSERT_NE(unmapped, 0) << "every keycode has a symbol";
  XEvent ev{};
  ev.xkey.type = KeyPress;
  ev.xkey.display = display_;
  ev.xkey.window = id_;
  ev.xkey.root = DefaultRootWindow(display_);
  ev.xkey.keycode = static_cast<unsigned>(unmapped);
  ev.xkey.same_screen = True;
  send_to_window(ev, KeyPressMask);
  ev.xkey.type = KeyRelease;
  send_to_window(ev, KeyReleaseMask);
  xdotool("key z");
  ASSERT_TRUE(key_up_logged('z'));
  std::vector<logged_event> keys = only_types(read_events(), {9, 10});
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, 'z');
}

TEST_F(x11_probe, buttons_and_wheel) {
  start_probe();
  focus();
  xdotool("mousemove --sync 100 50");
  xdotool("click 4 click 5 click 2 mousedown 3 mousedown 1 mouseup 1 mouseup 3");
  ASSERT_TRUE(wait_for_event([](const logged_event& e) { return e.type == 8 && e.button == 4; }));
  std::vector<std::pair<int, int>> got;
  for (const logged_event& e : only_types(read_events(), {7, 8})) {
    got.emplace_back(e.type, e.button);
    EXPECT_EQ(e.x, 100);
    EXPECT_EQ(e.y, 50);
    EXPECT_EQ(e.key, 0);
  }
  const std::vector<std::pair<int, int>> want = {
      {7, 8},  {8, 0},          // wheel up: the release carries no wheel bit
      {7, 16}, {8, 0},          // wheel down
      {7, 2},  {8, 2},          // middle
      {7, 4},  {7, 5}, {8, 5},  // left while right is held, and its release
      {8, 4},
  };
  EXPECT_EQ(got, want);
}

TEST_F(x11_probe, burst_of_motion_gives_its_last_position) {
  start_probe();
  focus();
  xdotool("key p");
  ASSERT_TRUE(xvfb_wait_for_text("log.txt", "PAUSE", WAIT_MS));
  // Queued while the probe sleeps: ten moves arrive together.
  std::string moves;
  for (int i = 1; i <= 10; ++i)
    moves += " mousemove " + std::to_string(20 * i) + " " + std::to_string(10 * i);
  xdotool(moves);
  ASSERT_TRUE(wait_for_event([](const logged_event& e) { return e.type == 11 && e.x == 200; }));
  xdotool("mousedown 1");
  ASSERT_TRUE(wait_for_event([](const logged_event& e) { return e.type == 7; }));
  std::vector<logged_event> moved = only_types(read_events("PAUSE"), {11});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].x, 200);
  EXPECT_EQ(moved[0].y, 100);
  // Single moves are all reported, with the buttons held.
  xdotool("mousemove --sync 150 60");
  ASSERT_TRUE(wait_for_event([](const logged_event& e) { return e.type == 11 && e.x == 150; }));
  std::vector<logged_event> held = only_types(read_events("PAUSE"), {11});
  EXPECT_EQ(held.back().button, 1);
  xdotool("mouseup 1");
}

TEST_F(x11_probe, pointer_events_of_another_window_are_ignored) {
  start_probe();
  XEvent ev{};
  ev.xbutton.display = display_;
  ev.xbutton.root = DefaultRootWindow(display_);
  ev.xbutton.window = DefaultRootWindow(display_);  // not the probe's window
  ev.xbutton.x = 1;
  ev.xbutton.y = 2;
  ev.xbutton.button = Button1;
  ev.xbutton.same_screen = True;
  ev.xbutton.type = ButtonPress;
  send_to_window(ev, ButtonPressMask);
  ev.xbutton.type = ButtonRelease;
  send_to_window(ev, ButtonReleaseMask);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XEvent motion{};
  motion.xmotion.type = MotionNotify;
  motion.xmotion.display = display_;
  motion.xmotion.window = DefaultRootWindow(display_);
  motion.xmotion.root = DefaultRootWindow(display_);
  motion.xmotion.x = 3;
  motion.xmotion.y = 4;
  motion.xmotion.same_screen = True;
  send_to_window(motion, PointerMotionMask);  // alone in the queue
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The same events for the probe's window do arrive.
  ev.xbutton.window = id_;
  ev.xbutton.x = 7;
  ev.xbutton.y = 8;
  ev.xbutton.type = ButtonPress;
  send_to_window(ev, ButtonPressMask);
  ASSERT_TRUE(wait_for_event([](const logged_event& e) { return e.type == 7; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<logged_event> pointer = only_types(read_events(), {7, 8, 11});
  ASSERT_EQ(pointer.size(), 1u) << pointer[0];
  EXPECT_EQ(pointer[0], (logged_event{7, 7, 8, 1, 0, 640, 480}));
}

// ------------------------------------------------------------ ending from outside

// The program ends in order however it is stopped from outside: a window
// manager killing the client (`xdotool windowkill`), the X server ending,
// SIGTERM or SIGINT. The shutdown logs its stages, the memory report and
// "BYE !", and removes the marker files that were there while it ran.
struct outside_end_case {
  const char* name;
  int exit_code;
  const char* reason;  // the log line that says why it ended
};

class x11_outside_end : public x11_program, public testing::WithParamInterface<outside_end_case> {};

TEST_P(x11_outside_end, runs_the_orderly_shutdown) {
  const outside_end_case c = GetParam();
  start_probe();
  ASSERT_TRUE(xvfb_wait_for_text("log.txt", "PROBE: drawn", WAIT_MS));
  ASSERT_TRUE(std::ifstream("mem_dynamic").good()) << "the probe holds blocks while it runs";
  const std::string how = c.name;
  if (how == "windowkill") {
    xdotool("windowkill " + window_);
  } else if (how == "server_ends") {
    XCloseDisplay(display_);
    display_ = nullptr;
    xvfb_stop(&x_.server);
  } else {
    ASSERT_EQ(kill(pid_, how == "sigterm" ? SIGTERM : how == "sigint" ? SIGINT : SIGHUP), 0);
  }
  EXPECT_EQ(finish(), c.exit_code) << xvfb_read_text("program.out");
  const std::string log = xvfb_read_text("log.txt");
  EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  expect_clean_shutdown(log);
  EXPECT_NE(log.find("Max dynamic memory used"), std::string::npos) << log;
  EXPECT_FALSE(std::ifstream("mem_dynamic").good());
  EXPECT_FALSE(std::ifstream("mem_storage").good());
}

INSTANTIATE_TEST_SUITE_P(
    ways, x11_outside_end,
    testing::Values(
        outside_end_case{"windowkill", 1, "device: the X connection was lost, shutting down"},
        outside_end_case{"server_ends", 1, "device: the X connection was lost, shutting down"},
        outside_end_case{"sigterm", 0, "device: signal 15, shutting down"},
        outside_end_case{"sigint", 0, "device: signal 2, shutting down"},
        outside_end_case{"sighup", 0, "device: signal 1, shutting down"}),
    [](const testing::TestParamInfo<outside_end_case>& i) { return std::string(i.param.name); });

// A stop signal during a slow start (here: config.ini is a FIFO, and the
// program waits for its writer) is kept until the main loop can end in
// order: the shutdown runs, says "BYE !" and leaves no marker file.
class x11_stop_during_start : public x11_program, public testing::WithParamInterface<int> {};

TEST_P(x11_stop_during_start, ends_in_order_once_started) {
  const int number = GetParam();
  ASSERT_TRUE(xvfb_start(&x_.server, 640, 480, 24)) << "Xvfb did not start";
  ASSERT_EQ(mkfifo("config.ini", 0600), 0);
  pid_ = xvfb_spawn(x_.server, {X11_PROBE_PATH}, ".", "program.out");
  ASSERT_GT(pid_, 0);
  // Opening the FIFO's other end succeeds once the program waits on it.
  int fifo = -1;
  ASSERT_TRUE(xvfb_wait_for([&] { return (fifo = open("config.ini", O_WRONLY | O_NONBLOCK)) >= 0; },
                            WAIT_MS))
      << "the program never opened config.ini";
  ASSERT_EQ(kill(pid_, number), 0);
  // The program may have closed its end already (a read cut short by the
  // signal): the write then fails with EPIPE instead of ending this test.
  const std::string text = "width 640\nheight 480\n";
  void (*const before)(int) = signal(SIGPIPE, SIG_IGN);
  (void)!write(fifo, text.data(), text.size());
  signal(SIGPIPE, before);
  close(fifo);
  EXPECT_EQ(finish(), 0) << xvfb_read_text("program.out");
  const std::string log = xvfb_read_text("log.txt");
  EXPECT_NE(log.find("device: signal " + std::to_string(number) + ", shutting down"),
            std::string::npos)
      << log;
  expect_clean_shutdown(log);
  EXPECT_FALSE(std::ifstream("mem_dynamic").good());
  EXPECT_FALSE(std::ifstream("mem_storage").good());
}

INSTANTIATE_TEST_SUITE_P(signals, x11_stop_during_start, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGTERM ? "sigterm" : "sighup");
                         });

// ------------------------------------------------------------ window size

struct resize_case {
  const char* flags;
  int screen_w, screen_h;  // engine screen after the window became 800 x 600
};

class x11_resize : public x11_program, public testing::WithParamInterface<resize_case> {};

TEST_P(x11_resize, queues_resize_for_the_root) {
  const resize_case c = GetParam();
  start_probe(1024, 768, 24, {std::string("PROBE_FLAGS=") + c.flags});
  ASSERT_TRUE(xvfb_wait_for_text("log.txt", "PROBE: drawn", WAIT_MS));
  std::ofstream("log.txt", std::ios::trunc);
  xdotool("windowsize --sync " + window_ + " 800 600");
  ASSERT_TRUE(wait_for_event([&](const logged_event& e) {
    return e.type == 5 && e.screen_w == c.screen_w && e.screen_h == c.screen_h;
  })) << "log:\n"
      << xvfb_read_text("log.txt");
  XSizeHints hints{};
  long supplied = 0;
  Status have = XGetWMNormalHints(display_, id_, &hints, &supplied);
  if (std::string(c.flags) == "0") {
    ASSERT_TRUE(have);
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 640);
    EXPECT_EQ(hints.min_height, 480);
  } else {
    EXPECT_TRUE(!have || (hints.flags & PMinSize) == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(flags, x11_resize,
                         testing::Values(resize_case{"0", 640, 480}, resize_case{"1", 800, 600}),
                         [](const testing::TestParamInfo<resize_case>& i) {
                           return std::string("flags_") + i.param.flags;
                         });

// ------------------------------------------------------------ pixels

struct screen_case {
  int width, height, depth;
};

class x11_pixels : public x11_program, public testing::WithParamInterface<screen_case> {};

// Expected X pixel value of an engine colour on the screen of the case.
std::uint32_t expected_raw(std::uint32_t c, int depth) {
  if (depth == 16) return ((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31);
  if (depth == 15) return ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
  return c & 0xFFFFFF;
}

// 8-bit screens show the colour of its 3-3-2 cell, or the nearest one the
// colormap had room for.
std::uint32_t expected_332(std::uint32_t c) {
  std::uint32_t r = (c >> 21) & 7, g = (c >> 13) & 7, b = (c >> 6) & 3;
  return ((r * 65535 / 7) >> 8) << 16 | ((g * 65535 / 7) >> 8) << 8 | ((b * 65535 / 3) >> 8);
}

bool close_to(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

TEST_P(x11_pixels, screen_shows_the_framebuffer_exactly) {
  const screen_case c = GetParam();
  std::ofstream("config.ini") << "width " << c.width << "\r\nheight " << c.height << "\r\n";
  start_probe(c.width, c.height, c.depth);
  ASSERT_TRUE(xvfb_wait_for_text("log.txt", "PROBE: drawn", WAIT_MS));
  xvfb_image shot;
  ASSERT_TRUE(xvfb_screenshot(x_.server, window_, &shot));
  ASSERT_EQ(shot.width, c.width);
  ASSERT_EQ(shot.height, c.height);
  ASSERT_EQ(shot.depth, c.depth);
  const std::uint32_t planes = c.depth >= 32 ? 0xFFFFFFFFu : (1u << c.depth) - 1;
  int wrong = 0;
  for (int y = 0; y < c.height && wrong < 5; ++y) {
    for (int x = 0; x < c.width && wrong < 5; ++x) {
      const std::uint32_t want = probe_expected(x, y);
      if (c.depth == 8) {
        if (!close_to(shot.color(x, y), expected_332(want), 90)) {
          ADD_FAILURE() << "at " << x << "," << y << std::hex << " colour " << shot.color(x, y)
                        << " want " << expected_332(want);
          ++wrong;
        }
      } else if ((shot.raw(x, y) & planes) != expected_raw(want, c.depth)) {
        ADD_FAILURE() << "at " << x << "," << y << std::hex << " pixel " << shot.raw(x, y)
                      << " want " << expected_raw(want, c.depth);
        ++wrong;
      }
    }
  }
  if (wrong != 0) xvfb_save_ppm(shot, "screen.ppm");
  EXPECT_EQ(quit_with_escape(), 0);
  expect_clean_shutdown(xvfb_read_text("log.txt"));
}

// 15 bits: a layout taken from the visual's masks. 1920 x 1080 needs more
// than the conversion buffer's first size at both depths.
INSTANTIATE_TEST_SUITE_P(screens, x11_pixels,
                         testing::Values(screen_case{640, 480, 24}, screen_case{640, 480, 16},
                                         screen_case{640, 480, 15}, screen_case{640, 480, 8},
                                         screen_case{1920, 1080, 24}, screen_case{1920, 1080, 16}),
                         [](const testing::TestParamInfo<screen_case>& i) {
                           return std::to_string(i.param.width) + "x" +
                                  std::to_string(i.param.height) + "x" +
                                  std::to_string(i.param.depth);
                         });

// ------------------------------------------------------------ shutdown

TEST_F(x11_probe, close_button_shuts_down_in_order) {
  start_probe();
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id_;
  ev.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  send_to_window(ev, NoEventMask);
  EXPECT_EQ(finish(), 0);
  expect_clean_shutdown(xvfb_read_text("log.txt"));
}

TEST_F(x11_probe, destroyed_window_ends_the_loop) {
  start_probe();
  xdotool("windowclose " + window_);
  EXPECT_EQ(finish(), 0);
  // Frames drawn before the destruction was read report BadDrawable in the
  // log; the program still ends in order.
  expect_clean_shutdown(xvfb_read_text("log.txt"), false);
}

// ------------------------------------------------------------ the program

// The entry and the device with the minimal application.
TEST_F(x11_program, opens_its_window_and_quits_on_escape) {
  start(MINIMAL_PATH);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(display_, id_, &a));
  EXPECT_EQ(a.width, 640);
  EXPECT_EQ(a.height, 480);
  EXPECT_EQ(quit_with_escape(), 0);
  expect_clean_shutdown(xvfb_read_text("log.txt"));
}

struct config_case {
  const char* name;
  const char* config;
  int width, height;
};

class x11_config : public x11_program, public testing::WithParamInterface<config_case> {};

TEST_P(x11_config, window_size_and_close_button) {
  const config_case c = GetParam();
  std::ofstream("config.ini") << c.config;
  start(MINIMAL_PATH, 1024, 768);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(display_, id_, &a));
  EXPECT_EQ(a.width, c.width);
  EXPECT_EQ(a.height, c.height);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id_;
  ev.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  send_to_window(ev, NoEventMask);
  EXPECT_EQ(finish(), 0);
  expect_clean_shutdown(xvfb_read_text("log.txt"));
}

// Sizes no window can have keep the built-in size.
INSTANTIATE_TEST_SUITE_P(
    sizes, x11_config,
    testing::Values(config_case{"given", "width 800\r\nheight 600\r\n", 800, 600},
                    config_case{"out_of_range", "width 0\r\nheight 100000\r\n", 640, 480}),
    [](const testing::TestParamInfo<config_case>& i) { return std::string(i.param.name); });

TEST(x11_no_display, program_ends_with_a_message) {
  // A display number nobody serves.
  xvfb_server none;
  none.name = ":60999";
  for (const char* program : {MINIMAL_PATH, VIEWER_X11_PATH}) {
    std::remove("log.txt");
    pid_t pid = xvfb_spawn(none, {program}, ".", "program.out", {}, "program.err");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(xvfb_wait(pid, WAIT_MS), 1) << program;
    // One line on standard error that says what is missing and how to get it.
    const std::string err = xvfb_read_text("program.err");
    EXPECT_NE(err.find("no X display could be opened"), std::string::npos) << err;
    EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const std::string log = xvfb_read_text("log.txt");
    EXPECT_NE(log.find("could not open display"), std::string::npos) << log;
    // The application loads nothing; the program shuts down in order and
    // leaves nothing behind.
    EXPECT_NE(log.find("device_end(): stage 4"), std::string::npos) << log;
    EXPECT_EQ(log.find("MEMORY CLEANUP"), std::string::npos) << log;
    EXPECT_NE(log.find("Max dynamic memory used"), std::string::npos) << log;
    EXPECT_NE(log.find("BYE !"), std::string::npos) << log;
    EXPECT_FALSE(std::ifstream("mem_dynamic").good());
    EXPECT_FALSE(std::ifstream("mem_storage").good());
  }
}

}  // namespace
