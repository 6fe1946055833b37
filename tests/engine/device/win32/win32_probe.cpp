// Probe program for the Wine tests of the Win32 device: logs every event it
// gets with the screen size, shows a known picture (a pattern in the root's
// framebuffer and a plain child window drawn with boxes), and offers hooks
// the tests drive by keys:
//   Escape  end the program
//   r       blacken the child window's area on the screen, then invalidate
//           the window, so that only WM_PAINT can bring the child back
//   m       minimize the window and restore it, logging the screen size
//           while minimized
//   w       post wheel messages of two notches up, three down and none, at
//           client position (30, 40)
// It logs "PROBE: drawn" after presenting, "PROBE: painted" after a paint,
// and at start the keymap, the window's place and the picture header before
// and after the first picture.
// Environment: PROBE_FLAGS sets the window flags (default 0).
// Command line "preregister": the window class is registered before the
// engine starts, so the device's registration fails.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/debug_log.h"
#include "engine/device/win32/device_win32.h"
#include "engine/main_loop.h"
#include "engine/tarnix_fs.h"
#include "engine/time.h"
#include "engine/wm/wm.h"

namespace {

constexpr std::int32_t PATCH_X = 100, PATCH_Y = 60, PATCH_W = 50, PATCH_H = 40;
constexpr std::uint32_t PATCH_COLOR = 0x00E08020u;

std::uint32_t pattern(std::int32_t x, std::int32_t y) {
  const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
  return ((ux * 3u) & 0xFFu) << 16 | ((uy * 5u) & 0xFFu) << 8 | ((ux + uy * 2u) & 0xFFu);
}

// Registers a class of the engine's name before the engine does.
const bool preregistered = [] {
  const char* cmd = GetCommandLineA();
  if (cmd == nullptr || std::strstr(cmd, "preregister") == nullptr) return false;
  WNDCLASSA c{};
  c.lpfnWndProc = DefWindowProcA;
  c.hInstance = GetModuleHandleA(nullptr);
  c.lpszClassName = "SolvaneEngine";
  return RegisterClassA(&c) != 0;
}();

std::int32_t frames_left = 4;

const std::int32_t flags_from_environment = [] {
  const char* f = std::getenv("PROBE_FLAGS");
  user_window_flags = f != nullptr ? std::atoi(f) : 0;
  return user_window_flags;
}();

#pragma pack(push, 2)
struct icon_group_entry {  // one image of an RT_GROUP_ICON resource
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// Logs the program's icon resource 101 as the resource table describes it
// and whether the window class carries it.
void log_icon(window_manager* wm) {
  auto module = static_cast<HINSTANCE>(wm->hinstance);
  std::int32_t images = 0, width = 0, height = 0, colors = 0, bits = 0;
  if (HRSRC r =
          FindResourceA(module, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(14))) {  // RT_GROUP_ICON
    const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
    if (p != nullptr && SizeofResource(module, r) >= 6 + sizeof(icon_group_entry)) {
      images = p[4] | p[5] << 8;
      icon_group_entry e{};
      std::memcpy(&e, p + 6, sizeof e);
      width = e.width;
      height = e.height;
      colors = e.colors;
      bits = e.bit_count;
    }
  }
  const bool class_icon = GetClassLongPtrA(device_win32::main_hwnd, GCLP_HICON) != 0;
  dprint("PROBE: icon images=%d size=%dx%d colors=%d bits=%d class_icon=%d\n", images, width,
         height, colors, bits, class_icon ? 1 : 0);
}

void fill_pattern(solvane_window* w) {
  if (w == nullptr || w->fb == nullptr) return;
  for (std::int32_t y = 0; y < w->fb_ysize; ++y)
    for (std::int32_t x = 0; x < w->fb_xsize; ++x)
      w->fb[static_cast<std::int64_t>(y) * w->fb_xsize + x] = pattern(x, y);
}

void log_client(const char* what, window_manager* wm) {
  RECT r{};
  GetClientRect(device_win32::main_hwnd, &r);
  dprint("PROBE: %s screen=%dx%d client=%dx%d\n", what, wm->screen_xsize, wm->screen_ysize,
         static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top));
}

// The frame parts of the window style: caption, system menu, sizing border,
// minimize and maximize boxes.
void log_style() {
  const auto style = static_cast<std::uint32_t>(GetWindowLongA(device_win32::main_hwnd, GWL_STYLE));
  constexpr std::uint32_t frame =
      WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  dprint("PROBE: flags=%d style=%d\n", flags_from_environment,
         static_cast<std::int32_t>(style & frame));
}

// The keymap's non-zero entries as " vk:code", in virtual-key order.
void log_keymap(window_manager* wm) {
  char line[256 * 10 + 1] = "";
  std::size_t used = 0;
  for (int vk = 0; vk < 256; ++vk)
    if (wm->keymap[vk] != 0 && used < sizeof line)
      used += static_cast<std::size_t>(
          std::snprintf(line + used, sizeof line - used, " %d:%d", vk, wm->keymap[vk]));
  dprint("PROBE: keymap%s\n", line);
}

// Where the window was placed, its outer size and the screen's size.
void log_placement() {
  RECT r{};
  GetWindowRect(device_win32::main_hwnd, &r);
  dprint("PROBE: placed at=%d,%d outer=%dx%d screen=%dx%d\n", static_cast<int>(r.left),
         static_cast<int>(r.top), static_cast<int>(r.right - r.left),
         static_cast<int>(r.bottom - r.top), GetSystemMetrics(SM_CXSCREEN),
         GetSystemMetrics(SM_CYSCREEN));
}

BITMAPINFOHEADER& dib(window_manager* wm) {
  return *reinterpret_cast<BITMAPINFOHEADER*>(wm->dib_header);
}

// Before any picture: the header's mark, then stale bytes behind the header
// that the first picture must clear.
void prepare_dib_check(window_manager* wm) {
  dprint("PROBE: dib mark=%d\n", static_cast<int>(dib(wm).biSize));
  std::memset(wm->dib_header + sizeof(BITMAPINFOHEADER), 0x5A,
              sizeof wm->dib_header - sizeof(BITMAPINFOHEADER));
}

// After the first picture: the header fields and what is left behind them.
void log_dib(window_manager* wm) {
  const BITMAPINFOHEADER& h = dib(wm);
  const bool others = h.biSizeImage != 0 || h.biXPelsPerMeter != 0 || h.biYPelsPerMeter != 0 ||
                      h.biClrUsed != 0 || h.biClrImportant != 0;
  int stale = 0;  // non-zero bytes behind the header
  for (std::size_t i = sizeof(BITMAPINFOHEADER); i < sizeof wm->dib_header; ++i)
    stale += wm->dib_header[i] != 0 ? 1 : 0;
  dprint(
      "PROBE: dib size=%d width=%d height=%d planes=%d bits=%d compression=%d others=%d stale=%d\n",
      static_cast<int>(h.biSize), static_cast<int>(h.biWidth), static_cast<int>(h.biHeight),
      static_cast<int>(h.biPlanes), static_cast<int>(h.biBitCount),
      static_cast<int>(h.biCompression), others ? 1 : 0, stale);
}

std::int32_t desktop_handler(solvane_event* event, window_manager* wm) {
  if (event->type == EVT_RESIZE) {
    direct_draw_resize(wm->root, wm->screen_xsize, wm->screen_ysize, wm);
    wm->root->xsize = wm->screen_xsize;
    wm->root->ysize = wm->screen_ysize;
    recalc_regions(wm);
    fill_pattern(wm->root);
    frames_left = 4;
    log_client("resized", wm);
    return 1;
  }
  if (event->type == EVT_DRAW) return 1;  // the framebuffer is presented each frame
  return 0;
}

}  // namespace

