// Xvfb helpers for end-to-end tests (see xvfb.h).
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

// Timeouts are measured on the steady clock, so a change of the system time neither shortens nor
// stretches a wait.
int elapsed_ms(clock_type::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Child side of a fork: never outlive the test that started us.
void die_with_parent(int sig) {
  prctl(PR_SET_PDEATHSIG, sig);
  // A parent that died before the prctl call sends no signal any more, so a child already handed
  // to process 1 ends itself here.
  if (getppid() == 1) _exit(127);
}

// When the file cannot be opened, fd stays as it was inherited. The mode 0644 counts only for
// flags with O_CREAT.
void redirect(int fd, const char* path, int flags) {
  int f = open(path, flags, 0644);
  if (f >= 0) {
    dup2(f, fd);
    close(f);
  }
}

// Wraps s in single quotes for sh; a quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// xdotool matches names as extended regular expressions.
std::string regex_exact(const std::string& s) {
  // The anchors make it a match of the whole name: "Kalmaris #4 (2007)" becomes "^Kalmaris #4
  // \(2007\)$".
  std::string r = "^";
  for (char c : s) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) r += '\\';
    r += c;
  }
  return r + "$";
}

// Each byte is widened before its shift, so a first byte of 0x80 or more does not land in the sign
// bit of an int.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Scales one channel to 0..255, rounded to nearest. With mask 0xF800 the shift is 11 and max is
// 31, so a channel value of 16 gives (4080 + 15) / 31 = 132 and 31 gives 255. An empty mask
// returns early, since max would otherwise be 0 in the division.
std::uint8_t channel8(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  std::uint32_t max = mask >> shift;
  std::uint32_t c = (value & mask) >> shift;
  return static_cast<std::uint8_t>((c * 255 + max / 2) / max);
}

}  // namespace

bool xvfb_start(xvfb_server* server, int width, int height, int depth) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    die_with_parent(SIGTERM);
    close(fds[0]);
    const char* log = std::getenv("SOLVANE_XVFB_LOG");
    redirect(1, "/dev/null", O_WRONLY);
    redirect(2, log != nullptr ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND);
    // The pipe's write end stays open across exec because pipe() sets no close-on-exec flag; the
    // server gets it by number.
    std::string fd = std::to_string(fds[1]);
    std::string geometry =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    // Without -noreset the server would reset itself whenever its last client disconnects, which
    // happens between single xdotool or xwd calls.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy of the write end closed, a server that dies gives end of file below;
  // otherwise the loop would sit out the full 60 s.
  close(fds[1]);
  // Stored before the wait, because xvfb_stop needs the pid to end a server that never became
  // ready.
  server->pid = pid;
  server->width = width;
  server->height = height;
  server->depth = depth;
  // The server writes its display number once it accepts connections.
  std::string number;
  auto start = clock_type::now();
  bool done = false;
  while (!done && elapsed_ms(start) < 60000) {
    pollfd p{fds[0], POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check its deadline; a timeout or an interrupted
    // poll just goes round again.
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;  // the server ended before it was ready
    // Only the newline proves the number complete: "9" may be the first half of "99".
    if (c == '\n')
      done = true;
    else
      number += c;
  }
  close(fds[0]);
  if (!done || number.empty()) {
    xvfb_stop(server);
    return false;
  }
  server->number = std::atoi(number.c_str());
  server->name = ":" + number;
  return true;
}

void xvfb_stop(xvfb_server* server) {
  if (server->pid <= 0) return;
  kill(server->pid, SIGTERM);
  xvfb_wait(server->pid, 5000);  // kills it when it does not end in time
  // The reset pid makes a second call return at once, so a number the system has since given to
  // another process is not signalled.
  server->pid = -1;
  server->number = -1;
  server->name.clear();
}

