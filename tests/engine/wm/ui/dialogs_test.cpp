// Dialogs, popup menus and decorators on the recording device.
#include <gtest/gtest.h>

#include "engine/time.h"
#include "engine/wm/decorator.h"
#include "engine/wm/dialogs.h"
#include "tests/engine/wm/ui/ui_env.h"

namespace {

// The root needs at least one child, as the index is its count minus one. The last child is the
// window opened last, which lets the hooks below find a dialog or popup they hold no pointer to.
solvane_window* top_child(window_manager* m) {
  return m->root->children[m->root->child_count - 1];
}

// Shared by the whole file because the button's action is a plain function that can capture
// nothing; a test sets it to 0 before it counts.
int g_actions = 0;
std::int32_t count_action(void*, solvane_window*, window_manager*) {
  ++g_actions;
  return 0;
}

}  // namespace

TEST_F(ui_test, dialog_fills_a_small_screen_and_escape_closes_it) {
  // The fixture has already started its 640 x 480 screen, so that one is ended before the small
  // one starts.
  TearDown();
  start(256, 192);
  solvane_window* before = add("field", 0, 0, 10, 10, label_handler);
  m->focus = before;
  int passes = 0;
  solvane_window *dec = nullptr, *content = nullptr;
  // dialog() returns only once the dialog has closed, so looking at the open dialog and sending
  // the key that closes it must both happen in this hook. Later passes are just counted.
  ui_redraw_hook = [&](window_manager* wm) {
    if (passes++ != 0) return;
    dec = top_child(wm);
    content = dec->children[0];
    EXPECT_EQ(wm->focus, content);
    send_event(nullptr, EVT_KEY_DOWN, 0, 0, 0, 0, KEY_ESCAPE, 1023, wm);
  };
  EXPECT_EQ(dialog("Hello", "OK", "Cancel", m), 0);
  ASSERT_NE(dec, nullptr);
  EXPECT_STREQ(dec->name, "decorator");
  EXPECT_EQ(dec->x, 0);
  EXPECT_EQ(dec->y, 0);
  EXPECT_EQ(dec->xsize, 256);
  EXPECT_EQ(dec->ysize, 192);
  // The frame takes 3 pixels on each side, 17 on top and 3 below: 256 - 6 = 250 and 192 - 20 =
  // 172.
  EXPECT_EQ(content->xsize, 250);
  EXPECT_EQ(content->ysize, 172);
  EXPECT_EQ(dec->visible, 0);
  EXPECT_EQ(m->root->child_count, 1);
  EXPECT_EQ(m->focus, before);
  EXPECT_EQ(DIALOG_TEXT, nullptr);
  // The dialog's passes redraw the application's frame.
  EXPECT_GE(passes, 2);
}

TEST_F(ui_test, dialog_buttons_sit_at_the_bottom_and_close_it) {
  int passes = 0;
  solvane_window *ok = nullptr, *cancel = nullptr;
  ui_redraw_hook = [&](window_manager* wm) {
    if (passes++ != 0) return;
    solvane_window* content = top_child(wm)->children[0];
    ASSERT_EQ(content->child_count, 2);
    ok = content->children[0];
    cancel = content->children[1];
    // Clicks on OK arrive through the ring: press, then release.
    send_event(nullptr, EVT_BUTTON_DOWN, 0, ok->abs_x + 5, ok->abs_y + 5, BUTTON_LEFT, 0, 1023, wm);
    send_event(nullptr, EVT_BUTTON_UP, 0, ok->abs_x + 5, ok->abs_y + 5, BUTTON_LEFT, 0, 1023, wm);
  };
  EXPECT_EQ(dialog("Sure?", "Yes", "No", m), 0);
  ASSERT_NE(ok, nullptr);
  const std::int32_t s = char_y_size(m) + 8;
  // Content 314 x 180 at (163, 157): buttons s + 4 high, 2 above its bottom.
  EXPECT_EQ(ok->x, 2);
  EXPECT_EQ(ok->xsize, 70);
  // One pixel is left between the buttons: 2 + 70 + 1 = 73.
  EXPECT_EQ(cancel->x, 73);
  EXPECT_EQ(cancel->xsize, 70);
  EXPECT_EQ(ok->y, 180 - s - 6);
  EXPECT_EQ(ok->ysize, s + 4);
  EXPECT_EQ(m->root->child_count, 0);
}

