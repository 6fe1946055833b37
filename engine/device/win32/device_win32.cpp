// Win32 device: window class and window, message pump, window procedure and
// GDI output. Every device operation is in this one object, so the first
// reference (the main loop's poll) pulls in all of them.
#include "engine/cp1251.h"
#include "engine/device/win32/device_win32.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/debug_log.h"
#include "engine/device/device.h"
#include "engine/device/screen_fit.h"
#include "engine/frame_pace.h"
#include "engine/main_loop.h"
#include "engine/memory.h"
#include "engine/wm/wm.h"

namespace device_win32 {

std::int32_t g_flags = 0;
WNDCLASSA window_class{};
const char* window_title = "SolvaneEngine_win32";
HWND main_hwnd = nullptr;
HDC draw_dc = nullptr;
std::int32_t shift_state = 0;
std::int32_t ctrl_state = 0;
std::int32_t alt_state = 0;
std::int32_t key_modifiers = 0;
std::int32_t start_failed = 0;
screen_options screen_opts;
screen_geometry geometry;
bool fullscreen_on = false;

namespace {

constexpr char CLASS_NAME[] = "SolvaneEngine";
constexpr std::int32_t ICON_RESOURCE = 101;
constexpr DWORD DIB_NOT_PREPARED = 888;
constexpr std::int32_t EVENT_PRESSURE = 1023;
// The longest wait for input while the application is at rest.
constexpr DWORD REST_WAIT_MS = 20;
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
// "pace 1": the timer of the next frame's deadline (a high-resolution one
// where the system has them); null: waits are whole milliseconds.
HANDLE pace_timer = nullptr;

static_assert(sizeof(BITMAPINFO) <= sizeof(window_manager::dib_header),
              "the header area holds a BITMAPINFO");
static_assert(sizeof(window_manager::keymap) / sizeof(window_manager::keymap[0]) == 256,
              "one keymap entry per virtual-key code");

struct key_range {
  std::uint8_t first_vk, last_vk;
  std::uint16_t first_code;
};

// Virtual-key code ranges and their engine codes. The punctuation keys are
// the unshifted characters of the US layout, whatever layout is active.
constexpr key_range KEY_TABLE[] = {
    {0x30, 0x39, '0'},       // digits
    {0x41, 0x5A, 'a'},       // letters, lower case
    {VK_F1, VK_F8, KEY_F1},  // F1 .. F8
    {VK_ESCAPE, VK_ESCAPE, KEY_ESCAPE},
    {VK_SPACE, VK_SPACE, ' '},
    {VK_RETURN, VK_RETURN, KEY_ENTER},
    {VK_BACK, VK_BACK, KEY_BACKSPACE},
    {VK_TAB, VK_TAB, KEY_TAB},
    {VK_CAPITAL, VK_CAPITAL, KEY_CAPS},
    {VK_UP, VK_UP, KEY_UP},
    {VK_DOWN, VK_DOWN, KEY_DOWN},
    {VK_LEFT, VK_LEFT, KEY_LEFT},
    {VK_RIGHT, VK_RIGHT, KEY_RIGHT},
    {VK_INSERT, VK_INSERT, KEY_INSERT},
    {VK_DELETE, VK_DELETE, KEY_DELETE},
    {VK_HOME, VK_HOME, KEY_HOME},
    {VK_END, VK_END, KEY_END},
    {VK_PRIOR, VK_PRIOR, KEY_PAGEUP},
    {VK_NEXT, VK_NEXT, KEY_PAGEDOWN},
    {VK_OEM_MINUS, VK_OEM_MINUS, '-'},
    {VK_OEM_PLUS, VK_OEM_PLUS, '='},
    {VK_OEM_4, VK_OEM_4, '['},
    {VK_OEM_6, VK_OEM_6, ']'},
    {VK_OEM_5, VK_OEM_5, '\\'},
    {VK_OEM_1, VK_OEM_1, ';'},
    {VK_OEM_7, VK_OEM_7, '\''},
    {VK_OEM_COMMA, VK_OEM_COMMA, ','},
    {VK_OEM_PERIOD, VK_OEM_PERIOD, '.'},
    {VK_OEM_2, VK_OEM_2, '/'},
    {VK_OEM_3, VK_OEM_3, '`'},
    // Shift and Control only change the modifiers.
    {VK_SHIFT, VK_SHIFT, 0},
    {VK_CONTROL, VK_CONTROL, 0},
};

COLORREF gdi_color(std::uint32_t color) {
  const std::uint32_t r = (color >> 16) & 0xFFu, g = (color >> 8) & 0xFFu, b = color & 0xFFu;
  return static_cast<COLORREF>(r | g << 8 | b << 16);
}

BITMAPINFO* dib_header(window_manager* wm) {
  return reinterpret_cast<BITMAPINFO*>(wm->dib_header);
}

// Low and high 16-bit halves of a message parameter, read as signed numbers.
std::int32_t low_signed(LPARAM v) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uintptr_t>(v) & 0xFFFFu));
}
std::int32_t high_signed(LPARAM v) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>((static_cast<std::uintptr_t>(v) >> 16) & 0xFFFFu));
}

