// Standard controls: desktop, label, button, text field, scrollbar, list.
#include "engine/wm/controls.h"

#include <algorithm>
#include <cstdint>

#include "engine/memory.h"
#include "engine/wm/dialogs.h"

// Implements the standard controls as event handlers: each one switches on the event type, keeps
// its state in the window's data block and draws itself from that state. Extra creation arguments
// travel through the CREATE_ globals, which are set just before new_window and taken over by the
// handler's create event. Larger controls are built from smaller ones: a list owns a scrollbar,
// and a scrollbar owns two arrow buttons, whose actions report back to their owner. An action can
// remove the window that called it, so a handler must look again before touching its data.
std::uint32_t* CREATE_BITMAP_BUTTON = nullptr;
std::int32_t CREATE_BITMAP_BUTTON_XSIZE = 0;
std::int32_t CREATE_BITMAP_BUTTON_YSIZE = 0;
const char* CREATE_BUTTON_WITH_TEXT_MENU = nullptr;
std::int32_t CREATE_VERTICAL_SCROLLBAR = 0;
std::int32_t CREATE_REVERSE_SCROLLBAR = 0;
const char* CREATE_TEXT_POPUP = nullptr;

namespace {

constexpr std::int32_t TEXT_MIN_BUFFER = 32;
// Typing grows the buffer in steps of this size, so that not every character needs a resize.
constexpr std::int32_t TEXT_GROWTH = 16;
// Width the terminating zero of a text field takes for pointer hits.
constexpr std::int32_t TEXT_END_WIDTH = 300;

// Arrow symbols of the scrollbar buttons (window names).
constexpr char ARROW_UP[] = "\x1e";
// The button's draw event tests the first byte of a name for these codes (30, 31, 17 and 16). A
// changed symbol must be changed there and in draw_arrow as well.
constexpr char ARROW_DOWN[] = "\x1f";
constexpr char ARROW_LEFT[] = "\x11";
constexpr char ARROW_RIGHT[] = "\x10";

// The right and bottom limits are exclusive: a window at 10 with width 20 covers 10 to 29.
bool point_inside(const solvane_window* w, std::int32_t x, std::int32_t y) {
  return x >= w->abs_x && x < w->abs_x + w->xsize && y >= w->abs_y && y < w->abs_y + w->ysize;
}

// The window's data, or null when the record was removed meanwhile (its data
// block is freed by remove_window) or now belongs to another handler.
template <class T>
T* live_data(solvane_window* w, win_handler h) {
  // The handler is read even after a removal, so this relies on the record outliving its data
  // block.
  if (w == nullptr || w->handler != h) return nullptr;
  return static_cast<T*>(w->data);
}

// The lower limit is tested last, so a negative max gives 0. A list whose items all fit hands its
// scrollbar such a max.
std::int32_t clamp_value(std::int32_t v, std::int32_t max) {
  if (v > max) v = max;
  if (v < 0) v = 0;
  return v;
}

// Brings a result computed in 64 bits back to 32 by stopping at the limits, where a plain cast
// could change the sign.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The action may remove w. Callers either leave w alone afterwards or check it with live_data.
void call_action(solvane_window* w, window_manager* wm) {
  if (w->action != nullptr) w->action(w->action_data, w, wm);
}

}  // namespace

std::uint32_t color_darker(std::uint32_t color, window_manager* wm) {
  return blend_channels(color, 192, wm->black, 64);
}

// The weights add up to 256 as in color_darker, but with less black, so the track stays distinct
// from a handle being dragged.
std::uint32_t color_track(std::uint32_t color, window_manager* wm) {
  return blend_channels(color, 216, wm->black, 40);
}

std::uint32_t color_grey(window_manager* wm) {
  return blend_channels(wm->white, 128, 0, 0);
}

// When the earlier window is gone or hidden, the focus stays where it is.
void give_focus_back(window_manager* wm) {
  if (wm->last_unfocused != nullptr && wm->last_unfocused->visible) wm->focus = wm->last_unfocused;
}

// ---------------------------------------------------------------- desktop, label

std::int32_t desktop_handler(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  switch (event->type) {
    case EVT_RESIZE:
      // The desktop ignores its own geometry and takes that of the screen, so the screen size in
      // wm must be up to date before this event.
      w->x = 0;
      w->y = 0;
      w->xsize = wm->screen_xsize;
      w->ysize = wm->screen_ysize;
      return 1;
    case EVT_BUTTON_DOWN:
    case EVT_BUTTON_UP:
    case EVT_MOUSE_MOVE:
      return 1;
    default:
      return 0;
  }
}

