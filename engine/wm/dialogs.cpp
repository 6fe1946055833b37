// Message dialog and popup menu, both modal.
#include "engine/wm/dialogs.h"

#include <algorithm>

#include "engine/debug_log.h"
#include "engine/main_loop.h"
#include "engine/memory.h"
#include "engine/wm/controls.h"
#include "engine/wm/decorator.h"

// Shows a message dialog or a popup menu and holds the caller until it closes, while main loop
// passes keep running inside the call. Arguments travel through globals that the new window's
// handler reads on EVT_CREATE, so they must be set just before the window is made. The handlers
// close a window by removing it and redrawing from the root; modal_pass sees that the watched
// window is no longer visible and returns. The window structure is still read after its removal,
// for `visible` and for the popup's `result`.
const char* DIALOG_TEXT = nullptr;
const char* DIALOG_OK_TEXT = nullptr;
const char* DIALOG_CANCEL_TEXT = nullptr;

// Returns 1 when the window was closed and 0 when an exit request ended the wait with it still
// visible. The request is not cleared here, so enclosing loops see it too.
std::int32_t modal_pass(solvane_window* watched, window_manager* wm) {
  // Passes are counted together with the main loop's.
  while (wm->exit_request == 0 && watched->visible) main_loop_pass(wm);
  return watched->visible ? 0 : 1;
}

// ---------------------------------------------------------------- dialog

namespace {

// Removes only the content window. The redraw from the root then reaches the decorator, which
// finds no child and removes itself, and that is what ends the wait in dialog(). Do not use `d`
// afterwards, since its window is gone.
void dialog_close(dialog_data* d, window_manager* wm) {
  remove_window(d->dlg_window, wm);
  recalc_regions(wm);
  draw_window(wm->root, wm);
}

}  // namespace

std::int32_t dialog(const char* text, const char* ok_text, const char* cancel_text,
                    window_manager* wm) {
  if (wm->root == nullptr) {
    dprint("dialog(): no root window\n");
    return 0;
  }
  DIALOG_TEXT = text;
  DIALOG_OK_TEXT = ok_text != nullptr ? ok_text : "";
  DIALOG_CANCEL_TEXT = cancel_text != nullptr ? cancel_text : "";
  // Saved before the window is made, because dialog_handler moves the focus to itself on
  // EVT_CREATE.
  solvane_window* old_focus = wm->focus;
  const std::int32_t fx = std::min(320, wm->screen_xsize);
  const std::int32_t fy = std::min(200, wm->screen_ysize);
  // On a 640 by 480 screen the outer frame is 320 by 200 at (160, 140), so the content is 314 by
  // 180 at (163, 157).
  solvane_window* dec = new_window_with_decorator("", (wm->screen_xsize - fx) / 2 + 3,
                                                  (wm->screen_ysize - fy) / 2 + 17, fx - 6, fy - 20,
                                                  wm->colors[10], wm->root, dialog_handler, wm);
  // Cleared here as well as in the handler, in case creation failed before EVT_CREATE ran.
  DIALOG_TEXT = nullptr;
  DIALOG_OK_TEXT = nullptr;
  DIALOG_CANCEL_TEXT = nullptr;
  if (dec == nullptr) return 0;
  show_window(dec, wm);
  recalc_regions(wm);
  draw_window(dec, wm);
  modal_pass(dec, wm);
  wm->focus = old_focus;
  return 0;
}