void queue(std::int32_t type, std::int32_t x, std::int32_t y, std::int32_t button, std::int32_t key,
           window_manager* wm) {
  to_engine_point(geometry, &x, &y);
  send_event(nullptr, type, 0, x, y, button, key, EVENT_PRESSURE, wm);
}

// ------------------------------------------------------------ scale and fullscreen

constexpr DWORD BASE_STYLE = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
std::int32_t windowed_scale = 1;
// The enlarged rectangle on its way to the screen.
std::uint32_t* scaled_pixels = nullptr;
std::size_t scaled_size = 0;

DWORD windowed_style() {
  return (g_flags & 1) != 0 ? WS_OVERLAPPEDWINDOW : BASE_STYLE;
}

RECT monitor_rect(HWND hwnd) {
  RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR m = hwnd != nullptr ? MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY)
                               : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (m != nullptr && GetMonitorInfoA(m, &info)) r = info.rcMonitor;
  return r;
}

RECT work_area() {
  RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT area{};
  if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) && area.right > area.left) r = area;
  return r;
}

// The outer rectangle of the window in its current state: the monitor in
// fullscreen, else the scaled client area with its frame, centred in the
// work area with the title bar on the screen.
RECT outer_rect(window_manager* wm, HWND hwnd) {
  if (fullscreen_on) return monitor_rect(hwnd);
  RECT r{0, 0, wm->screen_xsize * windowed_scale, wm->screen_ysize * windowed_scale};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  const RECT area = work_area();
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  const LONG x = std::max(area.left, area.left + (area.right - area.left - w) / 2);
  const LONG y = std::max(area.top, area.top + (area.bottom - area.top - h) / 2);
  return RECT{x, y, x + w, y + h};
}

void start_screen(window_manager* wm) {
  screen_opts = read_screen_options();
  geometry = screen_geometry{};
  if (screen_opts.active == 0) return;
  windowed_scale = 1;
  if (screen_opts.scale_given != 0) {
    RECT frame{0, 0, 0, 0};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    const RECT area = work_area();
    windowed_scale =
        window_scale(wm->screen_xsize, wm->screen_ysize, screen_opts.scale, area.right - area.left,
                     area.bottom - area.top, frame.right - frame.left, frame.bottom - frame.top);
  }
  fullscreen_on = screen_opts.fullscreen != 0;
  geometry = fit_screen(wm->screen_xsize, wm->screen_ysize, wm->screen_xsize * windowed_scale,
                        wm->screen_ysize * windowed_scale, windowed_scale);
}

std::int32_t wanted_scale() {
  if (!fullscreen_on) return windowed_scale;
  return screen_opts.scale_given != 0 ? screen_opts.scale : 0;
}

