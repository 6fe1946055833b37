// X11 device: one top-level window through Xlib, X input turned into engine
// events, and the drawing primitives the window manager builds on.
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <sys/select.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cp1251.h"
#include "engine/debug_log.h"
#include "engine/device/device.h"
#include "engine/device/keysyms.h"
#include "engine/device/x11/device_x11.h"
#include "engine/device/x11/stop_signals.h"
#include "engine/device/x11/present_x11.h"
#include "engine/device/screen_fit.h"
#include "engine/frame_pace.h"
#include "engine/main_loop.h"
#include "engine/memory.h"
#include "engine/wm/wm.h"

namespace device_x11 {

std::int32_t g_flags;
std::int32_t xscreen;
Visual* vi;
Colormap cmap;
std::int32_t depth;
XSetWindowAttributes swa;
Bool auto_repeat;
XEvent event;
std::uint32_t local_colors[COLOR_CACHE_SIZE];
std::uint8_t* temp_bitmap;
std::size_t temp_bitmap_size;
XImage* last_img;
std::int32_t last_img_real_item_size;
Atom wm_delete_window;
std::int32_t window_gone;
std::int32_t connection_lost;
volatile std::sig_atomic_t stop_signal;

const char* const no_display_message =
    "no X display could be opened; set DISPLAY to a running X server "
    "(for example DISPLAY=:0) or start a virtual one with Xvfb";

}  // namespace device_x11

using namespace device_x11;

