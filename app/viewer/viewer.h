// The viewer's side of the engine: the four application callbacks
// (user_init, user_event_handler, user_screen_redraw, user_close, declared
// in engine/main_loop.h), the handler of the "desktop" window and the input
// rules that turn keys and the mouse into scrolling and page changes.
#pragma once

#include <cstdint>

#include "app/issue/issue.h"

struct window_manager;
struct solvane_event;

extern float const_speed;          // speed held by a key, 0 when none is down
extern float menu_yoffset;         // the menu's offset, saved when a page is opened
extern std::int32_t drag_y_start;  // pointer row where a drag on a page started
extern float start_offset;         // yoffset when that drag started
// 1 once user_init has set up the screen, the font and the menu.
extern std::int32_t viewer_ready;
// 1 when user_init could not start the viewer (no window, framebuffer or
// font): from then on events and redraws are ignored and the program ends.
extern std::int32_t viewer_failed;
// Set by the program: called when the viewer could not start, with what
// failed and the file it concerns (as standard error has just said them);
// says how to start the program (the issue folder it looked in); null:
// nothing more.
extern void (*viewer_start_hint)(const char* what, const char* path);

constexpr const char* FONT_PATH = issue::font_file;
constexpr std::int32_t FONT_COLUMNS = 32;
constexpr std::int32_t FONT_ROWS = 8;
constexpr float SPEED_LINE = 80.0f;
constexpr float SPEED_PAGE = 200.0f;

std::int32_t desktop2_handler(solvane_event* event, window_manager* wm);

// For programs that drive the viewer from outside its input events (the web
// program's links, history and touch): the scene and heading on screen, and
// the moves a reader can make.
//
// Pages the menu opens: its selectable lines, at most SCENE_PAGES.
std::int32_t viewer_page_count();
// The first heading of the current page's text without its "#" marks
// (Windows-1251, zero-terminated, at most `size` bytes); "" on the menu.
void viewer_heading(char* out, std::int32_t size);
// Opens page n as its menu line does (from a page: by way of the menu).
// Returns 0 and changes nothing for a page the menu does not open.
std::int32_t viewer_open_page(std::int32_t n, window_manager* wm);
// On a page: back to the menu as Escape goes. Elsewhere nothing.
void viewer_back_to_menu(window_manager* wm);
// Moves the text with a pointer row as a left-button drag on a page does
// (start: where the drag began), on the menu as well.
void viewer_drag(bool start, std::int32_t y, window_manager* wm);
// Leaves the text a speed (pixels per second, positive moves it up) that
// decays as after a scrolling key.
void viewer_give_speed(float speed);