std::int32_t dialog_handler(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  auto* d = static_cast<dialog_data*>(w->data);
  if (event->type == EVT_DATA_SIZE) return static_cast<std::int32_t>(sizeof(dialog_data));
  if (d == nullptr) return 0;
  const std::int32_t s = char_y_size(wm) + 8;
  switch (event->type) {
    case EVT_CREATE: {
      d->dlg_window = w;
      // Keeps the caller's pointer and not a copy. Each draw reads it, so the string must outlive
      // the window.
      d->dlg_text = DIALOG_TEXT;
      const char* ok_text = DIALOG_OK_TEXT != nullptr ? DIALOG_OK_TEXT : "";
      const char* cancel_text = DIALOG_CANCEL_TEXT != nullptr ? DIALOG_CANCEL_TEXT : "";
      solvane_window* ok = new_window(ok_text, 2, w->ysize - s - 6, 70, s + 4, wm->colors[12], w,
                                      button_handler, wm);
      solvane_window* cancel = new_window(cancel_text, 71, w->ysize - s - 6, 70, s + 4,
                                          wm->colors[12], w, button_handler, wm);
      // `d` comes back as the `data` argument of the button actions, which is how they find the
      // dialog to close.
      set_handler(ok, dialog_ok_button_handler, d, wm);
      set_handler(cancel, dialog_cancel_button_handler, d, wm);
      set_window_controller(ok, 0, wm, 2);
      set_window_controller(ok, 2, wm, 72);
      set_window_controller(cancel, 0, wm, 73);
      set_window_controller(cancel, 2, wm, 143);
      for (solvane_window* b : {ok, cancel}) {
        // Ties the buttons to the lower edge when the frame is resized. With 8-pixel characters s
        // is 24 - 8 = 16, so in a height of 180 they span 158 to 178.
        set_window_controller(b, 1, wm, CTL_PERCENT, 100, CTL_SUB, 2);
        set_window_controller(b, 3, wm, CTL_PERCENT, 100, CTL_SUB, s + 6);
      }
      DIALOG_TEXT = nullptr;
      DIALOG_OK_TEXT = nullptr;
      DIALOG_CANCEL_TEXT = nullptr;
      // Gives the dialog the keyboard, so that Escape reaches it.
      wm->focus = w;
      return 1;
    }
    case EVT_DRAW:
      win_draw_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
      if (d->dlg_text != nullptr) win_draw_string(w, d->dlg_text, 2, 2, wm->black, w->color, wm);
      return 1;
    case EVT_BUTTON_DOWN:
    case EVT_BUTTON_UP:
    case EVT_MOUSE_MOVE:
      return 1;
    case EVT_KEY_DOWN:
      if ((event->key & KEY_CODE_MASK) != KEY_ESCAPE) return 0;
      dialog_close(d, wm);
      return 1;
    default:
      return 0;
  }
}

// The button calling this is a child of the window being removed, so the action does nothing more
// after closing.
std::int32_t dialog_ok_button_handler(void* data, solvane_window*, window_manager* wm) {
  if (data != nullptr) dialog_close(static_cast<dialog_data*>(data), wm);
  return 0;
}

std::int32_t dialog_cancel_button_handler(void* data, solvane_window*, window_manager* wm) {
  if (data != nullptr) dialog_close(static_cast<dialog_data*>(data), wm);
  return 0;
}

// ---------------------------------------------------------------- popup menu

std::int32_t popup_menu(const char* title, const char* lines, std::int32_t x, std::int32_t y,
                        std::uint32_t color, window_manager* wm) {
  if (wm->root == nullptr) {
    dprint("popup_menu(): no root window\n");
    return -1;
  }
  CREATE_TEXT_POPUP = lines;
  // The 1 by 1 size is a placeholder; popup_handler computes the real size from title and lines on
  // EVT_CREATE.
  solvane_window* p =
      new_window(title != nullptr ? title : "", x, y, 1, 1, color, wm->root, popup_handler, wm);
  CREATE_TEXT_POPUP = nullptr;
  if (p == nullptr) return -1;
  show_window(p, wm);
  recalc_regions(wm);
  draw_window(wm->root, wm);
  modal_pass(p, wm);
  // Still -1 unless a line was chosen, otherwise that line's index counted from 0.
  return p->result;
}

namespace {

// Must agree with the height computed on EVT_CREATE. With 8-pixel characters a titled menu of 3
// lines starts them at 14 and ends them at 38, in a window 11 + 24 + 6 = 41 high.
std::int32_t popup_top(const solvane_window* w, window_manager* wm) {
  return (w->name != nullptr && w->name[0] != 0) ? char_y_size(wm) + 6 : 3;
}

void popup_close(solvane_window* w, window_manager* wm) {
  remove_window(w, wm);
  recalc_regions(wm);
  draw_window(wm->root, wm);
}

}  // namespace

