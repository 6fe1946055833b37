// Standard controls on the recording device.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/utils.h"
#include "engine/wm/controls.h"
#include "tests/engine/wm/ui/ui_env.h"

namespace {

int g_actions = 0;
std::int32_t count_action(void*, solvane_window*, window_manager*) {
  ++g_actions;
  return 0;
}

scrollbar_data* sb_of(solvane_window* w) {
  return static_cast<scrollbar_data*>(w->data);
}

}  // namespace

TEST(scrollbar_geometry_test, handle_placement) {
  struct row {
    std::int32_t max, page, value, reverse, length;
    std::int32_t scale, pos, len;
  };
  // length 146 leaves a track of 110 pixels between the two buttons.
  const row rows[] = {
      {100, 10, 50, 0, 146, 2048, 50, 10},  // scale 2048, 10-pixel handle
      {100, 10, 50, 1, 146, 2048, 50, 10},  // reversed, still 50 in
      {100, 10, 0, 1, 146, 2048, 100, 10},  // reversed value 0 sits at the end
      {100, 0, 100, 0, 146, 2252, 109, 2},  // page 0 still shows 2 pixels
      {0, 0, 0, 0, 146, 0, 0, 2},           // nothing to scroll
      {-7, 10, 0, 0, 146, 75093, 0, 110},   // handle longer than the track
      {100, 10, 5, 0, 20, 0, 0, 0},         // bar shorter than its buttons
  };
  for (const row& r : rows) {
    scrollbar_data sb{};
    sb.sb_max = r.max;
    sb.sb_page = r.page;
    sb.sb_value = r.value;
    sb.sb_reverse = r.reverse;
    const scrollbar_geometry g = scrollbar_get_geometry(&sb, r.length);
    EXPECT_EQ(g.scale, r.scale) << r.max << "/" << r.page << "/" << r.value;
    EXPECT_EQ(g.pos, r.pos) << r.max << "/" << r.page << "/" << r.value;
    EXPECT_EQ(g.len, r.len) << r.max << "/" << r.page << "/" << r.value;
  }
}

TEST_F(ui_test, derived_colours) {
  EXPECT_EQ(color_darker(0xFF808080u, m), 0x00606060u);
  EXPECT_EQ(color_track(0xFFFFFFFFu, m), 0x00d7d7d7u);
  EXPECT_EQ(color_grey(m), 0x007f7f7fu);
}

TEST_F(ui_test, scrollbar_arrows_pages_and_drag) {
  CREATE_VERTICAL_SCROLLBAR = 1;
  solvane_window* w = add("sb", 100, 100, 18, 146, scrollbar_handler);
  EXPECT_EQ(CREATE_VERTICAL_SCROLLBAR, 0);
  scrollbar_data* sb = sb_of(w);
  set_handler(w, count_action, nullptr, m);
  scrollbar_set_parameters(w, 50, 100, 10, 3, m);
  // Buttons placed by controllers at both ends.
  ASSERT_EQ(w->child_count, 2);
  EXPECT_EQ(sb->sb_button1->y, 0);
  EXPECT_EQ(sb->sb_button1->ysize, 18);
  EXPECT_EQ(sb->sb_button2->y, 128);
  EXPECT_EQ(sb->sb_button2->xsize, 18);

  g_actions = 0;
  click(108, 100 + 140);  // down arrow
  EXPECT_EQ(scrollbar_get_value(w, m), 53);
  click(108, 100 + 5);  // up arrow
  EXPECT_EQ(scrollbar_get_value(w, m), 50);
  EXPECT_EQ(g_actions, 2);

  click(108, 100 + 20);  // track above the handle (at 68): one page up
  EXPECT_EQ(scrollbar_get_value(w, m), 40);
  click(108, 100 + 120);  // below the handle: one page down
  EXPECT_EQ(scrollbar_get_value(w, m), 50);

  // Drag the handle (at 18 + 50) far past the end.
  input(EVT_BUTTON_DOWN, 108, 100 + 70, BUTTON_LEFT);
  EXPECT_EQ(sb->sb_dragging, 1);
  input(EVT_MOUSE_MOVE, 108, 100 + 90, BUTTON_LEFT);
  EXPECT_EQ(scrollbar_get_value(w, m), 70);
  input(EVT_MOUSE_MOVE, 108, 400, BUTTON_LEFT);
  EXPECT_EQ(scrollbar_get_value(w, m), 100);
  input(EVT_BUTTON_UP, 108, 400, BUTTON_LEFT);
  EXPECT_EQ(sb->sb_dragging, 0);

  EXPECT_EQ(scrollbar_get_value(nullptr, m), 0);
  scrollbar_set_value(w, 500, m);
  EXPECT_EQ(scrollbar_get_value(w, m), 100);

  // The drawing: track boxes around a raised handle; the first track box
  // runs from 18 with the height p + 18 (the handle is drawn over its end).
  scrollbar_set_parameters(w, 50, 100, 10, 1, m);
  const std::uint32_t track = color_track(w->color, m);
  rec_device().calls.clear();
  draw_window(w, m);
  std::vector<rec_call> boxes;
  for (const rec_call& c : rec_calls(rec_op::box))
    if (c.color == track) boxes.push_back(c);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].x, 100);
  EXPECT_EQ(boxes[0].y, 100 + 18);
  EXPECT_EQ(boxes[0].xsize, 18);
  EXPECT_EQ(boxes[0].ysize, 50 + 18);
  EXPECT_EQ(boxes[1].y, 100 + 18 + 50 + 10);
  EXPECT_EQ(boxes[1].ysize, 110 - 50 - 10);
  EXPECT_EQ(rec_screen_pixel(108, 100 + 18 + 50 + 11) & 0xFFFFFF, track & 0xFFFFFF);
  EXPECT_NE(rec_screen_pixel(108, 100 + 18 + 50 + 5) & 0xFFFFFF, track & 0xFFFFFF);
}