// Output is read to its end before pclose, so a command that prints a lot cannot block on a full
// pipe. *output is filled even when the command fails.
int xvfb_run(const xvfb_server& server, const std::string& command, std::string* output) {
  std::string full = "export DISPLAY=" + server.name + "; " + command;
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (output != nullptr) *output = text;
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

pid_t xvfb_spawn(const xvfb_server& server, const std::vector<std::string>& argv,
                 const std::string& dir, const std::string& out_file,
                 const std::vector<std::string>& env, const std::string& err_file) {
  if (argv.empty()) return -1;
  pid_t pid = fork();
  // The parent leaves here, also with -1 from a failed fork. Everything below runs in the child,
  // whose setup errors reach the caller only as exit code 127 from xvfb_wait.
  if (pid != 0) return pid;
  die_with_parent(SIGKILL);
  // The folder changes first, so relative paths in out_file, err_file and argv[0] are resolved in
  // dir.
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
  redirect(1, out_file.empty() ? "/dev/null" : out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (err_file.empty())
    dup2(1, 2);
  else
    redirect(2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (server.name.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", server.name.c_str(), 1);
  // Applied after DISPLAY, so an entry can override it. The split is at the first '=': "A=b=c"
  // sets A to "b=c".
  for (const std::string& e : env) {
    size_t eq = e.find('=');
    if (eq == std::string::npos)
      unsetenv(e.c_str());
    else
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does not search PATH, so argv[0] must be a path to the program; the argument array must
  // end with a null pointer.
  execv(args[0], args.data());
  _exit(127);
}

// Polls without blocking every 5 ms, and at least once even with a timeout of 0. The exit status
// can be collected only once: a second call for the same child gives -1. A child ended by SIGTERM
// (15) gives 143.
int xvfb_wait(pid_t pid, int timeout_ms) {
  if (pid <= 0) return -1;
  auto start = clock_type::now();
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (elapsed_ms(start) >= timeout_ms) break;
    sleep_ms(5);
  }
  kill(pid, SIGKILL);
  int status = 0;
  // Collects the killed child so that no zombie stays behind.
  waitpid(pid, &status, 0);
  return -1;
}

std::string xvfb_find_window(const xvfb_server& server, const std::string& name, int timeout_ms) {
  auto start = clock_type::now();
  std::string cmd =
      "xdotool search --onlyvisible --name " + quote(regex_exact(name)) + " 2>/dev/null";
  // Searches at least once, whatever the timeout; the limit is checked only between searches.
  do {
    std::string out;
    xvfb_run(server, cmd, &out);
    std::istringstream lines(out);
    std::string id;
    if (lines >> id) return id;
    sleep_ms(20);
  } while (elapsed_ms(start) < timeout_ms);
  return "";
}

// args goes into a shell command line as it stands, so the caller quotes whatever the shell would
// interpret.
bool xvfb_xdotool(const xvfb_server& server, const std::string& args) {
  return xvfb_run(server, "xdotool " + args) == 0;
}

bool xvfb_screenshot(const xvfb_server& server, const std::string& window, xvfb_image* out) {
  char path[] = "/tmp/solvane-xwd-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  // mkstemp only reserves a unique name; xwd opens the path itself.
  close(fd);
  bool ok = xvfb_run(server, "xwd -silent -id " + window + " -out " + path) == 0 &&
            xvfb_parse_xwd(xvfb_read_bytes(path), out);
  unlink(path);
  return ok;
}

// Every check comes before the first write to *out, so a rejected dump leaves the previous image
// untouched.
bool xvfb_parse_xwd(const std::vector<std::uint8_t>& data, xvfb_image* out) {
  constexpr size_t header_fields = 25;
  if (data.size() < header_fields * 4) return false;
  std::uint32_t h[header_fields];
  for (size_t i = 0; i < header_fields; ++i) h[i] = be32(&data[i * 4]);
  const std::uint32_t header_size = h[0], version = h[1], format = h[2], depth = h[3];
  const std::uint32_t width = h[4], height = h[5], byte_order = h[7], bpp = h[11];
  const std::uint32_t bytes_per_line = h[12], visual_class = h[13];
  const std::uint32_t ncolors = h[19];
  constexpr std::uint32_t zpixmap = 2;
  if (version != 7 || format != zpixmap || header_size < header_fields * 4) return false;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // The upper limits bound the allocations below: at most 16384 * 16384 * 3 bytes for rgb.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
  // Rows may be padded but not short: 640 pixels at 32 bits need at least 2560 bytes.
  if (static_cast<std::uint64_t>(bytes_per_line) < static_cast<std::uint64_t>(width) * bpp / 8)
    return false;
  const std::uint64_t colors_at = header_size;
  const std::uint64_t pixels_at = colors_at + std::uint64_t{ncolors} * 12;
  // Computed in 64 bits so that large header values cannot wrap; once it passes, the colour and
  // pixel reads below stay inside data.
  if (pixels_at + std::uint64_t{bytes_per_line} * height > data.size()) return false;

  std::map<std::uint32_t, std::uint32_t> table;  // pixel -> 0xRRGGBB
  for (std::uint32_t i = 0; i < ncolors; ++i) {
    // An entry has 12 bytes: the pixel value, then red, green and blue with 16 bits each, of which
    // the high byte is kept.
    const std::uint8_t* c = &data[colors_at + i * 12];
    table[be32(c)] = (std::uint32_t{c[4]} << 16) | (std::uint32_t{c[6]} << 8) | c[8];
  }
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->depth = static_cast<int>(depth);
  out->bits_per_pixel = static_cast<int>(bpp);
  out->red_mask = h[14];
  out->green_mask = h[15];
  out->blue_mask = h[16];
  out->pixels.assign(static_cast<size_t>(width) * height, 0);
  out->rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  const bool true_color = visual_class == 4 || visual_class == 5;  // TrueColor, DirectColor
  const std::uint32_t bytes = bpp / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = &data[pixels_at + std::uint64_t{y} * bytes_per_line];
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + x * bytes;
      std::uint32_t v = 0;
      for (std::uint32_t b = 0; b < bytes; ++b) {
        // The bytes 0x12 0x34 of a 16-bit pixel give 0x3412 when LSBFirst and 0x1234 otherwise.
        std::uint32_t byte = byte_order == 0 ? p[b] : p[bytes - 1 - b];  // 0: LSBFirst
        v |= byte << (8 * b);
      }
      size_t i = static_cast<size_t>(y) * width + x;
      out->pixels[i] = v;
      std::uint8_t* rgb = &out->rgb[i * 3];
      if (true_color) {
        rgb[0] = channel8(v, out->red_mask);
        rgb[1] = channel8(v, out->green_mask);
        rgb[2] = channel8(v, out->blue_mask);
      } else {
        auto it = table.find(v);
        // A pixel value without a table entry shows as black.
        std::uint32_t c = it == table.end() ? 0 : it->second;
        rgb[0] = static_cast<std::uint8_t>(c >> 16);
        rgb[1] = static_cast<std::uint8_t>(c >> 8);
        rgb[2] = static_cast<std::uint8_t>(c);
      }
    }
  }
  return true;
}

bool xvfb_save_ppm(const xvfb_image& image, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  if (!f) return false;
  f << "P6\n" << image.width << " " << image.height << "\n255\n";
  // rgb already has the layout P6 wants, three bytes per pixel with the top row first, so it goes
  // out in one piece.
  f.write(reinterpret_cast<const char*>(image.rgb.data()),
          static_cast<std::streamsize>(image.rgb.size()));
  return static_cast<bool>(f);
}

std::string xvfb_read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> xvfb_read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f),
                                   std::istreambuf_iterator<char>());
}

// Reads the whole file again on each pass; a file that does not exist yet reads as empty and is
// simply waited for.
bool xvfb_wait_for_text(const std::string& path, const std::string& needle, int timeout_ms) {
  auto start = clock_type::now();
  do {
    if (xvfb_read_text(path).find(needle) != std::string::npos) return true;
    sleep_ms(10);
  } while (elapsed_ms(start) < timeout_ms);
  return false;
}

bool xvfb_wait_for_screen(const xvfb_server& server, const std::string& window,
                          const std::function<bool(const xvfb_image&)>& done, int timeout_ms,
                          xvfb_image* out) {
  auto start = clock_type::now();
  do {
    // done sees only complete screenshots; a failed one is retried and leaves the last good image
    // in *out.
    if (xvfb_screenshot(server, window, out) && done(*out)) return true;
    sleep_ms(50);
  } while (elapsed_ms(start) < timeout_ms);
  return false;
}