namespace {

constexpr long EVENT_MASK = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | ExposureMask | StructureNotifyMask |
                            FocusChangeMask;
static_assert(EVENT_MASK == 0x22804F);
constexpr unsigned long ATTRIBUTE_MASK = CWBorderPixel | CWEventMask | CWColormap;
static_assert(ATTRIBUTE_MASK == 0x2808);
// The conversion stores pixels with the host's byte order and tells Xlib
// they are LSBFirst.
static_assert(std::endian::native == std::endian::little);
constexpr std::int32_t PRESSURE = 1023;
// The longest wait for input while the application is at rest.
constexpr suseconds_t REST_WAIT_US = 20000;

Display* display_of(window_manager* wm) {
  return wm != nullptr ? static_cast<Display*>(wm->x_display) : nullptr;
}
GC gc_of(window_manager* wm) {
  return static_cast<GC>(wm->x_gc);
}
// The program's own name for messages: the last part of argv[0].
const char* program_name(const window_manager* wm) {
  if (wm->argc < 1 || wm->argv == nullptr || wm->argv[0] == nullptr) return "solvane";
  const char* slash = std::strrchr(wm->argv[0], '/');
  return slash != nullptr ? slash + 1 : wm->argv[0];
}
// A display that may still take requests.
bool display_usable(window_manager* wm) {
  return display_of(wm) != nullptr && connection_lost == 0;
}
bool can_draw(window_manager* wm) {
  return display_usable(wm) && window_gone == 0;
}

// The shared table names the keysyms by their values.
static_assert(keysyms::KS_BACKSPACE == XK_BackSpace && keysyms::KS_PRIOR == XK_Prior &&
              keysyms::KS_F1 == XK_F1 && keysyms::KS_F8 == XK_F8 &&
              keysyms::KS_CAPS_LOCK == XK_Caps_Lock && keysyms::KS_DELETE == XK_Delete &&
              keysyms::KS_KP_ENTER == XK_KP_Enter && keysyms::KS_SHIFT_L == XK_Shift_L);

std::int32_t key_code_of(KeySym keysym, bool keypad_enter) {
  return keysyms::key_code_of(static_cast<std::uint32_t>(keysym > 0xFFFFFFFFul ? 0 : keysym),
                              keypad_enter);
}

std::int32_t modifier_bits(unsigned int state) {
  std::int32_t bits = 0;
  if (state & ShiftMask) bits |= KEY_SHIFT;
  if (state & ControlMask) bits |= KEY_CTRL;
  if (state & Mod1Mask) bits |= KEY_ALT;
  return bits;
}

std::int32_t held_buttons(unsigned int state) {
  std::int32_t bits = 0;
  if (state & Button1Mask) bits |= BUTTON_LEFT;
  if (state & Button2Mask) bits |= BUTTON_MIDDLE;
  if (state & Button3Mask) bits |= BUTTON_RIGHT;
  return bits;
}

// Button bits of a press or release of X button `button`.
std::int32_t button_bits(unsigned int button, unsigned int state, bool press) {
  std::int32_t held = held_buttons(state);
  switch (button) {
    case Button1:
      return BUTTON_LEFT | held;
    case Button2:
      return BUTTON_MIDDLE | held;
    case Button3:
      return BUTTON_RIGHT | held;
    case Button4:
      return press ? BUTTON_SCROLLUP : held;
    case Button5:
      return press ? BUTTON_SCROLLDOWN : held;
    default:
      return held;
  }
}

// ------------------------------------------------------------ pixel formats

// How engine pixels become X pixels for the screen's visual.
enum class pixel_layout {
  copy32,   // depth 32, 0xRRGGBB in the low bytes: copied unchanged
  bgr565,   // 2 bytes, 5-6-5
  bgr24,    // 3 bytes blue, green, red
  bgrx32,   // 4 bytes blue, green, red, 0xFF
  masks,    // any other true-colour layout, from the visual's channel masks
  palette,  // colormapped visuals: a 3-3-2 palette allocated in the colormap
};

struct channel {
  int shift = 0;  // position of the lowest bit
  int bits = 0;   // width of the mask
};

struct pixel_format {
  pixel_layout layout = pixel_layout::bgrx32;
  int bytes = 4;
  channel red, green, blue;
  bool palette_ready = false;
  std::array<std::uint32_t, 256> palette{};  // 3-3-2 index -> pixel
};

pixel_format format;

channel channel_of(unsigned long mask) {
  channel c;
  if (mask == 0) return c;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  return c;
}

// Scales an 8-bit channel to the channel's width (repeating the top bits
// when the channel is wider than 8 bits) and puts it in place.
std::uint32_t place(std::uint32_t value8, channel c) {
  if (c.bits == 0) return 0;
  std::uint32_t v;
  if (c.bits <= 8) {
    v = value8 >> (8 - c.bits);
  } else {
    v = 0;
    for (int have = 0; have < c.bits; have += 8) v = (v << 8) | value8;
    v >>= ((c.bits + 7) / 8) * 8 - c.bits;
  }
  return v << c.shift;
}

std::uint32_t pixel_from_masks(std::uint32_t color) {
  return place((color >> 16) & 255, format.red) | place((color >> 8) & 255, format.green) |
         place(color & 255, format.blue);
}

std::uint32_t palette_index(std::uint32_t color) {
  return (((color >> 16) & 0xE0)) | (((color >> 8) & 0xE0) >> 3) | ((color & 0xC0) >> 6);
}

// Picks the layout once the bytes per pixel of the image are known.
void choose_format(int bytes, window_manager* wm) {
  Visual* visual = static_cast<Visual*>(wm->x_visual);
  format = pixel_format{};
  format.bytes = bytes;
  unsigned long rm = 0, gm = 0, bm = 0;
  int cls = TrueColor;
  if (visual != nullptr) {
    rm = visual->red_mask;
    gm = visual->green_mask;
    bm = visual->blue_mask;
    cls = visual->c_class;
  }
  format.red = channel_of(rm);
  format.green = channel_of(gm);
  format.blue = channel_of(bm);
  const bool true_color = (cls == TrueColor || cls == DirectColor) && rm != 0 && gm != 0 && bm != 0;
  const bool rgb888 = rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF;
  if (!true_color) {
    format.layout = pixel_layout::palette;
  } else if (wm->x_depth == 32 && bytes == 4 && rgb888) {
    format.layout = pixel_layout::copy32;
  } else if (bytes == 2 && rm == 0xF800 && gm == 0x7E0 && bm == 0x1F) {
    format.layout = pixel_layout::bgr565;
  } else if (bytes == 3 && rgb888) {
    format.layout = pixel_layout::bgr24;
  } else if (bytes == 4 && rgb888) {
    format.layout = pixel_layout::bgrx32;
  } else {
    format.layout = pixel_layout::masks;
  }
}

// Colormapped screens: 256 colours of a 3-3-2 cube, allocated once. A
// coarse 4 x 4 x 4 subset goes first so that a colormap which runs out of
// cells still spans the whole cube; a cell that cannot be had takes the
// nearest colour that could.
void prepare_palette(window_manager* wm) {
  if (format.palette_ready) return;
  Display* d = display_of(wm);
  std::array<bool, 256> have{};
  std::array<std::array<int, 3>, 256> got{};  // the colours the server gave
  auto coarse = [](std::uint32_t level) {
    return level == 0 || level == 2 || level == 4 || level == 7;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = (i >> 5) & 7, g = (i >> 2) & 7, b = i & 3;
      if ((coarse(r) && coarse(g)) != (pass == 0)) continue;
      XColor xc{};
      xc.red = static_cast<unsigned short>(r * 65535 / 7);
      xc.green = static_cast<unsigned short>(g * 65535 / 7);
      xc.blue = static_cast<unsigned short>(b * 65535 / 3);
      xc.flags = DoRed | DoGreen | DoBlue;
      if (XAllocColor(d, static_cast<Colormap>(wm->x_colormap), &xc)) {
        have[i] = true;
        format.palette[i] = static_cast<std::uint32_t>(xc.pixel);
        got[i] = {xc.red >> 8, xc.green >> 8, xc.blue >> 8};
      }
    }
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    if (have[i]) continue;
    const int r = static_cast<int>(((i >> 5) & 7) * 255 / 7);
    const int g = static_cast<int>(((i >> 2) & 7) * 255 / 7);
    const int b = static_cast<int>((i & 3) * 255 / 3);
    int best = -1, best_distance = 0;
    for (int j = 0; j < 256; ++j) {
      if (!have[static_cast<size_t>(j)]) continue;
      const auto& c = got[static_cast<size_t>(j)];
      int distance = (c[0] - r) * (c[0] - r) + (c[1] - g) * (c[1] - g) + (c[2] - b) * (c[2] - b);
      if (best < 0 || distance < best_distance) {
        best = j;
        best_distance = distance;
      }
    }
    if (best >= 0) {
      format.palette[i] = format.palette[static_cast<size_t>(best)];
    } else {
      const bool light = r * 3 + g * 6 + b >= 1275;
      format.palette[i] =
          static_cast<std::uint32_t>(light ? WhitePixel(d, xscreen) : BlackPixel(d, xscreen));
    }
  }
  format.palette_ready = true;
}

