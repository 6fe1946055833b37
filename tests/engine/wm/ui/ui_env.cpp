/*
 * Sets up a window manager with a desktop for each control test and supplies the user callbacks,
 * of which only the redraw one acts, passing the call to the hook when a test has set it. Input is
 * queued as an event and pumped until the ring is empty. Teardown removes the windows and closes
 * the manager before looking for blocks still held.
 */
#include "tests/engine/wm/ui/ui_env.h"

#include <cstring>

std::function<void(window_manager*)> ui_redraw_hook;

void user_init(window_manager*) {}
std::int32_t user_event_handler(solvane_event*, window_manager*) {
  return 0;
}
void user_screen_redraw(window_manager* wm) {
  if (ui_redraw_hook) ui_redraw_hook(wm);
}
void user_close(window_manager*) {}

void ui_test::start(std::int32_t xsize, std::int32_t ysize) {
  rec_reset();
  std::memset(&wm, 0, sizeof(wm));
  g_skip_frames = 0;
  ui_redraw_hook = nullptr;
  win_init("ui", xsize, ysize, 0, m);
  desk = new_window("desktop", 0, 0, xsize, ysize, m->colors[6], nullptr, desktop_handler, m);
  show_window(desk, m);
  recalc_regions(m);
}

void ui_test::TearDown() {
  ui_redraw_hook = nullptr;
  remove_window(m->root, m);
  win_close(m);
  // Every control gives back what it allocated.
  // (The log keeps its line buffer.)
  for (mem_block_header* b : {dstart, sstart})
    for (; b != nullptr; b = b->next) EXPECT_STREQ(b->name, "dprint") << "block still held";
  mem_free_all();
}

solvane_window* ui_test::add(const char* name, std::int32_t x, std::int32_t y, std::int32_t xsize,
                             std::int32_t ysize, win_handler handler, solvane_window* parent) {
  solvane_window* w =
      new_window(name, x, y, xsize, ysize, m->colors[12], parent ? parent : desk, handler, m);
  show_window(w, m);
  recalc_regions(m);
  draw_window(m->root, m);
  return w;
}

// Events that handlers queue during a pass are dispatched too, so a handler that keeps sending new
// ones would hold this loop forever.
void ui_test::pump() {
  while (m->events_count > 0) main_loop_pass(m);
}

void ui_test::input(std::int32_t type, std::int32_t x, std::int32_t y, std::int32_t button,
                    std::int32_t key) {
  send_event(nullptr, type, 0, x, y, button, key, 1023, m);
  pump();
}