TEST_F(ui_test, reversed_horizontal_scrollbar) {
  CREATE_REVERSE_SCROLLBAR = 1;
  solvane_window* w = add("sb", 100, 100, 146, 18, scrollbar_handler);
  scrollbar_data* sb = sb_of(w);
  EXPECT_FALSE(sb->sb_vertical);
  scrollbar_set_parameters(w, 50, 100, 10, 1, m);
  EXPECT_EQ(sb->sb_button1->x, 128);  // right arrow at the right end
  EXPECT_EQ(sb->sb_button2->x, 0);
  click(100 + 140, 108);  // right arrow decreases when reversed
  EXPECT_EQ(scrollbar_get_value(w, m), 49);
  // Dragging toward the right decreases the value.
  input(EVT_BUTTON_DOWN, 100 + 18 + 51 + 2, 108, BUTTON_LEFT);
  ASSERT_EQ(sb->sb_dragging, 1);
  input(EVT_MOUSE_MOVE, 100 + 18 + 51 + 12, 108, BUTTON_LEFT);
  EXPECT_EQ(scrollbar_get_value(w, m), 39);
  input(EVT_BUTTON_UP, 0, 0, BUTTON_LEFT);
}

TEST_F(ui_test, button_action_only_on_release_inside) {
  solvane_window* b = add("Go", 10, 10, 60, 20, button_handler);
  set_handler(b, count_action, nullptr, m);
  auto* d = static_cast<button_data*>(b->data);
  g_actions = 0;
  input(EVT_BUTTON_DOWN, 20, 20, BUTTON_LEFT);
  EXPECT_EQ(d->btn_pressed, 1);
  EXPECT_EQ(rec_screen_pixel(12, 12) & 0xFFFFFF, color_darker(b->color, m) & 0xFFFFFF);
  input(EVT_BUTTON_UP, 200, 200, BUTTON_LEFT);
  EXPECT_EQ(d->btn_pressed, 0);
  EXPECT_EQ(g_actions, 0);
  click(20, 20);
  EXPECT_EQ(g_actions, 1);
  input(EVT_BUTTON_DOWN, 20, 20, BUTTON_RIGHT);
  EXPECT_EQ(d->btn_pressed, 0);
}

TEST_F(ui_test, arrow_button_draws_its_symbol) {
  solvane_window* b = add("\x1e", 10, 10, 18, 18, button_handler);
  (void)b;
  // Up arrow: rows of 7, 5, 3, 1 black pixels upward from (cx - 3, cy + 1).
  const std::int32_t cx = 10 + 9, cy = 10 + 9;
  EXPECT_EQ(rec_screen_pixel(cx - 3, cy + 1) & 0xFFFFFF, 0u);
  EXPECT_EQ(rec_screen_pixel(cx + 3, cy + 1) & 0xFFFFFF, 0u);
  EXPECT_NE(rec_screen_pixel(cx - 3, cy) & 0xFFFFFF, 0u);
  EXPECT_EQ(rec_screen_pixel(cx, cy - 2) & 0xFFFFFF, 0u);
  EXPECT_NE(rec_screen_pixel(cx, cy - 3) & 0xFFFFFF, 0u);
}