// The X pixel for a colour whose allocation failed.
std::uint32_t fallback_pixel(std::uint32_t color, window_manager* wm) {
  if (format.layout == pixel_layout::palette) {
    prepare_palette(wm);
    return format.palette[palette_index(color)];
  }
  return pixel_from_masks(color);
}

const char* x_error_name(int code) {
  switch (code) {
    case BadValue:
      return "BadValue";
    case BadMatch:
      return "BadMatch";
    case BadDrawable:
      return "BadDrawable";
    case BadGC:
      return "BadGC";
    default:
      return nullptr;
  }
}

void log_x_error(int code) {
  const char* name = x_error_name(code);
  if (name != nullptr) {
    dprint("%s\n", name);
  } else {
    dprint("X error %d\n", code);
  }
}

// X reports request errors asynchronously; the library's default handler
// would end the process. Log them and go on.
int on_x_error(Display*, XErrorEvent* error) {
  log_x_error(error->error_code);
  return 0;
}

// A broken connection: Xlib calls the I/O error handler and then the exit
// handler, which would end the process inside Xlib. Both only note it;
// once the exit handler returns, every Xlib call on the display returns at
// once, and the next poll ends the main loop so the shutdown runs in order.
int on_x_io_error(Display*) {
  connection_lost = 1;
  return 0;
}
void on_x_io_exit(Display*, void*) {
  connection_lost = 1;
}

// SIGTERM, SIGINT and SIGHUP: only the flag is set here
// (async-signal-safe); the next poll ends the main loop.
void on_stop_signal(int number) {
  stop_signal = number;
}

// Ends the main loop after a lost connection or a stop signal, logging the
// reason once.
std::int32_t told_signal = 0;
std::int32_t told_lost = 0;

