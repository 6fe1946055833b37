// The window manager: window tree, events, clip regions and controllers,
// clipped window drawing, fonts and the direct-draw framebuffer.
//
// Include this header only; it pulls in the region kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "engine/wm/region/region.h"

struct solvane_window;
struct window_manager;
struct solvane_font;

// ---------------------------------------------------------------- codes

// Event types.
enum : std::int32_t {
  EVT_DATA_SIZE = 1,   // direct: handler returns the bytes of private data
  EVT_CREATE = 2,      // direct: record complete, data block exists
  EVT_DESTROY = 3,     // direct: window about to be removed
  EVT_DRAW = 4,        // direct: draw; 0 means "fill with color"
  EVT_RESIZE = 5,      // queued for the root: screen size changed
  EVT_FOCUS_LOST = 6,  // direct: another window took the focus
  EVT_BUTTON_DOWN = 7,
  EVT_BUTTON_UP = 8,
  EVT_KEY_DOWN = 9,
  EVT_KEY_UP = 10,
  EVT_MOUSE_MOVE = 11,
};

// Mouse button bits.
enum : std::int32_t {
  BUTTON_LEFT = 1,
  BUTTON_MIDDLE = 2,
  BUTTON_RIGHT = 4,
  BUTTON_SCROLLUP = 8,
  BUTTON_SCROLLDOWN = 16,
};

// Key codes (low 9 bits of `key`) and modifier bits.
enum : std::int32_t {
  KEY_CODE_MASK = 0x1FF,
  KEY_TAB = 9,
  KEY_ENTER = 10,
  KEY_ESCAPE = 27,
  KEY_BACKSPACE = 127,
  KEY_F1 = 256,
  KEY_F2 = 257,
  KEY_F3 = 258,
  KEY_F4 = 259,
  KEY_F5 = 260,
  KEY_F6 = 261,
  KEY_F7 = 262,
  KEY_F8 = 263,
  KEY_UP = 264,
  KEY_DOWN = 265,
  KEY_LEFT = 266,
  KEY_RIGHT = 267,
  KEY_INSERT = 268,
  KEY_DELETE = 269,
  KEY_HOME = 270,
  KEY_END = 271,
  KEY_PAGEUP = 272,
  KEY_PAGEDOWN = 273,
  KEY_CAPS = 274,
  KEY_KP_ENTER = 275,  // the keypad's Enter, only while g_keypad_enter is set
  KEY_SHIFT = 0x200,
  KEY_CTRL = 0x400,
  KEY_ALT = 0x800,
};

// Controller program words. Every other value is a number operand.
enum : std::int32_t {
  CTL_WIN = 30000,       // next word: reference window
  CTL_X1 = 30001,        // operand: reference x
  CTL_X2 = 30002,        // operand: reference x + xsize
  CTL_Y1 = 30003,        // operand: reference y
  CTL_Y2 = 30004,        // operand: reference y + ysize
  CTL_SUB = 30005,       // mode: subtract next operand
  CTL_ADD = 30006,       // mode: add next operand
  CTL_PERCENT = 30007,   // next number is a percentage of the parent size
  CTL_AT_MOST = 30008,   // mode: min(value, next operand)
  CTL_AT_LEAST = 30009,  // mode: max(value, next operand)
  CTL_END = 40000,       // end of program
};

constexpr int WM_EVENT_RING = 32;   // events in the ring
constexpr int WM_CTL_WORDS = 8;     // words per controller program
constexpr int WM_FONT_CELL = 1024;  // pixels in a loaded font's cell

// A controller word. Pointer-sized so that a `CTL_WIN` operand can carry a
// window pointer on 64-bit targets.
using ctl_word = std::intptr_t;

// ---------------------------------------------------------------- records

// Handler of a window: non-zero result means handled.
using win_handler = std::int32_t (*)(struct solvane_event* event, window_manager* wm);
// Action callback of a control: (action_data, window, wm).
using win_action = std::int32_t (*)(void* action_data, solvane_window* win, window_manager* wm);

struct solvane_event {
  std::int32_t type;
  solvane_window* window;  // target; null when none was found
  std::int32_t broadcast;  // non-zero: keep offering after one handled it
  std::int32_t x;          // pointer position in screen pixels
  std::int32_t y;
  std::int32_t button;    // BUTTON_* bits
  std::int32_t key;       // key code | modifier bits
  std::int32_t pressure;  // 1023 from the devices; unused
};