std::int32_t label_handler(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  switch (event->type) {
    case EVT_DRAW: {
      // Painting with the parent's color makes the label blend into it; its own color counts only
      // without a parent.
      const std::uint32_t bg = w->parent != nullptr ? w->parent->color : w->color;
      win_draw_box(w, 0, 0, w->xsize, w->ysize, bg, wm);
      if (w->name != nullptr)
        win_draw_string(w, w->name, 0, (w->ysize - char_y_size(wm)) / 2, 0xFF000000u, bg, wm);
      return 1;
    }
    case EVT_BUTTON_DOWN:
    case EVT_BUTTON_UP:
    case EVT_MOUSE_MOVE:
      // A label has no use for the keyboard, so a click or a move over it hands the focus back.
      give_focus_back(wm);
      return 1;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- button

namespace {

// Builds a triangle from four strips, each two pixels shorter than the last and starting one pixel
// further in. In an 18 by 18 button the centre is 9, 9: the up arrow starts with 7 pixels at x 6,
// y 10 and ends with one pixel at x 9, y 7.
void draw_arrow(solvane_window* w, std::uint8_t symbol, window_manager* wm) {
  const std::int32_t cx = w->xsize / 2;
  const std::int32_t cy = w->ysize / 2;
  constexpr std::int32_t widths[4] = {7, 5, 3, 1};
  for (std::int32_t i = 0; i < 4; ++i) {
    const std::int32_t n = widths[i];
    switch (symbol) {
      case 30:  // up
        win_draw_box(w, cx - 3 + i, cy + 1 - i, n, 1, wm->black, wm);
        break;
      case 31:  // down
        win_draw_box(w, cx - 3 + i, cy - 2 + i, n, 1, wm->black, wm);
        break;
      case 17:  // left
        win_draw_box(w, cx + 1 - i, cy - 3 + i, 1, n, wm->black, wm);
        break;
      default:  // 16, right
        win_draw_box(w, cx - 2 + i, cy - 3 + i, 1, n, wm->black, wm);
        break;
    }
  }
}

}  // namespace

// A left press only marks the button; the release does the work, and only if the press was seen
// here first. A release outside the button pops it up again without calling the action, which lets
// the user back out.
std::int32_t button_handler(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  auto* d = static_cast<button_data*>(w->data);
  switch (event->type) {
    case EVT_DATA_SIZE:
      return static_cast<std::int32_t>(sizeof(button_data));
    case EVT_CREATE:
      if (d != nullptr) {
        d->btn_bitmap = CREATE_BITMAP_BUTTON;
        d->btn_bitmap_xsize = CREATE_BITMAP_BUTTON_XSIZE;
        d->btn_bitmap_ysize = CREATE_BITMAP_BUTTON_YSIZE;
        d->btn_menu = CREATE_BUTTON_WITH_TEXT_MENU;
        d->btn_pressed = 0;
      }
      // Cleared even when there is no data block, so that the next button does not inherit this
      // one's bitmap or menu.
      CREATE_BITMAP_BUTTON = nullptr;
      CREATE_BITMAP_BUTTON_XSIZE = 0;
      CREATE_BITMAP_BUTTON_YSIZE = 0;
      CREATE_BUTTON_WITH_TEXT_MENU = nullptr;
      return 0;
    case EVT_DRAW: {
      if (d == nullptr) return 0;
      const std::uint32_t face = d->btn_pressed ? color_darker(w->color, wm) : w->color;
      win_draw_box(w, 0, 0, w->xsize, w->ysize, face, wm);
      // The cast to unsigned gives the code for the arrow test; 0 stands for a missing name and
      // matches no arrow.
      const auto first = static_cast<std::uint8_t>(w->name != nullptr ? w->name[0] : 0);
      // A bitmap wins over an arrow symbol, and an arrow over plain text.
      if (d->btn_bitmap != nullptr) {
        // btn_pressed is 0 or 1 and doubles as a pixel offset: a bitmap 40 wide in a button 60
        // wide sits at x 10, and at 11 while pressed.
        win_draw_bitmap(w, (w->xsize - d->btn_bitmap_xsize) / 2 + d->btn_pressed,
                        (w->ysize - d->btn_bitmap_ysize) / 2 + d->btn_pressed, d->btn_bitmap_xsize,
                        d->btn_bitmap_ysize, d->btn_bitmap, wm);
      } else if (first == 30 || first == 31 || first == 17 || first == 16) {
        draw_arrow(w, first, wm);
      } else if (w->name != nullptr) {
        win_draw_string(w, w->name, (w->xsize - string_size(w->name, wm)) / 2 + d->btn_pressed,
                        (w->ysize - char_y_size(wm)) / 2 + d->btn_pressed, wm->black, face, wm);
      }
      // The frame comes last, because the box, bitmap or text before it may cover the border.
      win_draw_frame3d(w, 0, 0, w->xsize, w->ysize, face, 1, wm);
      return 1;
    }
    case EVT_BUTTON_DOWN:
      if (d == nullptr || !(event->button & BUTTON_LEFT)) return 0;
      d->btn_pressed = 1;
      draw_window(w, wm);
      return 1;
    case EVT_BUTTON_UP: {
      if (d == nullptr || !(event->button & BUTTON_LEFT) || !d->btn_pressed) return 0;
      // Done before the popup and the action, so that a focus set by the action is not overwritten
      // here.
      give_focus_back(wm);
      // Decided once, before the popup runs its own event handling; the menu and the action below
      // use the same answer.
      const bool inside = point_inside(w, event->x, event->y);
      if (inside && d->btn_menu != nullptr) {
        const std::int32_t r =
            popup_menu(w->name, d->btn_menu, w->abs_x, w->abs_y, wm->colors[12], wm);
        // The popup's modal pass ran the whole event handling; the button
        // may have been removed meanwhile.
        d = live_data<button_data>(w, button_handler);
        if (d == nullptr) return 1;
        // The menu's answer is stored before the action runs, so the action can read it from the
        // window.
        w->result = r;
      }
      // The button is shown released before the action starts, so a long action does not leave it
      // looking pressed.
      d->btn_pressed = 0;
      draw_window(w, wm);
      // The action may remove the button (a dialog's buttons close it): the
      // data is not touched afterwards.
      if (inside) call_action(w, wm);
      return 1;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- text field

namespace {

// Pairs of plain and shifted characters as on a US keyboard. Letters are missing because shifted
// computes them.
constexpr char shift_table[][2] = {
    {'\'', '"'}, {',', '<'}, {'-', '_'}, {'.', '>'}, {'/', '?'},  {'0', ')'}, {'1', '!'},
    {'2', '@'},  {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'},  {'7', '&'}, {'8', '*'},
    {'9', '('},  {';', ':'}, {'=', '+'}, {'[', '{'}, {'\\', '|'}, {']', '}'}, {'`', '~'},
};

// Takes a code from 0 to 255: 'a' gives 'A', '1' gives '!', and a code without a pair comes back
// unchanged.
std::int32_t shifted(std::int32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  for (const auto& pair : shift_table)
    if (static_cast<std::uint8_t>(pair[0]) == c) return static_cast<std::uint8_t>(pair[1]);
  return c;
}

// Makes the buffer hold at least `needed` bytes; false when it cannot grow.
bool text_reserve(text_data* d, std::int32_t needed, std::int32_t step) {
  const auto size = static_cast<std::int32_t>(mem_get_size(d->text_buf));
  if (needed <= size) return true;
  // A positive step adds spare room, step 0 asks for the exact size. With size 32, needed 33 and
  // step 16 the new size is 48; a need beyond one step is met in full.
  std::int32_t new_size = step > 0 ? size + step : needed;
  if (new_size < needed) new_size = needed;
  auto* grown = static_cast<char*>(mem_resize(d->text_buf, new_size));
  if (grown == nullptr) return false;
  // The block may have moved, so pointers to the old text, in callers too, must be fetched again.
  d->text_buf = grown;
  return true;
}

// Needs a cursor between 0 and the text length. When the buffer cannot grow, the character is
// dropped and the text stays.
void text_insert(text_data* d, std::uint8_t c) {
  const std::int32_t len = mem_strlen(d->text_buf);
  // Room for the old text, the new character and the zero byte.
  if (!text_reserve(d, len + 2, TEXT_GROWTH)) return;
  char* b = d->text_buf;
  // Runs from the end so that no byte is overwritten before it is moved, the zero included.
  // Inserting 'b' at 1 in "ac" moves the zero to 3 and 'c' to 2.
  for (std::int32_t i = len + 1; i > d->text_cursor; --i) b[i] = b[i - 1];
  b[d->text_cursor] = static_cast<char>(c);
  d->text_cursor++;
}

// Printable codes of Windows-1251: 32 to 126 and 128 to 255 (127 is Delete).
constexpr bool is_text_character(std::uint8_t c) {
  return c >= 32 && c != 127;
}

// Pulls the rest of the text, with its zero, one place to the left: "abc" erased at 1 becomes
// "ac". At the terminating zero it does nothing.
void text_erase(text_data* d, std::int32_t at) {
  char* b = d->text_buf;
  for (std::int32_t i = at; b[i] != 0; ++i) b[i] = b[i + 1];
}

}  // namespace

// A field accepts keys only while text_active is set, which a left click or drag does and Enter,
// Escape or loss of focus undoes. The text lives in a separate block that grows while typing, so
// d->text_buf must be read again after each insertion.
std::int32_t text_handler(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  auto* d = static_cast<text_data*>(w->data);
  // Answered before the null check, since the size may be asked for while the window has no data
  // yet.
  if (event->type == EVT_DATA_SIZE) return static_cast<std::int32_t>(sizeof(text_data));
  if (d == nullptr) return 0;
  switch (event->type) {
    case EVT_CREATE:
      d->text_buf =
          static_cast<char*>(mem_new(MEM_HEAP_DYNAMIC, TEXT_MIN_BUFFER, "text_handler", 0));
      if (d->text_buf != nullptr) d->text_buf[0] = 0;
      d->text_cursor = 0;
      d->text_active = 0;
      return 0;
    case EVT_DESTROY:
      mem_free(d->text_buf);
      d->text_buf = nullptr;
      return 1;
    default:
      break;
  }
  // Without a buffer the field stays inert: the events below all read the text.
  if (d->text_buf == nullptr) return 0;
  switch (event->type) {
    case EVT_DRAW: {
      win_draw_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
      const std::int32_t y = (w->ysize - char_y_size(wm)) / 2;
      std::int32_t x = 1;
      // The terminating zero is drawn as a blank before the loop ends, so that a cursor behind the
      // last character is visible.
      for (std::int32_t i = 0;; ++i) {
        const auto c = static_cast<std::uint8_t>(d->text_buf[i]);
        const std::uint32_t bg = (d->text_active && i == d->text_cursor) ? wm->white : w->color;
        const std::uint8_t shown = c != 0 ? c : ' ';
        win_draw_char(w, shown, x, y, wm->black, bg, wm);
        x += char_x_size(shown, wm);
        if (c == 0) break;
      }
      win_draw_frame3d(w, 0, 0, w->xsize, w->ysize, w->color, 0, wm);
      return 1;
    }
    case EVT_FOCUS_LOST:
      d->text_active = 0;
      draw_window(w, wm);
      return 1;
    case EVT_BUTTON_DOWN:
    case EVT_MOUSE_MOVE:
      // Press and drag share this path, so the cursor follows the mouse while the left button is
      // held.
      if (event->button & BUTTON_LEFT) {
        d->text_active = 1;
        const std::int32_t px = event->x - w->abs_x;
        const std::int32_t len = mem_strlen(d->text_buf);
        // Character i covers its advance from x = 1 on; the terminating
        // zero covers the next 300 pixels. Left of x = 1 and far right of
        // the text there is no character, and the cursor stays.
        std::int32_t pos = 1;
        std::int32_t cursor = -1;
        // With characters 8 pixels wide, px 10 lies behind character 0 (1 to 8) and within
        // character 1 (9 to 16), so the cursor becomes 1. A cursor of -1 means no hit so far, and
        // a hit ends the loop.
        for (std::int32_t i = 0; i < len && cursor < 0 && px >= pos; ++i) {
          const std::int32_t cw = char_x_size(static_cast<std::uint8_t>(d->text_buf[i]), wm);
          if (px < pos + cw) cursor = i;
          pos += cw;
        }
        if (cursor < 0 && px >= pos && px < pos + TEXT_END_WIDTH) cursor = len;
        if (cursor >= 0) d->text_cursor = cursor;
        draw_window(w, wm);
      }
      return d->text_active ? 1 : 0;
    case EVT_BUTTON_UP:
      return d->text_active ? 1 : 0;
    case EVT_KEY_DOWN: {
      if (!d->text_active) return 0;
      std::int32_t code = event->key & KEY_CODE_MASK;
      if (code == KEY_ENTER) {
        // The action runs first, while the field still counts as active, and may close the dialog
        // around it; hence the new look at the data before the field is switched off.
        call_action(w, wm);
        d = live_data<text_data>(w, text_handler);
        if (d == nullptr) return 1;
        d->text_active = 0;
        give_focus_back(wm);
        draw_window(w, wm);
        return 1;
      }
      // Escape leaves the field without calling the action. The text typed so far is not restored.
      if (code == KEY_ESCAPE) {
        d->text_active = 0;
        give_focus_back(wm);
        draw_window(w, wm);
        return 1;
      }
      if (event->key & KEY_SHIFT) code = shifted(code & 0xFF);
      const std::int32_t len = mem_strlen(d->text_buf);
      // The cursor never lies past the terminating zero.
      if (d->text_cursor > len) d->text_cursor = len;
      // Both limits are needed before the switch, because the cases index text_buf with the cursor
      // directly.
      if (d->text_cursor < 0) d->text_cursor = 0;
      switch (code) {
        case KEY_BACKSPACE:
          if (d->text_cursor > 0) {
            // The cursor steps back first and then marks the character to erase, so it ends up
            // where that character was.
            d->text_cursor--;
            text_erase(d, d->text_cursor);
          }
          break;
        case KEY_DELETE:
          if (d->text_buf[d->text_cursor] != 0) text_erase(d, d->text_cursor);
          break;
        case KEY_LEFT:
          if (d->text_cursor > 0) d->text_cursor--;
          break;
        case KEY_RIGHT:
          // The zero byte stops the cursor at the end of the text.
          if (d->text_buf[d->text_cursor] != 0) d->text_cursor++;
          break;
        case KEY_HOME:
          d->text_cursor = 0;
          break;
        case KEY_END:
          d->text_cursor = len;
          break;
        default: {
          // Only characters of the code page are stored: keys without one
          // (cursor and page keys, Tab, Insert, Caps Lock, F1 to F8) would
          // leave control bytes in the text through their low 8 bits.
          const auto c = static_cast<std::uint8_t>(code & 0xFF);
          if (is_text_character(c)) text_insert(d, c);
          break;
        }
      }
      draw_window(w, wm);
      return 1;
    }
    default:
      return 0;
  }
}

// Replaces the whole text; when the buffer cannot grow, the old text stays. win must be a text
// field, because its data is cast without a look at the handler.
void text_set_text(solvane_window* win, const char* text, window_manager* wm) {
  if (win == nullptr || text == nullptr) return;
  auto* d = static_cast<text_data*>(win->data);
  if (d == nullptr || d->text_buf == nullptr) return;
  const std::int32_t len = mem_strlen(text);
  if (!text_reserve(d, len + 1, 0)) return;
  mem_copy(d->text_buf, text, static_cast<std::uint32_t>(len) + 1);
  // The cursor stays where it was; the key handler limits it to the text
  // before using it.
  draw_window(win, wm);
}

// Returns the field's own buffer, not a copy. The pointer is good only until the text grows or the
// field is destroyed.
char* text_get_text(solvane_window* win, window_manager*) {
  if (win == nullptr || win->data == nullptr) return nullptr;
  return static_cast<text_data*>(win->data)->text_buf;
}

// ---------------------------------------------------------------- scrollbar

scrollbar_geometry scrollbar_get_geometry(const scrollbar_data* sb, std::int32_t length) {
  // Example: length 236 less two 18-pixel buttons leaves a track of 200. With sb_max 60 and
  // sb_page 40 the scale is 200 * 2048 / 100 = 4096, so value 30 gives pos 60 and the handle is 80
  // long.
  scrollbar_geometry g{};
  g.track = std::max<std::int32_t>(0, length - 2 * SCROLLBAR_BUTTON);
  // sb_max is the highest value, not the content size. Adding a page makes the handle end exactly
  // at the track's end for that value, as 120 + 80 = 200 in the example.
  const std::int64_t total = static_cast<std::int64_t>(sb->sb_max) + sb->sb_page;
  const std::int64_t s = total != 0 ? static_cast<std::int64_t>(g.track) * 2048 / total : 0;
  g.scale = clamp32(s);
  // A reversed bar mirrors the value, so that 0 lies at the far end of the track.
  const std::int64_t v =
      sb->sb_reverse ? static_cast<std::int64_t>(sb->sb_max) - sb->sb_value : sb->sb_value;
  g.pos = clamp32((s * v) >> 11);
  std::int64_t h = (static_cast<std::int64_t>(sb->sb_page) * s) >> 11;
  // At least two pixels, so that a very long range still leaves a handle to take hold of.
  if (h <= 1) h = 2;
  // Covers a track under two pixels and content smaller than a page: sb_max -5 with sb_page 10
  // gives a computed length of 400 on a track of 200, so the handle fills the track.
  if (h > g.track) {
    h = g.track;
    g.pos = 0;
  }
  g.len = clamp32(h);
  return g;
}

namespace {

void scrollbar_changed(scrollbar_data* sb, window_manager* wm) {
  // Fetched before the action runs, because sb may be freed by it. The redraw needs proof that the
  // same data block is still in place.
  solvane_window* self = sb->sb_self;
  call_action(self, wm);
  if (live_data<scrollbar_data>(self, scrollbar_handler) == sb) draw_window(self, wm);
}

// The action gets sb rather than the button, so the arrow callbacks work on the scrollbar
// directly. Position 0, 0 is only a start value; the caller must attach controllers that place the
// button.
solvane_window* make_arrow(const char* name, solvane_window* parent, scrollbar_data* sb,
                           win_action action, window_manager* wm) {
  solvane_window* b = new_window(name, 0, 0, SCROLLBAR_BUTTON, SCROLLBAR_BUTTON, parent->color,
                                 parent, button_handler, wm);
  set_handler(b, action, sb, wm);
  return b;
}

}  // namespace

// Clicks, drags and the arrow buttons all change sb_value, limit it to 0 through sb_max and then
// call scrollbar_changed. The geometry is worked out anew for each event, so no pixel position
// needs to be kept in step with the value.
std::int32_t scrollbar_handler(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  auto* sb = static_cast<scrollbar_data*>(w->data);
  if (event->type == EVT_DATA_SIZE) return static_cast<std::int32_t>(sizeof(scrollbar_data));
  if (sb == nullptr) return 0;
  const std::int32_t length = sb->sb_vertical ? w->ysize : w->xsize;
  switch (event->type) {
    case EVT_CREATE: {
      sb->sb_self = w;
      sb->sb_vertical = CREATE_VERTICAL_SCROLLBAR != 0;
      sb->sb_reverse = CREATE_REVERSE_SCROLLBAR != 0;
      // Read and cleared at once, so that the next scrollbar starts as horizontal and not reversed
      // unless its creator asks.
      CREATE_VERTICAL_SCROLLBAR = 0;
      CREATE_REVERSE_SCROLLBAR = 0;
      sb->sb_value = 0;
      sb->sb_max = 0;
      sb->sb_page = 0;
      sb->sb_step = 1;
      sb->sb_dragging = 0;
      sb->sb_drag_start = 0;
      sb->sb_drag_value = 0;
      // Reversing swaps the two callbacks and not the buttons: the up arrow always moves the
      // handle up, which means a higher value on a reversed bar.
      const bool rev = sb->sb_reverse != 0;
      const std::int32_t B = SCROLLBAR_BUTTON;
      if (sb->sb_vertical) {
        sb->sb_button1 =
            make_arrow(ARROW_UP, w, sb, rev ? scrollbar_inc_button : scrollbar_dec_button, wm);
        sb->sb_button2 =
            make_arrow(ARROW_DOWN, w, sb, rev ? scrollbar_dec_button : scrollbar_inc_button, wm);
        // Edges 0 and 2 are the two x edges, 1 and 3 the two y edges, and either of a pair may
        // come first. This button spans the full width and the top 18 pixels.
        set_window_controller(sb->sb_button1, 0, wm, CTL_PERCENT, 0);
        set_window_controller(sb->sb_button1, 1, wm, CTL_PERCENT, 0);
        set_window_controller(sb->sb_button1, 2, wm, CTL_PERCENT, 100);
        set_window_controller(sb->sb_button1, 3, wm, B);
        set_window_controller(sb->sb_button2, 0, wm, CTL_PERCENT, 0);
        set_window_controller(sb->sb_button2, 1, wm, CTL_PERCENT, 100);
        set_window_controller(sb->sb_button2, 2, wm, CTL_PERCENT, 100);
        set_window_controller(sb->sb_button2, 3, wm, CTL_PERCENT, 100, CTL_SUB, B);
      } else {
        // For a horizontal bar sb_button1 is the one at the right end, the one that increases the
        // value, unlike the vertical case.
        sb->sb_button1 =
            make_arrow(ARROW_RIGHT, w, sb, rev ? scrollbar_dec_button : scrollbar_inc_button, wm);
        sb->sb_button2 =
            make_arrow(ARROW_LEFT, w, sb, rev ? scrollbar_inc_button : scrollbar_dec_button, wm);
        set_window_controller(sb->sb_button1, 0, wm, CTL_PERCENT, 100);
        set_window_controller(sb->sb_button1, 1, wm, CTL_PERCENT, 0);
        set_window_controller(sb->sb_button1, 2, wm, CTL_PERCENT, 100, CTL_SUB, B);
        set_window_controller(sb->sb_button1, 3, wm, CTL_PERCENT, 100);
        set_window_controller(sb->sb_button2, 0, wm, CTL_PERCENT, 0);
        set_window_controller(sb->sb_button2, 1, wm, CTL_PERCENT, 0);
        set_window_controller(sb->sb_button2, 2, wm, B);
        set_window_controller(sb->sb_button2, 3, wm, CTL_PERCENT, 100);
      }
      return 0;
    }
    case EVT_DRAW: {
      const scrollbar_geometry g = scrollbar_get_geometry(sb, length);
      const std::uint32_t handle = sb->sb_dragging ? color_darker(w->color, wm) : w->color;
      const std::uint32_t track = color_track(w->color, wm);
      const std::int32_t B = SCROLLBAR_BUTTON;
      // The part of the track behind the handle; with track 200, pos 60 and len 80 it is 60.
      const std::int32_t rest = g.track - g.pos - g.len;
      // The first track box reaches 18 pixels past the handle's start; the
      // handle and the rest of the track are drawn over it.
      if (sb->sb_vertical) {
        win_draw_box(w, 0, B, w->xsize, g.pos + B, track, wm);
        // One pixel smaller on each side, which leaves the edge to the frame drawn next.
        win_draw_box(w, 1, g.pos + B + 1, w->xsize - 2, g.len - 2, handle, wm);
        win_draw_frame3d(w, 0, g.pos + B, w->xsize, g.len, handle, 1, wm);
        win_draw_box(w, 0, g.pos + B + g.len, w->xsize, rest, track, wm);
      } else {
        win_draw_box(w, B, 0, g.pos + B, w->ysize, track, wm);
        win_draw_box(w, g.pos + B + 1, 1, g.len - 2, w->ysize - 2, handle, wm);
        win_draw_frame3d(w, g.pos + B, 0, g.len, w->ysize, handle, 1, wm);
        win_draw_box(w, g.pos + B + g.len, 0, rest, w->ysize, track, wm);
      }
      return 1;
    }
    case EVT_BUTTON_DOWN:
    case EVT_MOUSE_MOVE: {
      const scrollbar_geometry g = scrollbar_get_geometry(sb, length);
      // Measured from the window's edge, so the first arrow button is included and must be added
      // to g.pos for comparison.
      const std::int32_t c = sb->sb_vertical ? event->y - w->abs_y : event->x - w->abs_x;
      if (event->type == EVT_BUTTON_DOWN && (event->button & BUTTON_LEFT)) {
        const std::int32_t start = g.pos + SCROLLBAR_BUTTON;
        // On a reversed bar a click behind the handle has to lower the value, so the page changes
        // sign.
        const std::int32_t page = sb->sb_reverse ? -sb->sb_page : sb->sb_page;
        if (c >= start && c < start + g.len) {
          sb->sb_dragging = 1;
          // The drag keeps its starting point and value, and each move is computed from these.
          // Rounding therefore does not add up over many small moves.
          sb->sb_drag_start = c;
          sb->sb_drag_value = sb->sb_value;
        } else if (c < start) {
          sb->sb_value = clamp32(static_cast<std::int64_t>(sb->sb_value) - page);
        } else {
          // A click behind the handle with value 30, page 40 and max 60 gives 70, which
          // clamp_value below brings to 60.
          sb->sb_value = clamp32(static_cast<std::int64_t>(sb->sb_value) + page);
        }
      } else if (sb->sb_dragging) {
        const std::int64_t total = static_cast<std::int64_t>(sb->sb_max) + sb->sb_page;
        // The inverse of the drawing scale, as value per pixel times 2048. With total 100 on a
        // track of 200 it is 1024, so a drag of 20 pixels changes the value by 10. An empty track
        // gives no movement.
        const std::int64_t i = g.track != 0 ? total * 2048 / g.track : 0;
        const std::int64_t delta = (i * (static_cast<std::int64_t>(c) - sb->sb_drag_start)) >> 11;
        sb->sb_value =
            clamp32(sb->sb_reverse ? sb->sb_drag_value - delta : sb->sb_drag_value + delta);
      }
      sb->sb_value = clamp_value(sb->sb_value, sb->sb_max);
      // This also runs for a mouse move that changed nothing, so the action must cope with an
      // unchanged value. sb may be gone afterwards and is not used again.
      scrollbar_changed(sb, wm);
      return 1;
    }
    case EVT_BUTTON_UP:
      give_focus_back(wm);
      // A release of whichever button ends the drag; the redraw returns the handle to its normal
      // color.
      sb->sb_dragging = 0;
      draw_window(w, wm);
      return 1;
    default:
      return 0;
  }
}

// Action of the arrow that lowers the value; data is the scrollbar's data, set in make_arrow. The
// sum is done in 64 bits so that a large step stops at the limit.
std::int32_t scrollbar_dec_button(void* data, solvane_window*, window_manager* wm) {
  auto* sb = static_cast<scrollbar_data*>(data);
  if (sb == nullptr) return 0;
  sb->sb_value =
      clamp_value(clamp32(static_cast<std::int64_t>(sb->sb_value) - sb->sb_step), sb->sb_max);
  scrollbar_changed(sb, wm);
  return 0;
}

std::int32_t scrollbar_inc_button(void* data, solvane_window*, window_manager* wm) {
  auto* sb = static_cast<scrollbar_data*>(data);
  if (sb == nullptr) return 0;
  sb->sb_value =
      clamp_value(clamp32(static_cast<std::int64_t>(sb->sb_value) + sb->sb_step), sb->sb_max);
  scrollbar_changed(sb, wm);
  return 0;
}

// Stores the values as given, without limiting or redrawing. sb_max may be negative here; the
// geometry and clamp_value both allow for it.
void scrollbar_set_parameters(solvane_window* win, std::int32_t value, std::int32_t max,
                              std::int32_t page, std::int32_t step, window_manager*) {
  if (win == nullptr || win->data == nullptr) return;
  auto* sb = static_cast<scrollbar_data*>(win->data);
  sb->sb_value = value;
  sb->sb_max = max;
  sb->sb_page = page;
  sb->sb_step = step;
}

void scrollbar_set_value(solvane_window* win, std::int32_t value, window_manager*) {
  if (win == nullptr || win->data == nullptr) return;
  auto* sb = static_cast<scrollbar_data*>(win->data);
  // Limited by the current sb_max, so a new range must be set before the value. Neither the action
  // nor a redraw follows.
  sb->sb_value = clamp_value(value, sb->sb_max);
}

std::int32_t scrollbar_get_value(solvane_window* win, window_manager*) {
  if (win == nullptr || win->data == nullptr) return 0;
  return static_cast<scrollbar_data*>(win->data)->sb_value;
}

// ---------------------------------------------------------------- list

namespace {

// Counts whole lines only, less one pixel of frame above and below: height 100 with 16-pixel
// characters gives 98 / 16 = 6.
std::int32_t visible_lines(const solvane_window* w, window_manager* wm) {
  const std::int32_t lh = char_y_size(wm);
  return lh > 0 ? (w->ysize - 2) / lh : 0;
}

// Moves the first line only as far as needed. With start 0, 6 lines and selection 8 it becomes 3,
// which shows items 3 to 8. A selection of -1 ends at 0 through the last test.
void scroll_into_view(list_data* ld, std::int32_t vis) {
  const std::int32_t sel = ld->selected_num;
  if (vis < 1) vis = 1;
  if (sel < ld->start_item)
    ld->start_item = sel;
  else if (sel >= ld->start_item + vis)
    ld->start_item = sel - vis + 1;
  if (ld->start_item < 0) ld->start_item = 0;
}

}  // namespace

// The list_data block holds the items, the selection and the first line shown; the drawing reads
// it and passes the range on to the scrollbar. Scrollbar moves come back through
// list_scrollbar_handler. lst_last_action is set before the action runs and tells it the cause: 1
// selection moved by key, 2 Enter or space, 3 mouse release, 4 Escape, 0 another key.
std::int32_t list_handler(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  auto* d = static_cast<list_control_data*>(w->data);
  if (event->type == EVT_DATA_SIZE) return static_cast<std::int32_t>(sizeof(list_control_data));
  if (d == nullptr) return 0;
  if (event->type == EVT_CREATE) {
    d->lst_self = w;
    // A start value far from normal line numbers, so that the first selection counts as a change.
    d->lst_prev_selected = -999;
    d->lst_last_action = 0;
    d->lst_scrollbar = nullptr;
    d->lst_data =
        static_cast<list_data*>(mem_new(MEM_HEAP_DYNAMIC, sizeof(list_data), "list_handler", 0));
    if (d->lst_data != nullptr) list_init(d->lst_data);
    // Must come directly before new_window, whose create event in scrollbar_handler reads the
    // flag.
    CREATE_VERTICAL_SCROLLBAR = 1;
    solvane_window* sb = new_window("scroll", w->xsize - 19, 1, SCROLLBAR_BUTTON, w->ysize - 2,
                                    wm->colors[10], w, scrollbar_handler, wm);
    CREATE_VERTICAL_SCROLLBAR = 0;
    d->lst_scrollbar = sb;
    // Keeps the bar 18 pixels wide at the right edge, between xsize - 19 and xsize - 1, when the
    // list is resized.
    set_window_controller(sb, 0, wm, CTL_PERCENT, 100, CTL_SUB, 1);
    set_window_controller(sb, 1, wm, 1);
    set_window_controller(sb, 2, wm, CTL_PERCENT, 100, CTL_SUB, 19);
    set_window_controller(sb, 3, wm, CTL_PERCENT, 100, CTL_SUB, 1);
    set_handler(sb, list_scrollbar_handler, d, wm);
    return 1;
  }
  list_data* ld = d->lst_data;
  if (event->type == EVT_DESTROY) {
    if (ld != nullptr) {
      // list_close first: it frees the two blocks that ld points to, which could not be reached
      // once ld is freed.
      list_close(ld);
      mem_free(ld);
    }
    d->lst_data = nullptr;
    return 1;
  }
  if (ld == nullptr) return 0;
  const std::int32_t lh = char_y_size(wm);
  const std::int32_t vis = visible_lines(w, wm);
  // This is -1 for an empty list, which keeps the drawing loop and the mouse action from touching
  // an item.
  const std::int32_t last = ld->items_num - 1;
  switch (event->type) {
    case EVT_DRAW: {
      // Each draw hands the range to the scrollbar, so code that changes the items only has to
      // redraw the list. items_num - vis is the last useful start: 20 items in 6 lines give 14.
      scrollbar_set_parameters(d->lst_scrollbar, ld->start_item, ld->items_num - vis, vis, 1, wm);
      win_draw_line(w, 1, 1, w->xsize - 2, 1, w->color, wm);
      const std::uint32_t grey = color_grey(wm);
      const std::uint32_t sel_bg = color_darker(w->color, wm);
      std::int32_t y = 2;
      for (std::int32_t i = std::max(0, ld->start_item); i <= last && y < w->ysize; ++i) {
        const char* text = list_get_item(i, ld);
        const bool selected = i == ld->selected_num;
        const std::uint32_t fg =
            selected ? 0xFFFFFFFFu : (list_get_attr(i, ld) == 1 ? grey : wm->black);
        const std::uint32_t bg = selected ? sel_bg : w->color;
        win_draw_string(w, text, 1, y, fg, bg, wm);
        const std::int32_t width = string_size(text, wm);
        // Fills the line behind the text, so that the selection bar reaches the right side and
        // older, longer text is wiped out.
        if (width + 1 < w->xsize - 1)
          win_draw_box(w, width + 1, y, w->xsize - width - 2, lh, bg, wm);
        y += lh;
      }
      if (y < w->ysize - 1) win_draw_box(w, 1, y, w->xsize - 2, w->ysize - y - 1, w->color, wm);
      win_draw_frame3d(w, 0, 0, w->xsize, w->ysize, w->color, 0, wm);
      return 1;
    }
    case EVT_BUTTON_DOWN:
    case EVT_MOUSE_MOVE: {
      const bool press = event->type == EVT_BUTTON_DOWN;
      if ((event->button & BUTTON_LEFT) && lh > 0) {
        // With 16-pixel lines and start_item 3, a click 40 pixels below the top gives (40 - 2) /
        // 16 = 2 and thus item 5.
        std::int32_t line = (event->y - w->abs_y - 2) / lh + ld->start_item;
        // Only the upper limit: a drag above the first item selects nothing.
        if (line > last) line = last;
        ld->selected_num = line;
        // A drag within one line needs no redraw; a press always gets one.
        if (line != d->lst_prev_selected || press) {
          scroll_into_view(ld, vis);
          draw_window(w, wm);
        }
        d->lst_prev_selected = line;
      }
      if (press && (event->button & BUTTON_SCROLLUP)) {
        ld->start_item = std::max(0, ld->start_item - 2);
        draw_window(w, wm);
      }
      if (press && (event->button & BUTTON_SCROLLDOWN)) {
        // The outer max keeps a list with fewer items than lines at 0, where items_num - vis is
        // negative.
        ld->start_item = std::max(0, std::min(ld->start_item + 2, ld->items_num - vis));
        draw_window(w, wm);
      }
      return 1;
    }
    case EVT_BUTTON_UP:
      if (!(event->button & BUTTON_LEFT)) return 0;
      d->lst_last_action = 3;
      // An empty list or a drag above the first item leaves no valid selection, and then the
      // action is not called.
      if (ld->selected_num >= 0 && ld->selected_num <= last) call_action(w, wm);
      return 1;
    case EVT_KEY_DOWN: {
      const std::int32_t code = event->key & KEY_CODE_MASK;
      // Stays 0 for keys that do not move the selection; the page keys move by at least one line,
      // even in a very low window.
      std::int32_t move = 0;
      if (code == KEY_ENTER || code == ' ')
        d->lst_last_action = 2;
      else if (code == KEY_ESCAPE)
        d->lst_last_action = 4;
      else if (code == KEY_UP)
        move = -1;
      else if (code == KEY_PAGEUP)
        move = -std::max(1, vis);
      else if (code == KEY_DOWN)
        move = 1;
      else if (code == KEY_PAGEDOWN)
        move = std::max(1, vis);
      else
        d->lst_last_action = 0;
      if (move != 0) {
        d->lst_last_action = 1;
        if (last >= 0) {
          // The selection may come from outside (a property file): widened,
          // so that one near the int32 limits cannot wrap around.
          std::int32_t sel = clamp32(std::int64_t{ld->selected_num} + move);
          // With selection 8, 6 lines and last item 10, page down gives 14 and stops at 10.
          // Without a selection, key down leads from -1 to item 0.
          if (sel > last) sel = last;
          if (sel < 0) sel = 0;
          ld->selected_num = sel;
          scroll_into_view(ld, vis);
        }
        draw_window(w, wm);
      }
      // Called for each key, also on an empty list or one without a selection, so the action has
      // to check lst_last_action and the selection itself.
      call_action(w, wm);
      return 1;
    }
    default:
      return 0;
  }
}

// Action of the list's scrollbar; data is the list's control data, set at creation. The redraw
// passes start_item back to the scrollbar, so the two agree again.
std::int32_t list_scrollbar_handler(void* data, solvane_window* scrollbar, window_manager* wm) {
  auto* d = static_cast<list_control_data*>(data);
  if (d == nullptr || d->lst_data == nullptr) return 0;
  d->lst_data->start_item = std::max(0, scrollbar_get_value(scrollbar, wm));
  draw_window(d->lst_self, wm);
  return 0;
}

// Gives access to the live list, which the control keeps and frees. After changing it the caller
// has to redraw the window.
list_data* list_get_data(solvane_window* win, window_manager*) {
  if (win == nullptr || win->data == nullptr) return nullptr;
  return static_cast<list_control_data*>(win->data)->lst_data;
}