void check_stop(window_manager* wm) {
  if (stop_signal != 0 && told_signal == 0) {
    told_signal = 1;
    dprint("device: signal %d, shutting down\n", static_cast<std::int32_t>(stop_signal));
    wm->exit_request = 1;
  }
  if (connection_lost != 0 && told_lost == 0) {
    told_lost = 1;
    dprint("%s\n", "device: the X connection was lost, shutting down");
    wm->exit_request = 1;
    g_exit_status = 1;
  }
}

void set_size_hints(Display* d, Window w, window_manager* wm) {
  XSizeHints hints{};
  if (screen_opts.active != 0) {
    screen_hints(&hints);  // the scaled window
  } else {
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = wm->screen_xsize;
    hints.min_height = hints.max_height = wm->screen_ysize;
  }
  XSetNormalHints(d, w, &hints);
}

// Alt+Enter, which toggles fullscreen when scaling is in use.
bool is_fullscreen_key(const XKeyEvent& key, KeySym keysym) {
  return screen_opts.active != 0 && keysym == XK_Return && (key.state & Mod1Mask) != 0;
}

// Bytes per pixel of the screen's images at `depth` (0 when unknown).
int bytes_for_depth(Display* d, int wanted) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
  int bytes = 0;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == wanted) bytes = formats[i].bits_per_pixel / 8;
  }
  if (formats != nullptr) XFree(formats);
  return bytes;
}

void redraw_tree(window_manager* wm) {
  if (wm->root != nullptr) draw_window(wm->root, wm);
}

}  // namespace

namespace device_x11 {

void convert_row(const std::uint32_t* src, std::size_t count, std::uint8_t* dst) {
  switch (format.layout) {
    case pixel_layout::copy32:
      std::memcpy(dst, src, count * 4);
      return;
    case pixel_layout::bgr565: {
      std::uint16_t* out = reinterpret_cast<std::uint16_t*>(dst);
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = src[i];
        out[i] = static_cast<std::uint16_t>(((p >> 8) & 0xF800) | ((p >> 5) & 0x7E0) |
                                            ((p >> 3) & 0x1F));
      }
      return;
    }
    case pixel_layout::bgr24:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t p = src[i];
        dst[3 * i] = static_cast<std::uint8_t>(p);
        dst[3 * i + 1] = static_cast<std::uint8_t>(p >> 8);
        dst[3 * i + 2] = static_cast<std::uint8_t>(p >> 16);
      }
      return;
    case pixel_layout::bgrx32: {
      // The buffer comes from malloc or is a segment, so it is aligned for 32-bit words.
      std::uint32_t* out = reinterpret_cast<std::uint32_t*>(dst);
      std::size_t i = 0;
#if defined(__SSE2__)
      // Into a shared segment with streaming stores: the rows go to memory
      // for the server to read instead of taking the cache lines away from
      // it first.
      const auto at = reinterpret_cast<std::uintptr_t>(dst);
      const auto segment = reinterpret_cast<std::uintptr_t>(temp_bitmap);
      if (shm_active && at >= segment && at < segment + temp_bitmap_size) {
        while (i < count && (reinterpret_cast<std::uintptr_t>(out + i) & 15) != 0) {
          out[i] = src[i] | 0xFF000000u;
          ++i;
        }
        const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        for (; i + 4 <= count; i += 4) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
          _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(v, top));
        }
      }
#endif
      for (; i < count; ++i) out[i] = src[i] | 0xFF000000u;
      return;
    }
    case pixel_layout::masks:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v = pixel_from_masks(src[i]);
        for (int b = 0; b < format.bytes; ++b)
          dst[format.bytes * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
      return;
    case pixel_layout::palette:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v = format.palette[palette_index(src[i])];
        for (int b = 0; b < format.bytes; ++b)
          dst[format.bytes * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
      return;
  }
}

}  // namespace device_x11

// ------------------------------------------------------------ start and end

void device_catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
}