struct solvane_window {
  std::int32_t visible;       // 1 shown, 0 hidden
  const char* name;           // not copied
  std::int32_t x, y;          // relative to the parent
  std::int32_t abs_x, abs_y;  // on the screen; set by the region pass
  std::int32_t xsize, ysize;
  std::uint32_t color;
  MWCLIPREGION* visible_region;  // screen coordinates; null: none
  solvane_window* parent;
  solvane_window** children;  // stacking order, later entries on top
  std::int32_t child_count;
  win_handler handler;
  void* data;  // private data sized by EVT_DATA_SIZE
  ctl_word ctl_left[WM_CTL_WORDS];
  ctl_word ctl_top[WM_CTL_WORDS];
  ctl_word ctl_right[WM_CTL_WORDS];
  ctl_word ctl_bottom[WM_CTL_WORDS];
  std::int32_t ctl_set;
  std::int32_t ctl_done;
  win_action action;
  std::int32_t result;
  void* action_data;
  std::uint32_t* fb;  // direct-draw framebuffer; null when none
  std::int32_t fb_xsize, fb_ysize;
};

// A bitmap font loaded from a BDF file. Glyph metrics are unsigned bytes
// (0..255) so that no value read from a file turns negative.
struct solvane_font {
  std::uint8_t* bitmap;  // glyph rows, padded to bytes, MSB leftmost
  std::uint8_t bbx_width[256];
  std::uint8_t char_xsize[256];  // advance
  std::uint8_t bbx_height[256];
  std::uint8_t bbx_yoff[256];
  std::int32_t descent;
  std::uint8_t char_ysize;  // line height
  std::int32_t glyph_offset[256];
  std::uint32_t cell_pixels[WM_FONT_CELL];
  // Size of `bitmap` in bytes (0 until FONTBOUNDINGBOX was read).
  std::int32_t bitmap_size;
};

struct window_manager {
  std::int32_t events_count;  // queued events, 0..32
  std::int32_t events_first;  // ring index of the oldest event
  solvane_event events[WM_EVENT_RING];
  solvane_window** trash;  // parked records; null slot is free
  solvane_window* root;
  std::int32_t screen_xsize, screen_ysize;
  solvane_font* win_font;  // null: built-in 8x8 font
  std::uint32_t colors[16];
  std::uint32_t white;
  std::uint32_t black;
  std::int32_t ready;
  std::int32_t exit_request;
  // Direct-draw state.
  std::uint32_t* dd_pixels;
  solvane_window* dd_window;
  std::int32_t dd_xsize;
  std::int32_t dd_ysize;
  std::uint32_t dd_fg;
  std::uint8_t dd_invert;
  std::uint8_t dd_fill_bg;
  std::uint32_t dd_bg;
  std::int32_t dd_opacity;
  std::int32_t pointer_x, pointer_y;  // -1 before the first pointer event
  solvane_window* focus;
  solvane_window* last_unfocused;
  std::int32_t argc;
  char** argv;
  // Device state. Platform types are kept out of this header: pointers as
  // void*, X resource ids as unsigned long, Windows handles as void*.
#ifdef _WIN32
  std::uint16_t keymap[256];
  void* hdc;                                  // HDC
  alignas(8) unsigned char dib_header[8192];  // BITMAPINFO area
  void* hinstance;                            // HINSTANCE
  void* hprevinstance;                        // HINSTANCE
  char* cmdline;
  std::int32_t cmdshow;
#else
  void* x_display;           // Display*
  unsigned long x_colormap;  // Colormap
  unsigned long x_window;    // Window
  void* x_visual;            // Visual*
  void* x_gc;                // GC
  std::int32_t x_depth;
#endif
};

// Layouts the rest of the engine relies on.
static_assert(offsetof(solvane_event, type) == 0 &&
                  offsetof(solvane_event, window) == sizeof(void*) &&
                  offsetof(solvane_event, pressure) + 4 == sizeof(solvane_event),
              "solvane_event: type, window pointer, then six 32-bit fields");
static_assert(sizeof(window_manager::events) / sizeof(solvane_event) == WM_EVENT_RING);
static_assert(sizeof(window_manager::colors) / sizeof(std::uint32_t) == 16);
static_assert(sizeof(solvane_window::ctl_left) / sizeof(ctl_word) == WM_CTL_WORDS);
static_assert(sizeof(solvane_font::cell_pixels) / sizeof(std::uint32_t) == WM_FONT_CELL);
static_assert(offsetof(window_manager, events_count) == 0 &&
                  offsetof(window_manager, events_first) == 4 &&
                  offsetof(window_manager, events) == 2 * sizeof(std::int32_t),
              "window_manager starts with the event ring");