TEST_F(ui_test, dialog_ends_when_the_program_closes) {
  rec_queue_close();
  // The answer is 0, the same as after Escape or OK, so a caller has to look at exit_request to
  // learn that the program is closing.
  EXPECT_EQ(dialog("x", "OK", "Cancel", m), 0);
  EXPECT_NE(m->exit_request, 0);
}

TEST_F(ui_test, popup_size_placement_and_choice) {
  const std::int32_t lh = char_y_size(m);
  int passes = 0;
  solvane_window* pop = nullptr;
  ui_redraw_hook = [&](window_manager* wm) {
    if (passes++ != 0) return;
    pop = top_child(wm);
    // Lowest 3 pixels: nothing highlighted; release there keeps it open.
    send_event(nullptr, EVT_BUTTON_DOWN, 0, pop->abs_x + 5, pop->abs_y + pop->ysize - 2,
               BUTTON_LEFT, 0, 1023, wm);
    send_event(nullptr, EVT_BUTTON_UP, 0, pop->abs_x + 5, pop->abs_y + pop->ysize - 2, BUTTON_LEFT,
               0, 1023, wm);
    // Release over "b".
    send_event(nullptr, EVT_MOUSE_MOVE, 0, pop->abs_x + 5, pop->abs_y + 3 + lh + 1, 0, 0, 1023, wm);
    // 3 pixels of border, one whole line, then 1 pixel more: the pointer is in the second line,
    // index 1, which popup_menu() answers.
    send_event(nullptr, EVT_BUTTON_UP, 0, pop->abs_x + 5, pop->abs_y + 3 + lh + 1, BUTTON_LEFT, 0,
               1023, wm);
  };
  // Widest line 13 characters (104 pixels) at x 600 on a 640-pixel root.
  EXPECT_EQ(popup_menu(nullptr, "a\nb\r\nccccccccccccc", 600, 470, m->colors[12], m), 1);
  ASSERT_NE(pop, nullptr);
  // Opened at x 600, a menu 110 wide would end at 710, so it is pulled back to 530, where its
  // right edge meets the root's. The same happens to y at the bottom.
  EXPECT_EQ(pop->x, 640 - 104 - 6);
  EXPECT_EQ(pop->xsize, 104 + 6);
  EXPECT_EQ(pop->ysize, 3 * lh + 6);
  EXPECT_EQ(pop->y, 480 - 3 * lh - 6);
  EXPECT_EQ(CREATE_TEXT_POPUP, nullptr);
}

TEST_F(ui_test, popup_click_outside_answers_minus_one_and_passes_the_focus) {
  solvane_window* other = add("other", 400, 300, 50, 50, label_handler);
  m->focus = desk;
  int passes = 0;
  solvane_window* pop = nullptr;
  ui_redraw_hook = [&](window_manager* wm) {
    if (passes++ != 0) return;
    pop = top_child(wm);
    EXPECT_EQ(wm->focus, pop);
    // The point lies inside "other" and outside the popup, which is 46 pixels wide from x 10.
    send_event(nullptr, EVT_BUTTON_DOWN, 0, 410, 310, BUTTON_LEFT, 0, 1023, wm);
  };
  EXPECT_EQ(popup_menu("Title", "one\ntwo", 10, 10, m->colors[12], m), -1);
  ASSERT_NE(pop, nullptr);
  const std::int32_t lh = char_y_size(m);
  // The title adds a line and 3 pixels above the two choices. Being longer than either choice, it
  // also sets the width: 5 characters.
  EXPECT_EQ(pop->ysize, lh + 3 + 2 * lh + 6);
  EXPECT_EQ(pop->xsize, 5 * 8 + 6);
  EXPECT_EQ(m->focus, other);
}

