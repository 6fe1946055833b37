#include "engine/device/x11/present_x11.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>

#include "engine/debug_log.h"
#include "engine/device/x11/device_x11.h"

namespace device_x11 {

bool shm_active = false;
bool shm_pending = false;
std::int32_t present_count = 0;

namespace {

XShmSegmentInfo shm_info{};
bool shm_usable = false;  // the server and the connection allow shared memory
int trapped_error = 0;
constexpr std::int32_t CHUNK = 256;

int trap_error(Display*, XErrorEvent* error) {
  trapped_error = error->error_code;
  return 0;
}

// Local connections only: a remote server cannot see our segments.
bool local_display(Display* d) {
  const char* name = DisplayString(d);
  if (name == nullptr) return false;
  return name[0] == ':' || std::strncmp(name, "unix:", 5) == 0 || name[0] == '/';
}

bool shm_wanted(Display* d) {
  const char* off = std::getenv("SOLVANE_NO_SHM");
  if (off != nullptr && std::strcmp(off, "1") == 0) return false;
  return local_display(d) && XShmQueryExtension(d);
}

// A new segment of `bytes` attached by us and by the server; the attach is
// checked synchronously, as its failure is reported as an X error.
bool shm_attach(Display* d, std::size_t bytes, XShmSegmentInfo* info) {
  *info = XShmSegmentInfo{};
  info->shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info->shmid < 0) return false;
  void* addr = shmat(info->shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(info->shmid, IPC_RMID, nullptr);
    return false;
  }
  info->shmaddr = static_cast<char*>(addr);
  info->readOnly = False;
  XSync(d, False);
  trapped_error = 0;
  XErrorHandler previous = XSetErrorHandler(trap_error);
  const Status ok = XShmAttach(d, info);
  XSync(d, False);
  XSetErrorHandler(previous);
  // Marked for removal now: it goes away when both sides have detached.
  shmctl(info->shmid, IPC_RMID, nullptr);
  if (!ok || trapped_error != 0) {
    shmdt(info->shmaddr);
    *info = XShmSegmentInfo{};
    return false;
  }
  return true;
}

void shm_detach(Display* d, XShmSegmentInfo* info) {
  if (info->shmaddr == nullptr) return;
  if (d != nullptr) {
    XShmDetach(d, info);
    XSync(d, False);
  }
  shmdt(info->shmaddr);
  *info = XShmSegmentInfo{};
}

unsigned long put_serial = 0;  // request number of the last shared-memory put

// The server may still be reading the segment for the last put; a reply or
// event that came after it says it is done.
void wait_for_put(Display* d) {
  if (!shm_pending) return;
  if (d != nullptr && LastKnownRequestProcessed(d) < put_serial) XSync(d, False);
  shm_pending = false;
}

bool malloc_buffer(std::size_t bytes) {
  void* grown = std::realloc(temp_bitmap, bytes);
  if (grown == nullptr) return false;
  temp_bitmap = static_cast<std::uint8_t*>(grown);
  temp_bitmap_size = bytes;
  return true;
}

}  // namespace

void present_bind_image() {
  if (last_img == nullptr) return;
  last_img->data = reinterpret_cast<char*>(temp_bitmap);
  last_img->obdata = shm_active ? reinterpret_cast<char*>(&shm_info) : nullptr;
}