// ---------------------------------------------------------------- globals

// Blend table: g_mul[a * 256 + b] == a * b. Built by win_init, freed by
// win_close.
extern std::uint16_t* g_mul;
// The manager for code called without one (device callbacks). Defined by
// the window manager library; device_start sets it.
extern window_manager* current_wm;
// Built-in font: 256 glyphs of 8 bytes (row per byte, MSB leftmost) in the
// Windows-1251 assignment, followed by two zero bytes.
extern const std::uint8_t font8x8[256 * 8 + 2];

// ---------------------------------------------------------------- windows and events

void win_init(const char* name, std::int32_t xsize, std::int32_t ysize, std::int32_t flags,
              window_manager* wm);
void win_close(window_manager* wm);
solvane_window* new_window(const char* name, std::int32_t x, std::int32_t y, std::int32_t xsize,
                           std::int32_t ysize, std::uint32_t color, solvane_window* parent,
                           win_handler handler, window_manager* wm);
void remove_window(solvane_window* win, window_manager* wm);
void show_window(solvane_window* win, window_manager* wm);
void hide_window(solvane_window* win, window_manager* wm);
void set_handler(solvane_window* win, win_action action, void* action_data, window_manager* wm);
void move_to_trash(solvane_window* win, window_manager* wm);
solvane_window* get_from_trash(window_manager* wm);
std::int32_t find_focus_window(solvane_window* win, window_manager* wm);
void send_event(solvane_window* win, std::int32_t type, std::int32_t broadcast, std::int32_t x,
                std::int32_t y, std::int32_t button, std::int32_t key, std::int32_t pressure,
                window_manager* wm);
std::int32_t handle_event_by_window(solvane_event* event, window_manager* wm);

// ---------------------------------------------------------------- regions and controllers

void recalc_regions(window_manager* wm);
void clean_regions(solvane_window* win, window_manager* wm);
void recalc_region(solvane_window* win, MWCLIPREGION* acc, std::int32_t x1, std::int32_t y1,
                   std::int32_t x2, std::int32_t y2, std::int32_t ox, std::int32_t oy,
                   window_manager* wm);
// Copies words up to and including the first CTL_END, at most 8, into the
// program of `edge` (0 left, 1 top, 2 right, 3 bottom).
void set_window_controller_words(solvane_window* win, std::int32_t edge, const ctl_word* words,
                                 std::int32_t count, window_manager* wm);
// A word of any integer or enumeration type keeps its value (so a window
// pointer already cast to intptr_t survives); a pointer is stored as its
// address.
template <class T>
inline ctl_word ctl_word_of(T v) {
  if constexpr (std::is_null_pointer_v<T>) {
    return 0;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<ctl_word>(v);
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "controller words are integers");
    return static_cast<ctl_word>(v);
  }
}
// set_window_controller(win, edge, wm, word, ..., CTL_END): words are
// numbers, CTL_* codes or (after CTL_WIN) a solvane_window pointer. A list
// without CTL_END gets one after its last word (within the 8 words).
template <class... Words>
void set_window_controller(solvane_window* win, std::int32_t edge, window_manager* wm,
                           Words... words) {
  const ctl_word w[] = {ctl_word_of(words)..., CTL_END};
  set_window_controller_words(win, edge, w, static_cast<std::int32_t>(sizeof...(Words) + 1), wm);
}
void run_controller(solvane_window* win, const ctl_word* program, std::int32_t* value,
                    std::int32_t parent_size, window_manager* wm);
#if INTPTR_MAX != INT32_MAX
// The same for a program of 32-bit words. Such a word cannot carry a window
// pointer here, so the word after CTL_WIN gives no reference window.
void run_controller(solvane_window* win, const std::int32_t* program, std::int32_t* value,
                    std::int32_t parent_size, window_manager* wm);
#endif
void recalc_controllers(solvane_window* win, window_manager* wm);

// ---------------------------------------------------------------- window drawing (clipped, through
// the device)

void win_draw_line(solvane_window* win, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                   std::int32_t y2, std::uint32_t color, window_manager* wm);
void draw_line2(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                std::uint32_t color, window_manager* wm);
void win_draw_frame(solvane_window* win, std::int32_t x, std::int32_t y, std::int32_t xsize,
                    std::int32_t ysize, std::uint32_t color, window_manager* wm);
void win_draw_frame3d(solvane_window* win, std::int32_t x, std::int32_t y, std::int32_t xsize,
                      std::int32_t ysize, std::uint32_t color, std::int32_t raised,
                      window_manager* wm);