void toggle_fullscreen(HWND hwnd, window_manager* wm) {
  fullscreen_on = !fullscreen_on;
  const DWORD style = fullscreen_on ? WS_POPUP : windowed_style();
  SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style | WS_VISIBLE));
  const RECT r = outer_rect(wm, hwnd);
  SetWindowPos(hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Room for `pixels` enlarged pixels; false when it cannot be had.
bool reserve_scaled(std::size_t pixels) {
  if (pixels <= scaled_size) return true;
  if (pixels > 0x3FFFFFFFu) return false;
  void* p =
      mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(pixels * 4), "device_draw_bitmap", 0);
  if (p == nullptr) return false;
  mem_free(scaled_pixels);
  scaled_pixels = static_cast<std::uint32_t*>(p);
  scaled_size = pixels;
  return true;
}

void key_message(WPARAM vk, LPARAM info, bool down, window_manager* wm) {
  if (vk == VK_SHIFT) shift_state = down ? KEY_SHIFT : 0;
  if (vk == VK_CONTROL) ctrl_state = down ? KEY_CTRL : 0;
  key_modifiers = alt_state | ctrl_state | shift_state;
  if (vk >= 256) return;
  std::int32_t code = wm->keymap[vk];
  // The keypad's Enter is VK_RETURN with the extended-key bit (24).
  if (vk == VK_RETURN && g_keypad_enter != 0 &&
      (static_cast<std::uintptr_t>(info) & (1u << 24)) != 0)
    code = KEY_KP_ENTER;
  if (code != 0) queue(down ? EVT_KEY_DOWN : EVT_KEY_UP, 0, 0, 0, code | key_modifiers, wm);
}

// A minimized window reports a 0 x 0 client area, and a window sized down
// to its frame one with a zero side: those reports are skipped, so the
// screen and the framebuffer keep their last real size and nothing draws
// into an empty framebuffer.
void size_message(WPARAM kind, LPARAM size, window_manager* wm) {
  if (kind == SIZE_MINIMIZED) return;
  const auto v = static_cast<std::uintptr_t>(size);
  const auto xsize = static_cast<std::int32_t>(v & 0xFFFFu);
  const auto ysize = static_cast<std::int32_t>((v >> 16) & 0xFFFFu);
  if (xsize == 0 || ysize == 0) return;
  if (screen_opts.active != 0) {
    // The engine's screen keeps its size; the picture is placed anew.
    geometry = fit_screen(wm->screen_xsize, wm->screen_ysize, xsize, ysize, wanted_scale());
  } else {
    wm->screen_xsize = xsize;
    wm->screen_ysize = ysize;
  }
  send_event(wm->root, EVT_RESIZE, 1, 0, 0, 0, 0, EVENT_PRESSURE, wm);
}

void paint_message(HWND hwnd, window_manager* wm) {
  PAINTSTRUCT ps{};
  HDC paint_dc = BeginPaint(hwnd, &ps);
  HDC previous = draw_dc;
  if (paint_dc != nullptr) draw_dc = paint_dc;
  if (wm->root != nullptr) draw_window(wm->root, wm);
  EndPaint(hwnd, &ps);
  draw_dc = previous;
}

void move_message(WPARAM held, LPARAM pos) {
  std::int32_t button = 0;
  switch (held & ~static_cast<WPARAM>(MK_SHIFT | MK_CONTROL)) {
    case MK_LBUTTON:
      button = BUTTON_LEFT;
      break;
    case MK_RBUTTON:
      button = BUTTON_RIGHT;
      break;
    case MK_MBUTTON:
      button = BUTTON_MIDDLE;
      break;
    default:
      return;  // no button, or more than one
  }
  queue(EVT_MOUSE_MOVE, low_signed(pos), high_signed(pos), button, key_modifiers, current_wm);
}

bool is_fullscreen_key(WPARAM vk, LPARAM flags) {
  // Bit 29: Alt was down.
  return screen_opts.active != 0 && vk == VK_RETURN &&
         (static_cast<std::uintptr_t>(flags) & (1u << 29)) != 0;
}

void wheel_message(HWND hwnd, WPARAM wparam, LPARAM pos, window_manager* wm) {
  POINT p{low_signed(pos), high_signed(pos)};
  ScreenToClient(hwnd, &p);
  const std::int32_t delta = high_signed(static_cast<LPARAM>(wparam));
  const std::int32_t button = delta > 0 ? BUTTON_SCROLLUP : delta < 0 ? BUTTON_SCROLLDOWN : 0;
  queue(EVT_BUTTON_DOWN, p.x, p.y, button, 0, wm);
}