void device_start(const char* name, std::int32_t xsize, std::int32_t ysize, std::int32_t flags,
                  window_manager* wm) {
  for (std::uint32_t& c : local_colors) c = COLOR_EMPTY;
  g_flags = flags;
  current_wm = wm;
  window_gone = 0;
  connection_lost = 0;
  // A signal received since the program's start is kept: the first poll
  // ends the main loop.
  told_signal = told_lost = 0;
  format = pixel_format{};
  device_catch_stop_signals();

  xsize = window_size_option(OPTION_WIDTH, xsize, "width");
  ysize = window_size_option(OPTION_HEIGHT, ysize, "height");
  screen_opts = read_screen_options();
  geometry = screen_geometry{};
  wm->screen_xsize = xsize;
  wm->screen_ysize = ysize;

  const char* display_name = std::getenv("DISPLAY");
  Display* d = XOpenDisplay(display_name != nullptr ? display_name : ":0");
  wm->x_display = d;
  if (d == nullptr) {
    dprint("%s\n", "could not open display\n");
    // Nothing can be shown: the program ends after its first pass and shuts
    // down in order; every device operation does nothing without a display.
    std::fprintf(stderr, "%s: %s\n", program_name(wm), no_display_message);
    wm->exit_request = 1;
    g_exit_status = 1;
    return;
  }
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_x_io_error);
  XSetIOErrorExitHandler(d, on_x_io_exit, nullptr);

  xscreen = DefaultScreen(d);
  vi = DefaultVisual(d, xscreen);
  wm->x_visual = vi;
  if (vi == nullptr) dprint("%s\n", "XDefaultVisual error");
  depth = DefaultDepth(d, xscreen);
  wm->x_depth = depth;
  if (depth == 0) dprint("%s\n", "XDefaultDepth error");

  present_open(d, static_cast<std::size_t>(depth / 8) * BITMAP_PIXELS);
  if (temp_bitmap == nullptr) {
    dprint("%s\n", "device_start(): no memory for the conversion buffer");
  }
  dprint("depth = %d\n", depth);

  cmap = DefaultColormap(d, xscreen);
  wm->x_colormap = cmap;
  choose_format(bytes_for_depth(d, depth), wm);

  swa = XSetWindowAttributes{};
  swa.border_pixel = 0;
  swa.event_mask = EVENT_MASK;
  swa.colormap = cmap;
  unsigned long attributes = ATTRIBUTE_MASK;
  std::int32_t window_x = xsize, window_y = ysize;
  if (screen_opts.active != 0) {
    // Black around the picture: the server clears the rest of the window.
    screen_start(d, xscreen, xsize, ysize, &window_x, &window_y);
    swa.background_pixel = BlackPixel(d, xscreen);
    attributes |= CWBackPixel;
  }
  Window w = XCreateWindow(d, RootWindow(d, xscreen), 0, 0, static_cast<unsigned>(window_x),
                           static_cast<unsigned>(window_y), 0, CopyFromParent, InputOutput, vi,
                           attributes, &swa);
  wm->x_window = w;
  // The close button: ask the window manager for a message instead of
  // having it kill the connection.
  wm_delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &wm_delete_window, 1);
  if ((g_flags & 1) == 0) set_size_hints(d, w, wm);

  XStoreName(d, w, name);
  // A title beyond ASCII (an issue's own, in Windows-1251) reaches desktops
  // as UTF-8 (_NET_WM_NAME) and as compound text (WM_NAME).
  if (name != nullptr && has_high_bytes(name)) {
    char utf8[1024];
    cp1251_to_utf8(name, utf8, sizeof utf8);
    Xutf8SetWMProperties(d, w, utf8, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8),
                    static_cast<int>(std::strlen(utf8)));
  }
  set_desktop_identity(d, w, program_name(wm));

  GC gc = DefaultGC(d, xscreen);
  wm->x_gc = gc;
  if (gc == nullptr) dprint("%s\n", "XDefaultGC error");

  if (screen_opts.active != 0) screen_prepare(d, w);
  XMapWindow(d, w);

  Bool supported = False;
  XkbSetDetectableAutoRepeat(d, True, &supported);
  auto_repeat = supported;

  if (get_option(OPTION_PACE) == 1) pace_start(refresh_mhz(d, RootWindow(d, xscreen)), "XRandR");
}