std::int32_t popup_handler(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  auto* d = static_cast<popup_data*>(w->data);
  if (event->type == EVT_DATA_SIZE) return static_cast<std::int32_t>(sizeof(popup_data));
  if (d == nullptr) return 0;
  const std::int32_t lh = char_y_size(wm);
  switch (event->type) {
    case EVT_CREATE: {
      // The old focus must be saved before it is replaced; EVT_DESTROY puts it back.
      d->pop_prev_focus = wm->focus;
      wm->focus = w;
      d->pop_text = nullptr;
      d->pop_lines = 0;
      d->pop_selected = -1;
      w->result = -1;
      const bool titled = w->name != nullptr && w->name[0] != 0;
      std::int32_t width = titled ? string_size(w->name, wm) : 0;
      std::int32_t height = titled ? lh + 3 : 0;
      if (CREATE_TEXT_POPUP != nullptr) {
        const std::int32_t len = mem_strlen(CREATE_TEXT_POPUP);
        // The text is copied because splitting writes terminators into it. If the allocation
        // fails, pop_lines stays 0 and the menu has nothing to select.
        d->pop_text = static_cast<char*>(
            mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(len) + 1, "popup_handler", 0));
        if (d->pop_text != nullptr) {
          mem_copy(d->pop_text, CREATE_TEXT_POPUP, static_cast<std::uint32_t>(len) + 1);
          char* t = d->pop_text;
          d->pop_line[0] = 0;
          d->pop_lines = 1;
          // Lines are kept as offsets into the copy: "New\r\nOpen" gives 0 and 5. A final newline
          // adds an empty line that can be selected. At POPUP_MAX_LINES the last line is already
          // terminated and the rest is dropped.
          for (std::int32_t i = 0; i < len; ++i) {
            if (t[i] == '\r') {
              t[i] = 0;
            } else if (t[i] == '\n') {
              t[i] = 0;
              if (d->pop_lines >= POPUP_MAX_LINES) break;
              d->pop_line[d->pop_lines++] = i + 1;
            }
          }
          std::int32_t widest = 1;
          for (std::int32_t l = 0; l < d->pop_lines; ++l)
            widest = std::max(widest, string_size(t + d->pop_line[l], wm));
          height += lh * d->pop_lines;
          width = std::max(width, widest);
        }
      }
      w->xsize = width + 6;
      w->ysize = height + 6;
      if (w->parent != nullptr) {
        // Moves a menu that sticks out back inside: width 100 in a 640-wide parent gives x = 534.
        // One larger than its parent would go negative, so the clamp to 0 has to follow.
        if (w->x + w->xsize > w->parent->xsize && w->x > 0) w->x = w->parent->xsize - width - 6;
        if (w->y + w->ysize > w->parent->ysize && w->y > 0) w->y = w->parent->ysize - height - 6;
      }
      w->x = std::max(0, w->x);
      w->y = std::max(0, w->y);
      CREATE_TEXT_POPUP = nullptr;
      return 1;
    }
    case EVT_DRAW: {
      win_draw_box(w, 1, 1, w->xsize - 2, w->ysize - 2, w->color, wm);
      std::int32_t y = popup_top(w, wm);
      // popup_top returns 3 only for a menu without a title.
      if (y != 3) {
        const std::uint32_t dark = color_darker(w->color, wm);
        win_draw_box(w, 2, 2, w->xsize - 4, lh + 2, dark, wm);
        win_draw_string(w, w->name, 3, 3, wm->white, dark, wm);
      }
      for (std::int32_t l = 0; l < d->pop_lines && d->pop_text != nullptr; ++l) {
        const char* line = d->pop_text + d->pop_line[l];
        if (l == d->pop_selected) {
          win_draw_box(w, 2, y, w->xsize - 4, lh, wm->black, wm);
          win_draw_string(w, line, 3, y, wm->white, wm->black, wm);
        } else {
          win_draw_string(w, line, 3, y, wm->black, w->color, wm);
        }
        y += lh;
      }
      win_draw_frame(w, 0, 0, w->xsize, w->ysize, wm->black, wm);
      return 1;
    }
    case EVT_BUTTON_DOWN:
    case EVT_MOUSE_MOVE: {
      const std::int32_t top = popup_top(w, wm);
      const std::int32_t px = event->x - w->abs_x;
      const std::int32_t py = event->y - w->abs_y;
      std::int32_t sel = -1;
      if (px >= 0 && px < w->xsize && py >= top && lh > 0) {
        sel = (py - top) / lh;
        if (sel >= d->pop_lines) sel = -1;
      }
      d->pop_selected = sel;
      draw_window(w, wm);
      return 1;
    }
    case EVT_BUTTON_UP:
      // A release with no line selected leaves the menu open, as happens when no press or move has
      // come before it.
      if (d->pop_selected < 0) return 1;
      // Stored before closing, since popup_menu reads it once the wait ends.
      w->result = d->pop_selected;
      popup_close(w, wm);
      return 1;
    case EVT_FOCUS_LOST:
      // Replaces the saved focus with the current one, so that EVT_DESTROY does not take it away
      // from the window that now has it. The result stays -1.
      d->pop_prev_focus = wm->focus;
      popup_close(w, wm);
      return 1;
    case EVT_DESTROY:
      wm->focus = d->pop_prev_focus;
      mem_free(d->pop_text);
      d->pop_text = nullptr;
      return 0;
    default:
      return 0;
  }
}