namespace {

// Writes one X pixel value of `bytes` bytes, low byte first.
inline void store_pixel(std::uint8_t* dst, const std::uint8_t* value, int bytes) {
  switch (bytes) {
    case 4:
      std::memcpy(dst, value, 4);
      break;
    case 2:
      std::memcpy(dst, value, 2);
      break;
    default:
      for (int b = 0; b < bytes; ++b) dst[b] = value[b];
      break;
  }
}

// Each converted pixel of a row written `scale` times side by side.
template <typename P>
void widen_row(const P* src, std::int32_t w, std::int32_t scale, P* dst) {
  for (std::int32_t i = 0; i < w; ++i, dst += scale) {
    const P v = src[i];
    for (std::int32_t k = 0; k < scale; ++k) dst[k] = v;
  }
}

#if defined(__SSE2__)
// Four pixels at a time for the common scales.
template <>
void widen_row<std::uint32_t>(const std::uint32_t* src, std::int32_t w, std::int32_t scale,
                              std::uint32_t* dst) {
  std::int32_t i = 0;
  if (scale == 2) {
    for (; i + 4 <= w; i += 4, dst += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi32(v, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi32(v, v));
    }
  } else if (scale == 3) {
    for (; i + 4 <= w; i += 4, dst += 12) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi32(v, 0x40));      // 0 0 0 1
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_shuffle_epi32(v, 0xA5));  // 1 1 2 2
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_shuffle_epi32(v, 0xFE));  // 2 3 3 3
    }
  } else if (scale >= 4) {
    for (; i < w; ++i, dst += scale) {
      const __m128i v = _mm_set1_epi32(static_cast<int>(src[i]));
      std::int32_t k = 0;
      for (; k + 4 <= scale; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), v);
      for (; k < scale; ++k) dst[k] = src[i];
    }
  }
  for (; i < w; ++i, dst += scale)
    for (std::int32_t k = 0; k < scale; ++k) dst[k] = src[i];
}
#endif

// Copies a widened chunk into its row: into a shared segment with streaming
// stores (the server reads the rows; they need not pass through our cache).
void copy_out(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes) {
#if defined(__SSE2__)
  if (shm_active && (reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(src + i)));
    if (i < bytes) std::memcpy(dst + i, src + i, bytes - i);
    return;
  }
#endif
  std::memcpy(dst, src, bytes);
}

}  // namespace

void present_open(Display* d, std::size_t bytes) {
  shm_active = false;
  shm_pending = false;
  temp_bitmap = nullptr;
  temp_bitmap_size = 0;
  shm_usable = d != nullptr && shm_wanted(d);
  if (bytes == 0) return;
  if (shm_usable && shm_attach(d, bytes, &shm_info)) {
    shm_active = true;
    temp_bitmap = reinterpret_cast<std::uint8_t*>(shm_info.shmaddr);
    temp_bitmap_size = bytes;
    return;
  }
  // Released by XDestroyImage with free(), hence the system allocator.
  temp_bitmap = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (temp_bitmap != nullptr) temp_bitmap_size = bytes;
}

bool present_reserve(Display* d, std::size_t bytes) {
  if (temp_bitmap != nullptr && bytes <= temp_bitmap_size) return true;
  if (shm_active) {
    wait_for_put(d);
    XShmSegmentInfo grown{};
    if (shm_attach(d, bytes, &grown)) {
      shm_detach(d, &shm_info);
      shm_info = grown;
      temp_bitmap = reinterpret_cast<std::uint8_t*>(shm_info.shmaddr);
      temp_bitmap_size = bytes;
      present_bind_image();
      return true;
    }
    // No larger segment: go on in plain memory.
    void* plain = std::malloc(bytes);
    if (plain == nullptr) {
      dprint("%s\n", "device_draw_bitmap(): no memory for the conversion buffer, picture skipped");
      return false;
    }
    shm_detach(d, &shm_info);
    shm_active = false;
    temp_bitmap = static_cast<std::uint8_t*>(plain);
    temp_bitmap_size = bytes;
    present_bind_image();
    return true;
  }
  if (!malloc_buffer(bytes)) {
    dprint("%s\n", "device_draw_bitmap(): no memory for the conversion buffer, picture skipped");
    return false;
  }
  present_bind_image();
  return true;
}

void present_close(Display* d) {
  if (shm_active) {
    wait_for_put(d);
    if (last_img != nullptr) {
      last_img->data = nullptr;  // the segment is not the library's to free
      last_img->obdata = nullptr;
    }
    shm_detach(d, &shm_info);
    shm_active = false;
    temp_bitmap = nullptr;
  }
  if (last_img != nullptr) {
    XDestroyImage(last_img);  // releases temp_bitmap too
  } else {
    std::free(temp_bitmap);
  }
  last_img = nullptr;
  temp_bitmap = nullptr;
  temp_bitmap_size = 0;
  last_img_real_item_size = 0;
  shm_pending = false;
}