void device_end(window_manager* wm) {
  Display* d = display_of(wm);
  dprint("%s\n", "device_end(): stage 1");
  if (display_usable(wm)) XkbSetDetectableAutoRepeat(d, auto_repeat, nullptr);
  dprint("%s\n", "device_end(): stage 2");
  present_close(d);
  dprint("%s\n", "device_end(): stage 3");
  if (can_draw(wm)) XDestroyWindow(d, static_cast<Window>(wm->x_window));
  dprint("%s\n", "device_end(): stage 4");
  pace_stop();
  // A lost connection is still closed: that releases Xlib's own memory.
  if (d != nullptr) XCloseDisplay(d);
  wm->x_display = nullptr;
  wm->x_window = 0;
  wm->x_gc = nullptr;
}

// ------------------------------------------------------------ events

std::int32_t device_event_handler(window_manager* wm) {
  Display* d = display_of(wm);
  check_stop(wm);
  if (!display_usable(wm)) {
    if (wm->events_count == 0) small_pause(1);
    return wm->exit_request != 0 ? 1 : 0;
  }
  const int pending = XPending(d);
  if (connection_lost != 0) {  // broken while reading
    check_stop(wm);
    return 1;
  }
  if (pending == 0) {
    if (wm->events_count == 0) {
      XFlush(d);
      if (g_at_rest != 0) {
        // Nothing can change before the next input: wait for it (or a
        // while) on the connection instead of waking every millisecond.
        const int fd = ConnectionNumber(d);
        fd_set read{};
        FD_ZERO(&read);
        FD_SET(fd, &read);
        timeval tv{0, REST_WAIT_US};
        select(fd + 1, &read, nullptr, nullptr, &tv);
      } else if (pace_active() != 0) {
        // Paced frames: input, or the next frame's deadline, ends the wait;
        // when a frame is due the pass draws it at once.
        const std::uint64_t wait = pace_wait_us(pace_clock_us());
        if (wait > 0) {
          const int fd = ConnectionNumber(d);
          fd_set read{};
          FD_ZERO(&read);
          FD_SET(fd, &read);
          timeval tv{static_cast<time_t>(wait / 1000000u),
                     static_cast<suseconds_t>(wait % 1000000u)};
          select(fd + 1, &read, nullptr, nullptr, &tv);
        }
      } else {
        timeval tv{0, 1000};
        select(0, nullptr, nullptr, nullptr, &tv);
      }
    }
    return wm->exit_request != 0 ? 1 : 0;
  }

  XNextEvent(d, &event);
  const Window own = static_cast<Window>(wm->x_window);
  switch (event.type) {
    case KeyPress:
    case KeyRelease: {
      // Index 0: the unshifted symbol, so letters arrive in lower case.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      KeySym keysym = XKeycodeToKeysym(d, static_cast<KeyCode>(event.xkey.keycode), 0);
#pragma GCC diagnostic pop
      if (keysym == NoSymbol) break;
      if (is_fullscreen_key(event.xkey, keysym)) {
        if (event.type == KeyPress) screen_toggle(d, own);
        break;
      }
      std::int32_t key = key_code_of(keysym, g_keypad_enter != 0) | modifier_bits(event.xkey.state);
      send_event(nullptr, event.type == KeyPress ? EVT_KEY_DOWN : EVT_KEY_UP, 0, 0, 0, 0, key,
                 PRESSURE, wm);
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      if (event.xbutton.window != own) break;
      const bool press = event.type == ButtonPress;
      std::int32_t x = event.xbutton.x, y = event.xbutton.y;
      to_engine_point(geometry, &x, &y);
      send_event(nullptr, press ? EVT_BUTTON_DOWN : EVT_BUTTON_UP, 0, x, y,
                 button_bits(event.xbutton.button, event.xbutton.state, press), 0, PRESSURE, wm);
      break;
    }
    case MotionNotify:
      // Only the last of a burst: motion waits while other events are queued.
      if (pending != 1 || event.xmotion.window != own) break;
      {
        std::int32_t x = event.xmotion.x, y = event.xmotion.y;
        to_engine_point(geometry, &x, &y);
        send_event(nullptr, EVT_MOUSE_MOVE, 0, x, y, held_buttons(event.xmotion.state), 0, PRESSURE,
                   wm);
      }
      break;
    case Expose:
    case MapNotify:
      redraw_tree(wm);
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window == own) window_gone = 1;
      wm->exit_request = 1;
      break;
    case ClientMessage:
      if (event.xclient.window == own && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window) {
        wm->exit_request = 1;
      }
      break;
    case ConfigureNotify:
      if (screen_opts.active != 0 && event.xconfigure.window == own)
        screen_configured(d, own, event.xconfigure.width, event.xconfigure.height);
      if ((g_flags & 1) == 0) {
        set_size_hints(d, own, wm);
      } else if (screen_opts.active == 0) {
        // (With scaling the screen keeps its size: the picture is placed anew.)
        wm->screen_xsize = event.xconfigure.width;
        wm->screen_ysize = event.xconfigure.height;
      }
      send_event(wm->root, EVT_RESIZE, 0, 0, 0, 0, 0, PRESSURE, wm);
      recalc_regions(wm);
      redraw_tree(wm);
      break;
    default:
      break;
  }
  return wm->exit_request != 0 ? 1 : 0;
}