TEST_F(ui_test, text_field_editing) {
  solvane_window* t = add("text", 10, 10, 200, 16, text_handler);
  auto* d = static_cast<text_data*>(t->data);
  EXPECT_EQ(mem_get_size(d->text_buf), 32u);
  EXPECT_STREQ(mem_get_name(d->text_buf), "text_handler");
  key('x');  // inactive: ignored
  EXPECT_STREQ(text_get_text(t, m), "");
  click(12, 15);
  EXPECT_EQ(d->text_active, 1);

  struct step {
    std::int32_t key;
    const char* text;
    std::int32_t cursor;
  };
  const step steps[] = {
      {'a', "a", 1},
      {'b', "ab", 2},
      {KEY_BACKSPACE, "a", 1},
      {'2' | KEY_SHIFT, "a@", 2},
      {'a' | KEY_SHIFT, "a@A", 3},
      {'/' | KEY_SHIFT, "a@A?", 4},
      {'x' | KEY_SHIFT | KEY_CTRL, "a@A?X", 5},
      {0 | KEY_SHIFT, "a@A?X", 5},  // the Shift key alone adds nothing
      {KEY_F1, "a@A?X", 5},
      {KEY_LEFT, "a@A?X", 4},
      {KEY_HOME, "a@A?X", 0},
      {KEY_LEFT, "a@A?X", 0},
      {KEY_DELETE, "@A?X", 0},
      {'z', "z@A?X", 1},
      {KEY_END, "z@A?X", 5},
      {KEY_RIGHT, "z@A?X", 5},
      {KEY_DELETE, "z@A?X", 5},
  };
  for (const step& s : steps) {
    key(s.key);
    EXPECT_STREQ(text_get_text(t, m), s.text) << s.key;
    EXPECT_EQ(d->text_cursor, s.cursor) << s.key;
  }
  // The 32nd character grows the buffer by 16.
  text_set_text(t, std::string(31, 'q').c_str(), m);
  EXPECT_EQ(d->text_cursor, 5);
  key(KEY_END);
  key('r');
  EXPECT_EQ(mem_get_size(d->text_buf), 48u);
  EXPECT_EQ(std::string(text_get_text(t, m)), std::string(31, 'q') + "r");
  // A longer text grows it to its length + 1; the cursor stays inside.
  text_set_text(t, std::string(100, 'w').c_str(), m);
  EXPECT_EQ(mem_get_size(d->text_buf), 101u);
  // Setting the text leaves the cursor where it was; the next key limits it
  // to the text.
  text_set_text(t, "ab", m);
  EXPECT_EQ(d->text_cursor, 32);
  key('c');
  EXPECT_STREQ(text_get_text(t, m), "abc");
  EXPECT_EQ(d->text_cursor, 3);
  key(KEY_BACKSPACE);
  // Clicking places the cursor: x 1 + 8 is the second character, the 300
  // pixels after the text the terminating zero; left of x 1 and beyond those
  // there is no character and the cursor stays.
  click(10 + 1 + 8 + 3, 15);
  EXPECT_EQ(d->text_cursor, 1);
  click(10 + 190, 15);
  EXPECT_EQ(d->text_cursor, 2);
  click(10 + 4, 15);
  EXPECT_EQ(d->text_cursor, 0);
  key(KEY_END);
  input(EVT_MOUSE_MOVE, 10, 15, BUTTON_LEFT);  // x 0: the field's frame
  EXPECT_EQ(d->text_cursor, 2);
  key(KEY_HOME);
  input(EVT_MOUSE_MOVE, 10 + 1 + 16 + 300, 15, BUTTON_LEFT);
  EXPECT_EQ(d->text_cursor, 0);
  input(EVT_MOUSE_MOVE, 10 + 1 + 16 + 299, 15, BUTTON_LEFT);
  EXPECT_EQ(d->text_cursor, 2);
  input(EVT_MOUSE_MOVE, 10 + 1, 15, BUTTON_LEFT);
  EXPECT_EQ(d->text_cursor, 0);
  input(EVT_BUTTON_UP, 10 + 1, 15, BUTTON_LEFT);

  set_handler(t, count_action, nullptr, m);
  g_actions = 0;
  key(KEY_ENTER);
  EXPECT_EQ(g_actions, 1);
  EXPECT_EQ(d->text_active, 0);
  key('y');
  EXPECT_STREQ(text_get_text(t, m), "ab");
  EXPECT_EQ(text_get_text(nullptr, m), nullptr);
}