TEST_F(ui_test, menu_button_opens_its_popup_below_the_pointer) {
  // The button takes its menu from this global while it is being created, so it must be set before
  // add(). It is null afterwards, and a later button gets no menu by accident.
  CREATE_BUTTON_WITH_TEXT_MENU = "first\nsecond\nthird";
  solvane_window* b = add("Menu", 50, 60, 60, 20, button_handler);
  EXPECT_EQ(CREATE_BUTTON_WITH_TEXT_MENU, nullptr);
  set_handler(b, count_action, nullptr, m);
  g_actions = 0;
  const std::int32_t lh = char_y_size(m);
  int passes = 0;
  ui_redraw_hook = [&](window_manager* wm) {
    solvane_window* pop = top_child(wm);
    // Passes without the popup on top must not use up the first count, so the handler is compared
    // before passes is raised.
    if (pop->handler != popup_handler || passes++ != 0) return;
    // The popup opens at the button's own corner, not at the pointer, which is at (60, 70).
    EXPECT_EQ(pop->x, 50);
    EXPECT_EQ(pop->y, 60);
    const std::int32_t y = pop->abs_y + lh + 6 + lh + 2;  // under the title, second line
    send_event(nullptr, EVT_BUTTON_DOWN, 0, pop->abs_x + 4, y, BUTTON_LEFT, 0, 1023, wm);
    send_event(nullptr, EVT_BUTTON_UP, 0, pop->abs_x + 4, y, BUTTON_LEFT, 0, 1023, wm);
  };
  click(60, 70);
  EXPECT_EQ(b->result, 1);
  EXPECT_EQ(g_actions, 1);
  EXPECT_EQ(m->focus, b);
}

// ---------------------------------------------------------------- decorators

TEST_F(ui_test, decorator_geometry_title_and_self_removal) {
  solvane_window* dec =
      new_window_with_decorator("Title", 100, 50, 200, 100, m->colors[12], desk, nullptr, m);
  show_window(dec, m);
  recalc_regions(m);
  draw_window(m->root, m);
  EXPECT_EQ(dec->x, 97);
  EXPECT_EQ(dec->y, 33);
  EXPECT_EQ(dec->xsize, 206);
  EXPECT_EQ(dec->ysize, 120);
  ASSERT_EQ(dec->child_count, 1);
  solvane_window* content = dec->children[0];
  EXPECT_EQ(content->abs_x, 100);
  EXPECT_EQ(content->abs_y, 50);
  // Title rows fade from white to the decorator's colour (grey 128).
  EXPECT_EQ(rec_screen_pixel(150, 33) & 0xFFFFFF, 0x000000u);  // the black top border
  EXPECT_EQ(rec_screen_pixel(250, 34) & 0xFFFFFF, 0xefefefu);  // j = 1: (255 * 224 + 128 * 32) >> 8
  // (255 * 32 + 128 * 224) >> 8 = 143, which is 0x8f. The fade is over by row 45, which shows the
  // plain 128.
  EXPECT_EQ(rec_screen_pixel(250, 40) & 0xFFFFFF, 0x8f8f8fu);  // j = 7
  EXPECT_EQ(rec_screen_pixel(250, 45) & 0xFFFFFF, 0x808080u);
  EXPECT_EQ(rec_screen_pixel(302, 100) & 0xFFFFFF, 0x000000u);  // right border

  // Only the content is removed here; the decorator has to leave the desk by itself by the end of
  // the next draw.
  remove_window(content, m);
  draw_window(m->root, m);
  EXPECT_EQ(dec->visible, 0);
  EXPECT_EQ(desk->child_count, 0);
}