void user_init(window_manager* wm) {
  dprint("PROBE: preregistered=%d start_failed=%d\n", preregistered ? 1 : 0,
         device_win32::start_failed);
  log_keymap(wm);
  if (device_win32::start_failed == 0) log_placement();
  prepare_dib_check(wm);
  solvane_window* desktop = new_window("desktop", 0, 0, wm->screen_xsize, wm->screen_ysize,
                                       0x00000000u, nullptr, desktop_handler, wm);
  if (desktop == nullptr) return;
  direct_draw_init(desktop, wm->screen_xsize, wm->screen_ysize, wm);
  direct_draw_set_current_window(desktop, wm);
  show_window(desktop, wm);
  solvane_window* patch =
      new_window("patch", PATCH_X, PATCH_Y, PATCH_W, PATCH_H, PATCH_COLOR, desktop, nullptr, wm);
  show_window(patch, wm);
  recalc_regions(wm);
  fill_pattern(desktop);
  draw_window(desktop, wm);
  log_icon(wm);
  log_style();
  char roots[FS_MAX_DISKS * 5 + 1] = "";
  for (std::int32_t i = 0; i < disks; ++i) {
    std::strcat(roots, " ");
    std::strcat(roots, get_disk_name(i));
  }
  dprint("PROBE: disks=%d%s\n", disks, roots);
  // The tick count beside the performance counter over the same sleep: the
  // two agree however long the sleep took on a loaded machine.
  LARGE_INTEGER frequency, c0, c1;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&c0);
  const std::uint32_t t0 = time_ticks();
  Sleep(100);
  const std::uint32_t t1 = time_ticks();
  QueryPerformanceCounter(&c1);
  dprint("PROBE: ticks over 100 ms=%d counter ms=%d\n", static_cast<std::int32_t>(t1 - t0),
         static_cast<std::int32_t>((c1.QuadPart - c0.QuadPart) * 1000 / frequency.QuadPart));
  log_client("ready", wm);
}