void win_draw_box(solvane_window* win, std::int32_t x, std::int32_t y, std::int32_t xsize,
                  std::int32_t ysize, std::uint32_t color, window_manager* wm);
void win_draw_bitmap(solvane_window* win, std::int32_t x, std::int32_t y, std::int32_t xsize,
                     std::int32_t ysize, std::uint32_t* pixels, window_manager* wm);
void win_draw_char(solvane_window* win, std::int32_t c, std::int32_t x, std::int32_t y,
                   std::uint32_t fg, std::uint32_t bg, window_manager* wm);
void win_draw_string(solvane_window* win, const char* text, std::int32_t x, std::int32_t y,
                     std::uint32_t fg, std::uint32_t bg, window_manager* wm);
std::int32_t char_x_size(std::uint8_t c, window_manager* wm);
std::int32_t char_y_size(window_manager* wm);
std::int32_t string_size(const char* text, window_manager* wm);
// Outcode of (x, y) against a rectangle: 1 y >= bottom, 2 y < top,
// 8 x >= right, 4 x < left.
std::int32_t make_code(std::int32_t x, std::int32_t y, std::int32_t left, std::int32_t top,
                       std::int32_t right, std::int32_t bottom, window_manager* wm);
void draw_window(solvane_window* win, window_manager* wm);

solvane_font* win_load_font(const char* name, window_manager* wm);
void win_remove_font(solvane_font* font, window_manager* wm);
// Reads the next word of `f` into `buffer` (at most max_len - 1 characters
// and a terminating zero). Returns the word's length; 0 at end of file.
std::int32_t font_load_string(char* buffer, std::int32_t max_len, std::FILE* f, window_manager* wm);

// ---------------------------------------------------------------- direct-draw framebuffer

void direct_draw_init(solvane_window* win, std::int32_t xsize, std::int32_t ysize,
                      window_manager* wm);
void direct_draw_deinit(solvane_window* win, window_manager* wm);
void direct_draw_resize(solvane_window* win, std::int32_t xsize, std::int32_t ysize,
                        window_manager* wm);
void direct_draw_set_current_window(solvane_window* win, window_manager* wm);
void direct_draw(solvane_window* win, window_manager* wm);
void draw_screen(window_manager* wm);
void clear_screen(window_manager* wm);
// Outcode of (x, y) against the rectangle 0..xsize-1, 0..ysize-1.
std::int32_t make_code(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                       window_manager* wm);
void draw_line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
               std::uint32_t color, window_manager* wm);
void draw_frame(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                std::uint32_t color, window_manager* wm);
void draw_box(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
              std::uint32_t color, window_manager* wm);
std::int32_t draw_char(std::uint8_t c, std::int32_t x, std::int32_t y, window_manager* wm);
void draw_string(const char* text, std::int32_t x, std::int32_t y, window_manager* wm);
// Per-channel blend of two colours through the blend table: each channel is
// (a * wa + b * wb) >> 8, kept to 8 bits; the top byte is 0.
inline std::uint32_t blend_channels(std::uint32_t a, std::uint32_t wa, std::uint32_t b,
                                    std::uint32_t wb) {
  std::uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t ca = (a >> shift) & 255;
    const std::uint32_t cb = (b >> shift) & 255;
    const std::uint32_t v = (static_cast<std::uint32_t>(g_mul[ca * 256 + wa]) +
                             static_cast<std::uint32_t>(g_mul[cb * 256 + wb])) >>
                            8;
    out |= (v & 255) << shift;
  }
  return out;
}
// Blends one colour into one pixel with opacity a (0..255) by the rule of
// the drawing primitives; shared with other engine drawing code.
inline std::uint32_t dd_blend(std::uint32_t old_px, std::uint32_t new_px, std::int32_t a) {
  if (a >= 255) return new_px;
  if (a <= 0) return old_px;
  const std::uint16_t* ma = g_mul + (static_cast<std::uint32_t>(a) << 8);
  const std::uint16_t* mb = g_mul + (static_cast<std::uint32_t>(256 - a) << 8);
  // 256 - a is at most 255 here, so both rows are in the table.
  std::uint32_t r = (mb[(old_px >> 16) & 255] + ma[(new_px >> 16) & 255]) >> 8;
  std::uint32_t g = (mb[(old_px >> 8) & 255] + ma[(new_px >> 8) & 255]) >> 8;
  std::uint32_t b = (mb[old_px & 255] + ma[new_px & 255]) >> 8;
  return (r << 16) | (g << 8) | b;
}
