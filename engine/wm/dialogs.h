// Modal interactions: the message dialog with two buttons and the popup
// menu. Both create their windows and then run the main loop's pass
// themselves until their window has gone, so the caller gets the answer as a
// return value while the application keeps drawing its frames.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

// Read by dialog_handler on EVT_CREATE, then cleared. The buttons keep
// pointing at the two captions.
extern const char* DIALOG_TEXT;
extern const char* DIALOG_OK_TEXT;
extern const char* DIALOG_CANCEL_TEXT;

struct dialog_data {
  solvane_window* dlg_window;  // the dialog's content window
  const char* dlg_text;
};

constexpr std::int32_t POPUP_MAX_LINES = 128;

struct popup_data {
  char* pop_text;  // own copy of the lines, block "popup_handler"; null without lines
  std::int32_t pop_line[POPUP_MAX_LINES];  // offset of each line in pop_text
  std::int32_t pop_lines;
  std::int32_t pop_selected;  // highlighted line, -1 for none
  solvane_window* pop_prev_focus;
};

// Shows a message with two buttons and returns 0 once it has closed.
std::int32_t dialog(const char* text, const char* ok_text, const char* cancel_text,
                    window_manager* wm);
std::int32_t dialog_handler(solvane_event* event, window_manager* wm);
std::int32_t dialog_ok_button_handler(void* data, solvane_window* button, window_manager* wm);
std::int32_t dialog_cancel_button_handler(void* data, solvane_window* button, window_manager* wm);

// Opens a menu of lines (separated by line feeds) at (x, y) of the root and
// returns the chosen line's index, or -1.
std::int32_t popup_menu(const char* title, const char* lines, std::int32_t x, std::int32_t y,
                        std::uint32_t color, window_manager* wm);
std::int32_t popup_handler(solvane_event* event, window_manager* wm);

// Runs the main loop's pass until `watched` is no longer visible or the
// program is being closed. Returns 1 when the window went away, 0 on
// exit_request.
std::int32_t modal_pass(solvane_window* watched, window_manager* wm);