TEST_F(ui_test, decorator_modes_drag_and_double_click) {
  solvane_window* dec =
      new_window_with_decorator("W", 100, 50, 200, 100, m->colors[12], desk, nullptr, m);
  show_window(dec, m);
  recalc_regions(m);
  auto* d = static_cast<decorator_data*>(dec->data);
  solvane_window* content = dec->children[0];
  // Presses far apart in time: single presses only.
  auto press = [&](std::int32_t lx, std::int32_t ly) {
    // Moves the last click back in time so that this press cannot pair with the one before it as a
    // double click.
    d->dec_last_click -= 1000;
    input(EVT_BUTTON_DOWN, dec->abs_x + lx, dec->abs_y + ly, BUTTON_LEFT);
    return d->dec_mode;
  };
  EXPECT_EQ(press(100, 5), 16);
  EXPECT_EQ(press(2, 20), 1);
  // The last pixel of a 206 x 120 frame is on the right edge (2) and the bottom edge (8) at once,
  // so the bits add up.
  EXPECT_EQ(press(205, 119), 2 + 8);
  EXPECT_EQ(press(100, 117), 8);

  // Left edge dragged 10 pixels right.
  press(1, 60);
  input(EVT_MOUSE_MOVE, dec->abs_x + 11, dec->abs_y + 60, BUTTON_LEFT);
  // The right edge stays at 303: x goes from 97 to 107 while the width drops from 206 to 196.
  EXPECT_EQ(dec->x, 107);
  EXPECT_EQ(dec->xsize, 196);
  EXPECT_EQ(content->xsize, 190);
  input(EVT_BUTTON_UP, 0, 0, BUTTON_LEFT);
  // Title bar drag moves the pair.
  press(50, 5);
  input(EVT_MOUSE_MOVE, dec->abs_x + 50 + 20, dec->abs_y + 5 + 30, BUTTON_LEFT);
  EXPECT_EQ(dec->x, 127);
  EXPECT_EQ(dec->y, 63);
  EXPECT_EQ(content->abs_x, 130);
  input(EVT_BUTTON_UP, 0, 0, BUTTON_LEFT);

  // Two quick presses maximise; two more (later) restore.
  press(50, 5);
  // Sent without press(), so the click time stays recent and the two presses make a double click.
  input(EVT_BUTTON_DOWN, dec->abs_x + 50, dec->abs_y + 5, BUTTON_LEFT);
  EXPECT_EQ(d->dec_maximized, 1);
  EXPECT_EQ(dec->x, 0);
  EXPECT_EQ(dec->y, 0);
  EXPECT_EQ(dec->xsize, 640);
  EXPECT_EQ(dec->ysize, 480);
  EXPECT_EQ(content->xsize, 634);
  // Only the 17 title rows are taken off here, 480 - 17; the move below lays the content out with
  // the bottom border again, giving 460.
  EXPECT_EQ(content->ysize, 463);
  // The double click keeps the first press's drag: a move with the button
  // still held goes on from the geometry at that press (127, 63) and its
  // pointer (177, 68); the maximised size stays.
  input(EVT_MOUSE_MOVE, 60, 10, BUTTON_LEFT);
  EXPECT_EQ(dec->x, 127 + 60 - 177);
  EXPECT_EQ(dec->y, 63 + 10 - 68);
  EXPECT_EQ(dec->xsize, 640);
  EXPECT_EQ(content->ysize, 460);
  input(EVT_BUTTON_UP, 60, 10, BUTTON_LEFT);
  press(50, 5);
  input(EVT_BUTTON_DOWN, 50, 5, BUTTON_LEFT);
  EXPECT_EQ(d->dec_maximized, 0);
  // Restoring returns to the geometry from before maximising, not to (10, 5), where the drag had
  // left the window.
  EXPECT_EQ(dec->x, 127);
  EXPECT_EQ(dec->y, 63);
  EXPECT_EQ(dec->xsize, 196);
  EXPECT_EQ(dec->ysize, 120);
  input(EVT_BUTTON_UP, 0, 0, BUTTON_LEFT);
}