// ------------------------------------------------------------ drawing

std::int32_t device_draw_bitmap(std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                                std::int32_t height, std::int32_t src_x, std::int32_t src_y,
                                std::int32_t pic_xsize, std::int32_t pic_ysize,
                                const std::uint32_t* picture, window_manager* wm) {
  if (!can_draw(wm) || picture == nullptr || pic_xsize <= 0 || pic_ysize <= 0) return 0;
  Display* d = display_of(wm);
  if (last_img == nullptr) {
    last_img =
        XCreateImage(d, static_cast<Visual*>(wm->x_visual), static_cast<unsigned>(wm->x_depth),
                     ZPixmap, 0, reinterpret_cast<char*>(temp_bitmap),
                     static_cast<unsigned>(pic_xsize), static_cast<unsigned>(pic_ysize), 8, 0);
    if (last_img == nullptr) {
      dprint("%s\n", "device_draw_bitmap(): XCreateImage failed");
      return 0;
    }
    // The conversion writes the pixels in this order; Xlib swaps them for a
    // server of the other byte order.
    last_img->byte_order = LSBFirst;
    last_img_real_item_size = last_img->bytes_per_line / pic_xsize;
    if (last_img_real_item_size < 1 || last_img_real_item_size > 4 ||
        last_img->bits_per_pixel != last_img_real_item_size * 8) {
      dprint("device_draw_bitmap(): %d bits per pixel not supported\n", last_img->bits_per_pixel);
      last_img->data = nullptr;  // the buffer stays ours
      XDestroyImage(last_img);
      last_img = nullptr;
      last_img_real_item_size = 0;
      return 0;
    }
    choose_format(last_img_real_item_size, wm);
    present_bind_image();
  }
  // The picture in the window: enlarged and placed when scaling is in use.
  const std::int32_t scale = geometry.active != 0 ? geometry.scale : 1;
  // Rows must fit the image's int fields, the whole picture the address space.
  const std::uint64_t item = static_cast<std::uint64_t>(last_img_real_item_size);
  const std::uint64_t image_x = static_cast<std::uint64_t>(pic_xsize) * scale;
  const std::uint64_t image_y = static_cast<std::uint64_t>(pic_ysize) * scale;
  const std::uint64_t pixels64 = image_x * image_y;
  if (image_x * item > 0x7FFFFFFFu || image_y > 0x7FFFFFFFu || pixels64 > SIZE_MAX / item) {
    dprint("%s\n", "device_draw_bitmap(): picture too large, skipped");
    return 0;
  }
  const std::size_t bytes = static_cast<std::size_t>(pixels64) * static_cast<std::size_t>(item);
  if (!present_reserve(d, bytes)) return 0;
  last_img->width = static_cast<int>(image_x);
  last_img->height = static_cast<int>(image_y);
  last_img->bytes_per_line = static_cast<int>(image_x) * last_img_real_item_size;
  if (format.layout == pixel_layout::palette) prepare_palette(wm);

  // Only the rectangle being put is converted, and only its part inside the picture.
  if (src_x < 0) {
    width += src_x;
    dst_x -= src_x;
    src_x = 0;
  }
  if (src_y < 0) {
    height += src_y;
    dst_y -= src_y;
    src_y = 0;
  }
  width = std::min(width, pic_xsize - src_x);
  height = std::min(height, pic_ysize - src_y);
  if (width <= 0 || height <= 0) return 0;
  convert_rect(d, picture, pic_xsize, src_x, src_y, width, height, scale);
  int r = put_rect(d, static_cast<Window>(wm->x_window), gc_of(wm), src_x * scale, src_y * scale,
                   geometry.x + dst_x * scale, geometry.y + dst_y * scale, width * scale,
                   height * scale);
  if (x_error_name(r) != nullptr) log_x_error(r);
  return r;
}

