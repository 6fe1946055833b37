// X11 device: the state of the Xlib back end and the operations that need
// Xlib types. The device operations themselves are declared in
// engine/device/device.h.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

struct window_manager;

// Looks the colour up in the colour cache (allocating it in the colormap on
// first use) and stores the X pixel value in xcolor->pixel.
void device_find_color(XColor* xcolor, std::uint32_t color, window_manager* wm);

// Process-wide device state.
namespace device_x11 {

constexpr std::int32_t COLOR_CACHE_SIZE = 32768;
constexpr std::uint32_t COLOR_EMPTY = 0xFFFFFFFFu;
// The conversion buffer holds this many pixels at the screen's depth.
constexpr std::size_t BITMAP_PIXELS = 2000000;

extern std::int32_t g_flags;  // bit 0: the screen follows the window's size
extern std::int32_t xscreen;
extern Visual* vi;
extern Colormap cmap;
extern std::int32_t depth;
extern XSetWindowAttributes swa;
extern Bool auto_repeat;  // whether the server supports detectable auto-repeat
extern XEvent event;      // the event being translated
extern std::uint32_t local_colors[COLOR_CACHE_SIZE];
extern std::uint8_t* temp_bitmap;  // system malloc: XDestroyImage frees it
extern std::size_t temp_bitmap_size;
extern XImage* last_img;
extern std::int32_t last_img_real_item_size;
extern Atom wm_delete_window;     // WM_DELETE_WINDOW, the close button
extern std::int32_t window_gone;  // 1 after DestroyNotify
// 1 once the X connection broke (server ended, client killed): no Xlib call
// goes to the display any more and the main loop ends in order.
extern std::int32_t connection_lost;
// SIGTERM, SIGINT or SIGHUP received (0: none); the next poll ends the main
// loop.
extern volatile std::sig_atomic_t stop_signal;

// Cache index of an engine colour: the top five bits of each channel.
constexpr std::int32_t color_index(std::uint32_t color) {
  return static_cast<std::int32_t>(((color >> 19) & 31) | (((color >> 11) & 31) << 5) |
                                   (((color >> 3) & 31) << 10));
}

// The message on standard error when no display could be opened.
extern const char* const no_display_message;

// The refresh rate of the screen's primary monitor (else the first one
// showing a mode) in mHz, from XRandR; 0 when the server or the system has
// no XRandR or the mode gives no rate.
std::uint32_t refresh_mhz(Display* d, Window root);
// A mode's rate in mHz from its dot clock (Hz) and totals; interlaced modes
// (flag 0x10) show twice the fields, double-scanned ones (0x20) half the
// frames. 0 when the timings give no rate.
std::uint32_t mode_refresh_mhz(std::uint64_t dot_clock, std::uint32_t h_total,
                               std::uint32_t v_total, std::uint64_t flags);

}  // namespace device_x11

// WM_CLASS (res_name, class "Solvane") and _NET_WM_ICON (the program icon,
// the same picture as the Windows program's) of the top-level window, so that
// desktops group and show it like any other program.
void set_desktop_identity(Display* d, Window w, const char* res_name);