void convert_rect(Display* d, const std::uint32_t* picture, std::int32_t pitch, std::int32_t sx,
                  std::int32_t sy, std::int32_t w, std::int32_t h, std::int32_t scale) {
  if (last_img == nullptr || w <= 0 || h <= 0 || scale < 1) return;
  wait_for_put(d);
  const int bytes = last_img_real_item_size;
  const auto bpl = static_cast<std::size_t>(last_img->bytes_per_line);
  const auto s = static_cast<std::size_t>(scale);
  for (std::int32_t r = 0; r < h; ++r) {
    const std::uint32_t* src = picture + static_cast<std::size_t>(sy + r) * pitch + sx;
    std::uint8_t* dst = temp_bitmap + (static_cast<std::size_t>(sy + r) * s) * bpl +
                        static_cast<std::size_t>(sx) * s * static_cast<std::size_t>(bytes);
    if (scale == 1) {
      convert_row(src, static_cast<std::size_t>(w), dst);
      continue;
    }
    // A chunk at a time: converted, each pixel widened `scale` times into
    // a small buffer, which then goes into each of the `scale` rows.
    alignas(16) std::uint8_t row[CHUNK * 4];
    alignas(16) std::uint8_t wide[CHUNK * 4 * MAX_SCALE];
    std::size_t offset = 0;
    for (std::int32_t i = 0; i < w; i += CHUNK) {
      const std::int32_t n = std::min(CHUNK, w - i);
      convert_row(src + i, static_cast<std::size_t>(n), row);
      if (bytes == 4) {
        widen_row(reinterpret_cast<const std::uint32_t*>(row), n, scale,
                  reinterpret_cast<std::uint32_t*>(wide));
      } else if (bytes == 2) {
        widen_row(reinterpret_cast<const std::uint16_t*>(row), n, scale,
                  reinterpret_cast<std::uint16_t*>(wide));
      } else {
        std::uint8_t* o = wide;
        for (std::int32_t j = 0; j < n; ++j)
          for (std::int32_t k = 0; k < scale; ++k, o += bytes)
            store_pixel(o, row + j * bytes, bytes);
      }
      const std::size_t n_bytes = static_cast<std::size_t>(n) * s * static_cast<std::size_t>(bytes);
      for (std::size_t k = 0; k < s; ++k) copy_out(dst + k * bpl + offset, wide, n_bytes);
      offset += n_bytes;
    }
  }
}

int put_rect(Display* d, Window w, GC gc, std::int32_t sx, std::int32_t sy, std::int32_t dx,
             std::int32_t dy, std::int32_t width, std::int32_t height) {
  ++present_count;
#if defined(__SSE2__)
  _mm_sfence();  // the streamed rows are in memory before the server reads them
#endif
  // The server reads shared rows with its own padding to 32 bits.
  const bool padded = (static_cast<std::size_t>(last_img->bytes_per_line) % 4) == 0;
  if (shm_active && padded) {
    put_serial = NextRequest(d);
    const Status ok = XShmPutImage(d, w, gc, last_img, sx, sy, dx, dy, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), False);
    shm_pending = true;
    return ok ? 0 : BadValue;
  }
  return XPutImage(d, w, gc, last_img, sx, sy, dx, dy, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
}

}  // namespace device_x11

// ------------------------------------------------------------ scale and fullscreen