// Registers the class and creates the window; false on failure.
bool open_window(window_manager* wm) {
  window_class = WNDCLASSA{};
  window_class.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
  window_class.lpfnWndProc = engine_window_proc;
  window_class.hInstance = static_cast<HINSTANCE>(wm->hinstance);
  window_class.hIcon =
      LoadIconA(static_cast<HINSTANCE>(wm->hinstance), MAKEINTRESOURCEA(ICON_RESOURCE));
  window_class.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = CLASS_NAME;
  if (RegisterClassA(&window_class) == 0) {
    dprint("device_start(): cannot register the window class (error %d)\n",
           static_cast<int>(GetLastError()));
    return false;
  }

  // Both styles have the frame of WS_OVERLAPPEDWINDOW, so the client area
  // comes out at the requested size either way.
  RECT r{0, 0, wm->screen_xsize, wm->screen_ysize};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  DWORD style = windowed_style();
  int x = (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2;
  if (screen_opts.active != 0) {
    r = outer_rect(wm, nullptr);
    x = r.left;
    y = r.top;
    if (fullscreen_on) style = WS_POPUP;
  }
  main_hwnd =
      CreateWindowExA(0, CLASS_NAME, window_title, style, x, y, r.right - r.left, r.bottom - r.top,
                      nullptr, nullptr, static_cast<HINSTANCE>(wm->hinstance), nullptr);
  if (main_hwnd == nullptr) {
    dprint("device_start(): cannot create the window (error %d)\n",
           static_cast<int>(GetLastError()));
    return false;
  }
  // A title beyond ASCII (an issue's own) is Windows-1251 whatever the
  // system's code page is: stored as Unicode by the default handling itself
  // (SetWindowTextW would pass it through this ANSI window's procedure, in
  // the system's code page).
  if (has_high_bytes(window_title)) {
    wchar_t wide[512];
    if (MultiByteToWideChar(1251, 0, window_title, -1, wide, 512) > 0)
      DefWindowProcW(main_hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide));
  }
  return true;
}

// The refresh rate of the window's monitor in mHz; 0 when the system does
// not tell it (0 and 1 mean "the hardware's default").
std::uint32_t monitor_refresh_mhz(HWND hwnd) {
  MONITORINFOEXA monitor{};
  monitor.cbSize = sizeof monitor;
  const char* device = nullptr;
  if (GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor))
    device = monitor.szDevice;
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  if (!EnumDisplaySettingsA(device, ENUM_CURRENT_SETTINGS, &mode)) return 0;
  if (mode.dmDisplayFrequency <= 1) return 0;
  return static_cast<std::uint32_t>(mode.dmDisplayFrequency) * 1000u;
}