std::int32_t user_event_handler(solvane_event* event, window_manager* wm) {
  dprint("EVENT type=%d x=%d y=%d button=%d key=%d broadcast=%d window=%s screen=%dx%d\n",
         event->type, event->x, event->y, event->button, event->key, event->broadcast,
         event->window != nullptr && event->window->name != nullptr ? event->window->name : "-",
         wm->screen_xsize, wm->screen_ysize);
  if (event->type == EVT_KEY_DOWN && event->key == KEY_ESCAPE) {
    wm->exit_request = 1;
    return 1;
  }
  if (event->type == EVT_KEY_DOWN && event->key == 'r') {
    PatBlt(static_cast<HDC>(wm->hdc), PATCH_X, PATCH_Y, PATCH_W, PATCH_H, BLACKNESS);
    GdiFlush();
    InvalidateRect(device_win32::main_hwnd, nullptr, FALSE);
    UpdateWindow(device_win32::main_hwnd);
    dprint("PROBE: painted\n");
    return 1;
  }
  if (event->type == EVT_KEY_DOWN && event->key == 'w') {
    POINT p{30, 40};
    ClientToScreen(device_win32::main_hwnd, &p);
    for (const int delta : std::array{240, -360, 0})
      PostMessageA(device_win32::main_hwnd, WM_MOUSEWHEEL,
                   MAKEWPARAM(0, static_cast<WORD>(static_cast<std::int16_t>(delta))),
                   MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
    return 1;
  }
  if (event->type == EVT_KEY_DOWN && event->key == 'm') {
    ShowWindow(device_win32::main_hwnd, SW_MINIMIZE);
    dprint("PROBE: minimized iconic=%d screen=%dx%d\n", IsIconic(device_win32::main_hwnd) ? 1 : 0,
           wm->screen_xsize, wm->screen_ysize);
    ShowWindow(device_win32::main_hwnd, SW_RESTORE);
    log_client("restored", wm);
    return 1;
  }
  return 1;
}

void user_screen_redraw(window_manager* wm) {
  if (frames_left <= 0 || wm->root == nullptr) return;
  static bool first = true;
  draw_screen(wm);
  if (first) log_dib(wm);
  first = false;
  if (--frames_left == 0) dprint("PROBE: drawn\n");
}

void user_close(window_manager* wm) {
  if (wm->root != nullptr) {
    direct_draw_deinit(wm->root, wm);
    remove_window(wm->root, wm);
  }
}