namespace device_x11 {

screen_options screen_opts;
screen_geometry geometry;
bool fullscreen_on = false;

namespace {

bool wm_present = false;  // a window manager that speaks the EWMH protocol
std::int32_t windowed_scale = 1;
std::int32_t root_x = 0, root_y = 0;
// Room a window manager's frame may take around the client area.
constexpr std::int32_t FRAME_ROOM_X = 8;
constexpr std::int32_t FRAME_ROOM_Y = 40;

bool scale_given() {
  return screen_opts.scale_given != 0;
}

// The scale wanted in fullscreen: the given one, or the largest that fits.
std::int32_t fullscreen_scale() {
  return scale_given() ? screen_opts.scale : 0;
}

bool window_property(Display* d, Window w, const char* name, Atom type, long count,
                     unsigned long* out) {
  Atom prop = XInternAtom(d, name, True);
  if (prop == None) return false;
  Atom actual = None;
  int fmt = 0;
  unsigned long n = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, count, False, type, &actual, &fmt, &n, &rest, &data) !=
          Success ||
      data == nullptr) {
    return false;
  }
  const bool ok = actual == type && fmt == 32 && n >= static_cast<unsigned long>(count);
  if (ok) {
    const long* values = reinterpret_cast<const long*>(data);
    for (long i = 0; i < count; ++i) out[i] = static_cast<unsigned long>(values[i]);
  }
  XFree(data);
  return ok;
}

void send_fullscreen_state(Display* d, Window w, bool on) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;  // add / remove
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
  e.xclient.data.l[3] = 1;  // a normal application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

std::int32_t target_x() {
  return fullscreen_on ? root_x : geometry.width * windowed_scale;
}
std::int32_t target_y() {
  return fullscreen_on ? root_y : geometry.height * windowed_scale;
}

}  // namespace

void screen_start(Display* d, int screen, std::int32_t fb_x, std::int32_t fb_y,
                  std::int32_t* window_x, std::int32_t* window_y) {
  const Window root = RootWindow(d, screen);
  root_x = DisplayWidth(d, screen);
  root_y = DisplayHeight(d, screen);
  unsigned long check = 0;
  wm_present =
      window_property(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1, &check) && check != 0;
  std::int32_t room_x = root_x, room_y = root_y;
  unsigned long area[4] = {};
  if (window_property(d, root, "_NET_WORKAREA", XA_CARDINAL, 4, area)) {
    room_x = static_cast<std::int32_t>(area[2]);
    room_y = static_cast<std::int32_t>(area[3]);
  }
  windowed_scale = 1;
  if (scale_given()) {
    windowed_scale = window_scale(fb_x, fb_y, screen_opts.scale, room_x, room_y,
                                  wm_present ? FRAME_ROOM_X : 0, wm_present ? FRAME_ROOM_Y : 0);
  }
  fullscreen_on = screen_opts.fullscreen != 0;
  geometry.width = fb_x;
  geometry.height = fb_y;
  // Without a window manager the fullscreen window is one of the root's size.
  if (fullscreen_on && !wm_present) {
    *window_x = root_x;
    *window_y = root_y;
    geometry = fit_screen(fb_x, fb_y, root_x, root_y, fullscreen_scale());
  } else {
    *window_x = fb_x * windowed_scale;
    *window_y = fb_y * windowed_scale;
    geometry = fit_screen(fb_x, fb_y, *window_x, *window_y, windowed_scale);
  }
}

void screen_prepare(Display* d, Window w) {
  if (!fullscreen_on || !wm_present) return;
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&full), 1);
}

void screen_configured(Display* d, Window w, std::int32_t window_x, std::int32_t window_y) {
  const screen_geometry before = geometry;
  geometry = fit_screen(geometry.width, geometry.height, window_x, window_y,
                        fullscreen_on ? fullscreen_scale() : windowed_scale);
  // A picture put where it was before the move stays: black again.
  if (geometry.scale != before.scale || geometry.x != before.x || geometry.y != before.y)
    XClearWindow(d, w);
}

void screen_hints(XSizeHints* hints) {
  *hints = XSizeHints{};
  if (fullscreen_on) return;  // the window manager sizes a fullscreen window
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = target_x();
  hints->min_height = hints->max_height = target_y();
}

void screen_toggle(Display* d, Window w) {
  fullscreen_on = !fullscreen_on;
  XSizeHints hints;
  screen_hints(&hints);
  XSetNormalHints(d, w, &hints);
  if (wm_present) {
    send_fullscreen_state(d, w, fullscreen_on);
  } else {
    XMoveResizeWindow(d, w, 0, 0, static_cast<unsigned>(target_x()),
                      static_cast<unsigned>(target_y()));
  }
  XFlush(d);
}

}  // namespace device_x11