// Keys without a character of the code page change nothing in the text,
// with any modifier; every character of the code page is stored as it is.
TEST_F(ui_test, text_field_stores_only_characters) {
  solvane_window* t = add("text", 10, 10, 200, 16, text_handler);
  auto* d = static_cast<text_data*>(t->data);
  click(12, 15);
  ASSERT_EQ(d->text_active, 1);
  text_set_text(t, "ab", m);
  key(KEY_END);
  std::vector<std::int32_t> no_character = {KEY_TAB,      KEY_UP,     KEY_DOWN, KEY_PAGEUP,
                                            KEY_PAGEDOWN, KEY_INSERT, KEY_CAPS};
  for (std::int32_t f = KEY_F1; f <= KEY_F8; ++f) no_character.push_back(f);
  for (std::int32_t c = 1; c < 32; ++c)
    if (c != KEY_ENTER && c != KEY_ESCAPE) no_character.push_back(c);
  const std::int32_t modifiers[] = {0, KEY_SHIFT, KEY_CTRL, KEY_ALT, KEY_SHIFT | KEY_CTRL};
  for (const std::int32_t k : no_character) {
    for (const std::int32_t mod : modifiers) {
      key(k | mod);
      ASSERT_STREQ(text_get_text(t, m), "ab") << "key " << k << " modifiers " << mod;
      ASSERT_EQ(d->text_cursor, 2) << "key " << k << " modifiers " << mod;
    }
  }
  ASSERT_EQ(d->text_active, 1);
  // Space, the last ASCII character, the first and last of the upper half
  // (Windows-1251: Cyrillic from 192 on).
  std::string want = "ab";
  for (const std::int32_t c : {32, 126, 128, 0xC0, 0xFF}) {
    key(c);
    want.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(std::string(text_get_text(t, m)), want);
  EXPECT_EQ(d->text_cursor, 7);
}

// A selection far outside the items (a damaged property file can store
// any 32-bit value) moves to the nearest item instead of wrapping around.
TEST_F(ui_test, list_key_moves_from_extreme_selections) {
  solvane_window* l = add("list", 20, 20, 150, 82, list_handler);
  list_data* ld = list_get_data(l, m);
  for (const char* s : {"one", "two", "three"}) list_add_item(s, 0, ld);
  click(30, 25);
  ASSERT_EQ(ld->selected_num, 0);
  struct row {
    std::int32_t from, key, to;
  };
  const row rows[] = {
      {INT32_MAX, KEY_DOWN, 2}, {INT32_MAX - 3, KEY_PAGEDOWN, 2}, {INT32_MAX, KEY_UP, 2},
      {INT32_MIN, KEY_UP, 0},   {INT32_MIN + 2, KEY_PAGEUP, 0},   {INT32_MIN, KEY_DOWN, 0},
  };
  for (const row& r : rows) {
    ld->selected_num = r.from;
    key(r.key);
    EXPECT_EQ(ld->selected_num, r.to) << r.from << " key " << r.key;
    EXPECT_GE(ld->start_item, 0);
  }
}

TEST_F(ui_test, list_selection_wheel_and_keys) {
  // 10 lines of 8 pixels between the borders.
  solvane_window* l = add("list", 20, 20, 150, 82, list_handler);
  auto* d = static_cast<list_control_data*>(l->data);
  list_data* ld = list_get_data(l, m);
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(list_get_data(nullptr, m), nullptr);
  EXPECT_EQ(d->lst_prev_selected, -999);
  for (const char* s : {"one", "two", "three"}) list_add_item(s, 0, ld);
  draw_window(l, m);
  auto* sb = static_cast<scrollbar_data*>(d->lst_scrollbar->data);
  EXPECT_EQ(sb->sb_max, -7);
  EXPECT_EQ(sb->sb_page, 10);
  EXPECT_EQ(d->lst_scrollbar->x, 150 - 19);
  EXPECT_EQ(d->lst_scrollbar->xsize, 18);

  set_handler(l, count_action, nullptr, m);
  g_actions = 0;
  key(KEY_UP);  // keys go to the focus; nothing focused yet
  EXPECT_EQ(g_actions, 0);
  click(30, 20 + 70);  // below the last item
  EXPECT_EQ(ld->selected_num, 2);
  EXPECT_EQ(d->lst_last_action, 3);
  EXPECT_EQ(g_actions, 1);
  // The scrollbar's own report never moves the list above its first item.
  EXPECT_EQ(ld->start_item, 0);
  // A drag above the first item leaves no selection; its release calls
  // nothing.
  input(EVT_BUTTON_DOWN, 30, 25, BUTTON_LEFT);
  EXPECT_EQ(ld->selected_num, 0);
  input(EVT_MOUSE_MOVE, 30, 5, BUTTON_LEFT);  // (5 - 20 - 2) / 8 = -2
  EXPECT_EQ(ld->selected_num, -2);
  EXPECT_EQ(d->lst_prev_selected, -2);
  input(EVT_BUTTON_UP, 30, 5, BUTTON_LEFT);
  EXPECT_EQ(d->lst_last_action, 3);
  EXPECT_EQ(g_actions, 1);

  ld->selected_num = -1;
  key(KEY_UP);
  EXPECT_EQ(ld->selected_num, 0);
  EXPECT_EQ(d->lst_last_action, 1);
  key(KEY_PAGEDOWN);
  EXPECT_EQ(ld->selected_num, 2);
  key(' ');
  EXPECT_EQ(d->lst_last_action, 2);
  key(KEY_ESCAPE);
  EXPECT_EQ(d->lst_last_action, 4);
  key('q');
  EXPECT_EQ(d->lst_last_action, 0);
  EXPECT_EQ(g_actions, 6);

  // A long list: keys scroll the selection into view, the wheel moves by 2,
  // a drag far above the view scrolls it back to the top.
  for (int i = 0; i < 27; ++i) list_add_item("item", i % 2, ld);
  draw_window(l, m);
  // Row 4 (attribute 1) is drawn in grey, the selected row 2 in white on
  // the list colour's darker shade, the rest of a row in its background.
  auto row_has = [&](int row, std::uint32_t c) {
    for (int x = 21; x < 60; ++x)
      for (int y = 22 + 8 * row; y < 30 + 8 * row; ++y)
        if ((rec_screen_pixel(x, y) & 0xFFFFFF) == c) return true;
    return false;
  };
  EXPECT_TRUE(row_has(4, 0x7f7f7f));
  EXPECT_FALSE(row_has(3, 0x7f7f7f));
  EXPECT_TRUE(row_has(2, 0xffffff));
  EXPECT_EQ(rec_screen_pixel(120, 22 + 16 + 3) & 0xFFFFFF, color_darker(l->color, m) & 0xFFFFFF);
  key(KEY_PAGEDOWN);
  key(KEY_PAGEDOWN);
  EXPECT_EQ(ld->selected_num, 22);
  EXPECT_EQ(ld->start_item, 13);
  input(EVT_BUTTON_DOWN, 30, 30, BUTTON_SCROLLDOWN);
  EXPECT_EQ(ld->start_item, 15);
  for (int i = 0; i < 5; ++i) input(EVT_BUTTON_DOWN, 30, 30, BUTTON_SCROLLDOWN);
  EXPECT_EQ(ld->start_item, 20);
  input(EVT_BUTTON_DOWN, 30, 30, BUTTON_SCROLLUP);
  EXPECT_EQ(ld->start_item, 18);
  // The scrollbar's down arrow moves the list through its action.
  click(20 + 150 - 10, 20 + 82 - 5);
  EXPECT_EQ(ld->start_item, 19);
  input(EVT_BUTTON_DOWN, 30, 25, BUTTON_LEFT);  // first visible line
  EXPECT_EQ(ld->selected_num, 19);
  input(EVT_MOUSE_MOVE, 30, 20 + 2 - 8 * 25, BUTTON_LEFT);  // line 19 - 25
  EXPECT_EQ(ld->selected_num, -6);
  EXPECT_EQ(ld->start_item, 0);
  input(EVT_BUTTON_UP, 30, 0, BUTTON_LEFT);
}

TEST_F(ui_test, label_and_desktop) {
  solvane_window* lbl = add("Hi", 10, 10, 40, 12, label_handler);
  (void)lbl;
  // Text in black on the desktop's colour, vertically centred (y 12).
  bool black = false;
  for (int x = 10; x < 26; ++x)
    for (int y = 12; y < 20; ++y) black |= (rec_screen_pixel(x, y) & 0xFFFFFF) == 0;
  EXPECT_TRUE(black);
  EXPECT_EQ(rec_screen_pixel(45, 11) & 0xFFFFFF, m->colors[6] & 0xFFFFFF);
  m->screen_xsize = 800;
  m->screen_ysize = 600;
  send_event(m->root, EVT_RESIZE, 0, 0, 0, 0, 0, 0, m);
  pump();
  EXPECT_EQ(desk->xsize, 800);
  EXPECT_EQ(desk->ysize, 600);
}