void device_find_color(XColor* xcolor, std::uint32_t color, window_manager* wm) {
  const std::int32_t index = color_index(color);
  if (local_colors[index] != COLOR_EMPTY) {
    xcolor->pixel = local_colors[index];
    return;
  }
  xcolor->red = static_cast<unsigned short>(((color >> 16) & 255) << 8);
  xcolor->green = static_cast<unsigned short>(((color >> 8) & 255) << 8);
  xcolor->blue = static_cast<unsigned short>((color & 255) << 8);
  xcolor->flags = DoRed | DoGreen | DoBlue;
  if (!display_usable(wm) ||
      !XAllocColor(display_of(wm), static_cast<Colormap>(wm->x_colormap), xcolor)) {
    if (!display_usable(wm)) return;
    xcolor->pixel = fallback_pixel(color, wm);
  }
  local_colors[index] = static_cast<std::uint32_t>(xcolor->pixel);
}

namespace {
// Sets the colour as the foreground of the device's GC.
bool set_color(std::uint32_t color, window_manager* wm) {
  if (!can_draw(wm)) return false;
  XColor xc{};
  device_find_color(&xc, color, wm);
  XSetForeground(display_of(wm), gc_of(wm), xc.pixel);
  return true;
}
}  // namespace

std::int32_t device_draw_pixel(std::int32_t x, std::int32_t y, std::uint32_t color,
                               window_manager* wm) {
  if (!set_color(color, wm)) return 0;
  if (geometry.active != 0) return device_draw_box(x, y, 1, 1, color, wm);
  return XDrawPoint(display_of(wm), static_cast<Window>(wm->x_window), gc_of(wm), x, y);
}

std::int32_t device_draw_line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                              std::uint32_t color, window_manager* wm) {
  if (!set_color(color, wm)) return 0;
  if (geometry.active != 0) {
    const std::int32_t s = geometry.scale, half = s / 2;
    return XDrawLine(display_of(wm), static_cast<Window>(wm->x_window), gc_of(wm),
                     geometry.x + x1 * s + half, geometry.y + y1 * s + half,
                     geometry.x + x2 * s + half, geometry.y + y2 * s + half);
  }
  return XDrawLine(display_of(wm), static_cast<Window>(wm->x_window), gc_of(wm), x1, y1, x2, y2);
}

std::int32_t device_draw_box(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                             std::uint32_t color, window_manager* wm) {
  if (xsize <= 0 || ysize <= 0 || !set_color(color, wm)) return 0;
  to_window_box(geometry, &x, &y, &xsize, &ysize);
  return XFillRectangle(display_of(wm), static_cast<Window>(wm->x_window), gc_of(wm), x, y,
                        static_cast<unsigned>(xsize), static_cast<unsigned>(ysize));
}

std::int32_t device_get_pixel(std::int32_t, std::int32_t, window_manager*) {
  return 0;
}

std::int32_t small_pause(std::int32_t ms) {
  if (current_wm != nullptr && display_usable(current_wm)) {
    XFlush(static_cast<Display*>(current_wm->x_display));
  }
  std::int32_t part = ms % 1000;
  if (part < 0) part = 0;
  timeval tv{0, static_cast<suseconds_t>(part) * 1000};
  return select(0, nullptr, nullptr, nullptr, &tv);
}
