// A virtual X server for end-to-end tests: start Xvfb on a free display,
// run programs on it, drive them with xdotool, take screenshots, stop it.
//
//   xvfb_server x;
//   ASSERT_TRUE(xvfb_start(&x, 640, 480, 24));
//   pid_t p = xvfb_spawn(x, {"/path/viewer_x11"}, ".", "out.txt");
//   std::string win = xvfb_find_window(x, "Kalmaris #4 (2007)", 10000);
//   xvfb_xdotool(x, "key --window " + win + " Escape");
//   xvfb_wait(p, 10000);
//   xvfb_stop(&x);            // or let an xvfb_guard do it
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct xvfb_server {
  pid_t pid = -1;
  int number = -1;   // display number
  std::string name;  // ":<number>", the value for DISPLAY
  int width = 0;
  int height = 0;
  int depth = 0;
};

// Starts Xvfb with one screen of the given geometry on a display number the
// server picks itself, and waits (up to 60 s: a loaded machine starts it slowly) until it accepts
// connections.
bool xvfb_start(xvfb_server* server, int width, int height, int depth);
// Stops the server and waits for it; safe to call twice.
void xvfb_stop(xvfb_server* server);

// Stops the server when it goes out of scope.
struct xvfb_guard {
  xvfb_server server;
  xvfb_guard() = default;
  xvfb_guard(const xvfb_guard&) = delete;
  xvfb_guard& operator=(const xvfb_guard&) = delete;
  ~xvfb_guard() { xvfb_stop(&server); }
};

// Runs `sh -c command` with DISPLAY set to the server and waits for it.
// Standard output goes into *output when given. Returns the exit status
// (-1 when the command could not be run or was killed by a signal).
int xvfb_run(const xvfb_server& server, const std::string& command, std::string* output = nullptr);

// Starts a program in the background with DISPLAY set, in working directory
// dir; its standard output goes to out_file (relative to dir) or /dev/null
// when empty, its standard error to err_file, or with the output when that
// is empty. Extra "NAME=value" entries are added to the environment (a bare
// "NAME" removes the variable). Returns the process id, -1 on failure.
pid_t xvfb_spawn(const xvfb_server& server, const std::vector<std::string>& argv,
                 const std::string& dir, const std::string& out_file,
                 const std::vector<std::string>& env = {}, const std::string& err_file = "");
// Waits up to timeout_ms for a process started by xvfb_spawn. Returns its
// exit code; on timeout it is killed and -1 is returned; a process ended by
// a signal gives 128 + the signal number.
int xvfb_wait(pid_t pid, int timeout_ms);

// The id ("12345") of the first viewable window whose name is exactly
// `name`, polling until timeout_ms; "" when none appeared.
std::string xvfb_find_window(const xvfb_server& server, const std::string& name, int timeout_ms);

// Runs xdotool with the given arguments; true when it succeeded.
bool xvfb_xdotool(const xvfb_server& server, const std::string& args);

// A screenshot of one window: raw pixel values as the server stores them
// and, for every visual class, the colours as 8-bit red, green, blue.
struct xvfb_image {
  int width = 0;
  int height = 0;
  int depth = 0;
  int bits_per_pixel = 0;
  std::uint32_t red_mask = 0;
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;
  std::vector<std::uint32_t> pixels;  // width * height raw values, top row first
  std::vector<std::uint8_t> rgb;      // width * height * 3

  std::uint32_t raw(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // 0xRRGGBB
  std::uint32_t color(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
};

// Takes a screenshot of the window with the given id (xwd) into *out.
bool xvfb_screenshot(const xvfb_server& server, const std::string& window, xvfb_image* out);
// Parses an XWD dump (as written by xwd) into *out; false on a damaged dump.
bool xvfb_parse_xwd(const std::vector<std::uint8_t>& data, xvfb_image* out);
// Takes screenshots of the window until `done` accepts one or timeout_ms
// passed; the last screenshot stays in *out. True when one was accepted.
bool xvfb_wait_for_screen(const xvfb_server& server, const std::string& window,
                          const std::function<bool(const xvfb_image&)>& done, int timeout_ms,
                          xvfb_image* out);
// Writes the image as a binary PPM (to look at a failing test's screen).
bool xvfb_save_ppm(const xvfb_image& image, const std::string& path);

// Whole file as text / bytes ("" / empty when it cannot be read).
std::string xvfb_read_text(const std::string& path);
std::vector<std::uint8_t> xvfb_read_bytes(const std::string& path);
// Polls until the file contains `needle` or timeout_ms passed.
bool xvfb_wait_for_text(const std::string& path, const std::string& needle, int timeout_ms);