void start_pacing() {
  pace_start(monitor_refresh_mhz(main_hwnd), "display settings");
  if (pace_active() == 0) return;
  pace_timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
  if (pace_timer == nullptr)
    pace_timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

// Waits for a message or until the next frame is due.
void wait_for_frame() {
  const std::uint64_t wait = pace_wait_us(pace_clock_us());
  if (wait == 0) return;
  const DWORD ms = static_cast<DWORD>(std::min<std::uint64_t>((wait + 999) / 1000, 1000));
  LARGE_INTEGER due{};
  due.QuadPart = -static_cast<LONGLONG>(wait * 10);  // relative, in 100 ns
  if (pace_timer != nullptr && SetWaitableTimer(pace_timer, &due, 0, nullptr, nullptr, FALSE)) {
    MsgWaitForMultipleObjectsEx(1, &pace_timer, ms + 1, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  } else {
    MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

}  // namespace

void fill_keymap(std::uint16_t* keymap) {
  std::memset(keymap, 0, 256 * sizeof keymap[0]);
  for (const key_range& k : KEY_TABLE)
    for (std::uint32_t vk = k.first_vk; vk <= k.last_vk; ++vk)
      keymap[vk] =
          static_cast<std::uint16_t>(k.first_code == 0 ? 0 : k.first_code + (vk - k.first_vk));
}

}  // namespace device_win32

using namespace device_win32;

void device_start(const char* name, std::int32_t xsize, std::int32_t ysize, std::int32_t flags,
                  window_manager* wm) {
  if (name != nullptr) window_title = name;
  current_wm = wm;
  g_flags = flags;
  dib_header(wm)->bmiHeader.biSize = DIB_NOT_PREPARED;
  wm->screen_xsize = window_size_option(OPTION_WIDTH, xsize, "width");
  wm->screen_ysize = window_size_option(OPTION_HEIGHT, ysize, "height");
  fill_keymap(wm->keymap);
  start_screen(wm);

  if (!open_window(wm)) {
    // Without a window there is nothing to run: the main loop ends after
    // its first pass and the normal shutdown follows.
    start_failed = 1;
    wm->exit_request = 1;
    g_exit_status = 1;
    return;
  }
  ShowWindow(main_hwnd, wm->cmdshow);
  UpdateWindow(main_hwnd);
  draw_dc = GetDC(main_hwnd);
  wm->hdc = draw_dc;
  if (get_option(OPTION_PACE) == 1) start_pacing();
}

void device_end(window_manager*) {
  pace_stop();
  if (pace_timer != nullptr) CloseHandle(pace_timer);
  pace_timer = nullptr;
  mem_free(scaled_pixels);
  scaled_pixels = nullptr;
  scaled_size = 0;
}

std::int32_t device_event_handler(window_manager* wm) {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (GetMessageA(&msg, nullptr, 0, 0) == 0) return 1;  // WM_QUIT
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (g_at_rest != 0 && wm->events_count == 0) {
    // Nothing can change before the next input: wait for a message (or a
    // while) instead of waking every millisecond. MWMO_INPUTAVAILABLE ends
    // the wait at once for a message that arrived after the loop above.
    MsgWaitForMultipleObjectsEx(0, nullptr, REST_WAIT_MS, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  } else if (pace_active() != 0) {
    // Paced frames: a message, or the next frame's deadline, ends the wait.
    if (wm->events_count == 0) wait_for_frame();
  } else {
    Sleep(1);
  }
  return 0;
}

std::int32_t device_draw_bitmap(std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                                std::int32_t height, std::int32_t src_x, std::int32_t src_y,
                                std::int32_t pic_xsize, std::int32_t pic_ysize,
                                const std::uint32_t* picture, window_manager* wm) {
  // Nothing to hand over; negative sizes would turn into huge unsigned ones.
  if (picture == nullptr || width <= 0 || height <= 0 || pic_xsize <= 0 || pic_ysize <= 0) return 0;
  BITMAPINFO* info = dib_header(wm);
  if (info->bmiHeader.biSize == DIB_NOT_PREPARED)
    std::memset(wm->dib_header, 0, sizeof wm->dib_header);
  BITMAPINFOHEADER& h = info->bmiHeader;
  h = BITMAPINFOHEADER{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = pic_xsize;
  h.biHeight = -pic_ysize;  // rows from the top
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  if (geometry.active != 0) {
    const std::int32_t s = geometry.scale;
    const std::int32_t x = geometry.x + dst_x * s, y = geometry.y + dst_y * s;
    if (s == 1)
      return SetDIBitsToDevice(static_cast<HDC>(wm->hdc), x, y, static_cast<DWORD>(width),
                               static_cast<DWORD>(height), src_x, pic_ysize - height - src_y, 0,
                               static_cast<UINT>(pic_ysize), picture, info, DIB_RGB_COLORS);
    // Enlarged by replication into a picture of the rectangle's scaled size.
    if (src_x < 0 || src_y < 0 || src_x + width > pic_xsize || src_y + height > pic_ysize) return 0;
    const std::int32_t sw = width * s, sh = height * s;
    if (!reserve_scaled(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh))) return 0;
    replicate_rect(picture + static_cast<std::size_t>(src_y) * pic_xsize + src_x, pic_xsize, 0, 0,
                   width, height, s, scaled_pixels, sw);
    h.biWidth = sw;
    h.biHeight = -sh;
    return SetDIBitsToDevice(static_cast<HDC>(wm->hdc), x, y, static_cast<DWORD>(sw),
                             static_cast<DWORD>(sh), 0, 0, 0, static_cast<UINT>(sh), scaled_pixels,
                             info, DIB_RGB_COLORS);
  }
  // The source y is counted from the bottom of the picture.
  return SetDIBitsToDevice(static_cast<HDC>(wm->hdc), dst_x, dst_y, static_cast<DWORD>(width),
                           static_cast<DWORD>(height), src_x, pic_ysize - height - src_y, 0,
                           static_cast<UINT>(pic_ysize), picture, info, DIB_RGB_COLORS);
}

std::int32_t device_draw_pixel(std::int32_t x, std::int32_t y, std::uint32_t color,
                               window_manager* wm) {
  if (geometry.active != 0) {
    device_draw_box(x, y, 1, 1, color, wm);
    return 0;
  }
  return static_cast<std::int32_t>(SetPixel(draw_dc, x, y, gdi_color(color)));
}

std::int32_t device_draw_box(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                             std::uint32_t color, window_manager*) {
  // An empty box draws nothing (Rectangle would still draw its outline).
  if (xsize <= 0 || ysize <= 0) return 0;
  to_window_box(geometry, &x, &y, &xsize, &ysize);
  const COLORREF c = gdi_color(color);
  HPEN pen = CreatePen(PS_SOLID, 1, c);
  HBRUSH brush = CreateSolidBrush(c);
  if (pen != nullptr && brush != nullptr) {
    HGDIOBJ old_pen = SelectObject(draw_dc, pen);
    HGDIOBJ old_brush = SelectObject(draw_dc, brush);
    Rectangle(draw_dc, x, y, x + xsize, y + ysize);
    SelectObject(draw_dc, old_pen);
    SelectObject(draw_dc, old_brush);
  }
  if (pen != nullptr) DeleteObject(pen);
  if (brush != nullptr) DeleteObject(brush);
  return 0;
}

LRESULT CALLBACK engine_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  window_manager* wm = current_wm;
  if (wm == nullptr) return DefWindowProcA(hwnd, message, wparam, lparam);
  const std::int32_t x = low_signed(lparam), y = high_signed(lparam);
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      wm->exit_request = 1;
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      size_message(wparam, lparam, wm);
      break;
    case WM_PAINT:
      paint_message(hwnd, wm);
      return 0;
    case WM_KEYDOWN:
      key_message(wparam, lparam, true, wm);
      break;
    case WM_KEYUP:
      key_message(wparam, lparam, false, wm);
      break;
    case WM_MOUSEMOVE:
      move_message(wparam, lparam);
      break;
    case WM_LBUTTONDOWN:
      queue(EVT_BUTTON_DOWN, x, y, BUTTON_LEFT, key_modifiers, wm);
      break;
    case WM_LBUTTONUP:
      queue(EVT_BUTTON_UP, x, y, BUTTON_LEFT, key_modifiers, wm);
      break;
    case WM_RBUTTONDOWN:
      queue(EVT_BUTTON_DOWN, x, y, BUTTON_RIGHT, key_modifiers, wm);
      break;
    case WM_RBUTTONUP:
      queue(EVT_BUTTON_UP, x, y, BUTTON_RIGHT, key_modifiers, wm);
      break;
    case WM_MBUTTONDOWN:
      queue(EVT_BUTTON_DOWN, x, y, BUTTON_MIDDLE, key_modifiers, wm);
      break;
    case WM_MBUTTONUP:
      queue(EVT_BUTTON_UP, x, y, BUTTON_MIDDLE, key_modifiers, wm);
      break;
    case WM_MOUSEWHEEL:
      wheel_message(hwnd, wparam, lparam, wm);
      break;
    case WM_SYSKEYDOWN:
      if (is_fullscreen_key(wparam, lparam)) {
        toggle_fullscreen(hwnd, wm);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}
