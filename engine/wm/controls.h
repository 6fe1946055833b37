// Ready-made window handlers: desktop, label, push button, one-line text
// field, scrollbar and list. A control is made by passing its handler to
// new_window; options that new_window cannot carry go through the
// upper-case globals below, which the next control of that kind reads once on
// EVT_CREATE and then clears.
#pragma once

#include <cstdint>

#include "engine/utils.h"
#include "engine/wm/wm.h"

// ---------------------------------------------------------------- option globals

extern std::uint32_t* CREATE_BITMAP_BUTTON;  // picture instead of text (not copied)
extern std::int32_t CREATE_BITMAP_BUTTON_XSIZE;
extern std::int32_t CREATE_BITMAP_BUTTON_YSIZE;
extern const char* CREATE_BUTTON_WITH_TEXT_MENU;  // lines of the button's popup (not copied)
extern std::int32_t CREATE_VERTICAL_SCROLLBAR;    // non-zero: vertical
extern std::int32_t CREATE_REVERSE_SCROLLBAR;     // non-zero: value grows the other way
extern const char* CREATE_TEXT_POPUP;             // lines of the next popup

// ---------------------------------------------------------------- private data

struct button_data {
  std::uint32_t* btn_bitmap;
  std::int32_t btn_bitmap_xsize;
  std::int32_t btn_bitmap_ysize;
  const char* btn_menu;
  std::int32_t btn_pressed;  // 0 or 1
};

struct text_data {
  char* text_buf;            // block "text_handler", at least 32 bytes
  std::int32_t text_cursor;  // index of the cursor character
  std::int32_t text_active;  // 1 while edited
};

struct scrollbar_data {
  solvane_window* sb_self;
  solvane_window* sb_button1;
  solvane_window* sb_button2;
  std::int32_t sb_vertical;
  std::int32_t sb_reverse;
  std::int32_t sb_max;
  std::int32_t sb_page;
  std::int32_t sb_step;
  std::int32_t sb_value;
  std::int32_t sb_dragging;
  std::int32_t sb_drag_start;
  std::int32_t sb_drag_value;
};

struct list_control_data {
  solvane_window* lst_self;
  list_data* lst_data;  // block "list_handler"
  std::int32_t lst_prev_selected;
  solvane_window* lst_scrollbar;
  // Why the action was last called: 0 another key, 1 selection moved by a
  // key, 2 Enter or space, 3 mouse release on an item, 4 Escape.
  std::int32_t lst_last_action;
};

// Length of a scrollbar's arrow buttons.
constexpr std::int32_t SCROLLBAR_BUTTON = 18;

// Where a scrollbar's handle lies, in pixels along the track (add 18 for
// window coordinates).
struct scrollbar_geometry {
  std::int32_t track;  // bar length minus both buttons
  std::int32_t scale;  // track * 2048 / (max + page)
  std::int32_t pos;    // handle start
  std::int32_t len;    // handle length
};

// ---------------------------------------------------------------- handlers

std::int32_t desktop_handler(solvane_event* event, window_manager* wm);
std::int32_t label_handler(solvane_event* event, window_manager* wm);
std::int32_t button_handler(solvane_event* event, window_manager* wm);
std::int32_t text_handler(solvane_event* event, window_manager* wm);
std::int32_t scrollbar_handler(solvane_event* event, window_manager* wm);
std::int32_t list_handler(solvane_event* event, window_manager* wm);

// Actions installed on the controls' own parts.
std::int32_t scrollbar_dec_button(void* data, solvane_window* button, window_manager* wm);
std::int32_t scrollbar_inc_button(void* data, solvane_window* button, window_manager* wm);
std::int32_t list_scrollbar_handler(void* data, solvane_window* scrollbar, window_manager* wm);

// ---------------------------------------------------------------- operations

void text_set_text(solvane_window* win, const char* text, window_manager* wm);
char* text_get_text(solvane_window* win, window_manager* wm);  // 0 for a null window
void scrollbar_set_parameters(solvane_window* win, std::int32_t value, std::int32_t max,
                              std::int32_t page, std::int32_t step, window_manager* wm);
void scrollbar_set_value(solvane_window* win, std::int32_t value, window_manager* wm);
std::int32_t scrollbar_get_value(solvane_window* win, window_manager* wm);
list_data* list_get_data(solvane_window* win, window_manager* wm);  // 0 for a null window

// Handle placement of a scrollbar of the given length (pixels).
scrollbar_geometry scrollbar_get_geometry(const scrollbar_data* sb, std::int32_t length);

// Derived colours (per channel, top byte 0).
std::uint32_t color_darker(std::uint32_t color, window_manager* wm);  // a quarter toward black
std::uint32_t color_track(std::uint32_t color, window_manager* wm);
std::uint32_t color_grey(window_manager* wm);  // 127 in each channel

// Gives the keyboard back to the window that had it before the current
// click (last_unfocused), when that window exists and is shown.
void give_focus_back(window_manager* wm);
