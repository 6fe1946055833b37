// The viewer's start, its input rules and scene changes, driven through the
// four callbacks on the recording device with a small issue in data/.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/images/image.h"
#include "app/viewer/font.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#include "app/viewer/viewer.h"
#include "engine/main_loop.h"
#include "engine/memory.h"
#include "engine/time.h"
#include "engine/wm/wm.h"
#include "tests/app/viewer/viewer_support.h"
#include "tests/support/recording_device.h"

namespace {

constexpr std::int32_t CELL_W = 12;
constexpr std::int32_t CELL_H = 30;
// Menu: heading, entries 0 and 1, an empty line, a heading, entries 2 to 9.
const char* const MENU =
    "#Kalmaris\r\nFirst\r\nSecond\r\n\r\n#"
    "More\r\nThird\r\nP3\r\nP4\r\nP5\r\nP6\r\nP7\r\nP8\r\nP9\r\n";
constexpr std::int32_t MENU_PITCH = CELL_H - 3;

std::string long_text(std::int32_t n) {
  std::string t;
  for (std::int32_t k = 0; k < n; k++)
    t += "\xd1\xf2\xf0\xee\xea\xe0 " + std::to_string(k) + "\r\n";
  return t;
}

// Writes the issue, starts the window manager and calls user_init.
void start_viewer(bool with_font = true) {
  if (with_font) {
    ASSERT_TRUE(write_jpeg("data/font_288.jpg", 32 * CELL_W, 8 * CELL_H,
                           test_font_pixels(CELL_W, CELL_H), true));
  }
  write_file("data/txt_.txt", MENU);
  for (std::int32_t p = 0; p < 10; p++)
    write_file("data/0" + std::to_string(p) + ".txt", long_text(80));
  option_values[0] = 640;
  option_values[1] = 480;
  win_init("Kalmaris #4 (2007)", 640, 480, 0, &test_wm);
  user_init(&test_wm);
}

solvane_event event(std::int32_t type, std::int32_t y = 0, std::int32_t button = 0,
                    std::int32_t key = 0) {
  solvane_event e{};
  e.type = type;
  e.x = 320;
  e.y = y;
  e.button = button;
  e.key = key;
  e.pressure = 1023;
  return e;
}

std::int32_t send(solvane_event e) {
  return user_event_handler(&e, &test_wm);
}
std::int32_t menu_line_row(std::int32_t line) {
  return static_cast<std::int32_t>(88.0f - yoffset) + line * MENU_PITCH + MENU_PITCH / 2;
}
void click(std::int32_t y, std::int32_t button = BUTTON_LEFT) {
  send(event(EVT_BUTTON_DOWN, y, button));
  send(event(EVT_BUTTON_UP, y, button));
}

TEST(ViewerStart, BuildsTheScreenAndOpensTheMenu) {
  start_viewer();
  ASSERT_EQ(viewer_ready, 1);
  ASSERT_NE(test_wm.root, nullptr);
  EXPECT_STREQ(test_wm.root->name, "desktop");
  EXPECT_EQ(test_wm.root->color, 0xFFFF0000u);
  EXPECT_EQ(test_wm.dd_window, test_wm.root);
  EXPECT_EQ(test_wm.dd_xsize, 640);
  EXPECT_EQ(current_scene, SCENE_MENU);
  EXPECT_EQ(charx, CELL_W);
  EXPECT_EQ(chary, CELL_H);
  EXPECT_EQ(lines, 14);
  EXPECT_EQ(test_wm.exit_request, 0);
  // The first frame was presented: the fractal is on the simulated screen.
  EXPECT_FALSE(rec_calls(rec_op::bitmap).empty());
  EXPECT_EQ(rec_screen_pixel(5, 5) & 0xFFFFFF, test_wm.dd_pixels[5 * 640 + 5] & 0xFFFFFF);
  EXPECT_NE(rec_screen_pixel(5, 5), 0u);
  // Every queued event is reported handled.
  EXPECT_EQ(send(event(EVT_MOUSE_MOVE, 10, 0)), 1);
}

TEST(ViewerStart, MissingFontEndsTheProgram) {
  testing::internal::CaptureStderr();
  start_viewer(false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("data/font_288.jpg"), std::string::npos);
  EXPECT_NE(read_file("log.txt").find("data/font_288.jpg"), std::string::npos);
  EXPECT_EQ(test_wm.exit_request, 1);
  EXPECT_EQ(viewer_ready, 0);
  // Nothing is drawn or loaded afterwards, whatever arrives.
  EXPECT_EQ(send(event(EVT_KEY_DOWN, 0, 0, KEY_ESCAPE)), 1);
  user_screen_redraw(&test_wm);
  EXPECT_EQ(current_scene, 0);
  EXPECT_EQ(temp_text, nullptr);
}

// A font picture too small for its grid decodes, but its cells hold no
// pixel: the program ends as it does without a font, and says why.
TEST(ViewerStart, FontTooSmallForTheGridEndsTheProgram) {
  ASSERT_TRUE(
      write_jpeg("data/font_288.jpg", 31, 16, std::vector<std::uint8_t>(31 * 16, 255), true));
  g_exit_status = 0;
  testing::internal::CaptureStderr();
  start_viewer(false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "viewer: cannot load the font picture data/font_288.jpg\n");
  const std::string log = read_file("log.txt");
  EXPECT_NE(log.find("load_font(): cannot use the font picture data/font_288.jpg"),
            std::string::npos);
  EXPECT_NE(log.find("user_init(): cannot load the font picture data/font_288.jpg"),
            std::string::npos);
  EXPECT_EQ(test_wm.exit_request, 1);
  EXPECT_EQ(viewer_ready, 0);
  EXPECT_EQ(font, nullptr);
  user_close(&test_wm);
  EXPECT_EQ(g_exit_status, 1);
  g_exit_status = 0;
}

TEST(ViewerInput, KeysGiveSpeeds) {
  start_viewer();
  load_scene(1, &test_wm);
  struct key_case {
    std::int32_t key;
    float speed;
  };
  for (const key_case& k :
       {key_case{KEY_DOWN, 80}, key_case{KEY_UP, -80}, key_case{KEY_PAGEDOWN, 200},
        key_case{KEY_PAGEUP, -200}, key_case{KEY_DOWN | KEY_CTRL | KEY_ALT, 80},
        key_case{KEY_UP | KEY_SHIFT, -80}, key_case{'a', -80}}) {
    SCOPED_TRACE(k.key);
    send(event(EVT_KEY_DOWN, 0, 0, k.key));
    EXPECT_EQ(const_speed, k.speed);
  }
  // A held key keeps the speed on every redraw pass; releasing any key lets
  // the text glide: 80 px/s comes to rest within 4/3 s.
  send(event(EVT_KEY_DOWN, 0, 0, KEY_DOWN));
  for (std::int32_t pass = 0; pass < 3; pass++) {
    prev_time = static_cast<std::int32_t>(time_ticks()) - 100;
    user_screen_redraw(&test_wm);
    // Set to 80 before the frame, then one frame of decay (about 0.1 s).
    EXPECT_NEAR(y_speed, 80.0f - 6.0f, 2.0f);
  }
  send(event(EVT_KEY_UP, 0, 0, 'x'));
  EXPECT_EQ(const_speed, 0.0f);
  user_screen_redraw(&test_wm);
  EXPECT_GT(y_speed, 0.0f);
  screen_draw_text(1366, &test_wm);
  EXPECT_EQ(y_speed, 0.0f);
}

TEST(ViewerInput, RulesHoldForAStateSetUpByHand) {
  // The callbacks act on whatever scene state there is, not only after
  // user_init: a page laid out by hand scrolls and steps like one loaded.
  setup_screen(640, 480);
  install_test_font(CELL_W, CELL_H);
  create_text_buffer();
  const std::string text = long_text(80);
  std::copy(text.begin(), text.end() + 1, reinterpret_cast<char*>(temp_text));
  prepare_text(temp_text, 435, &test_wm);
  current_scene = 3;
  page_size = 100;
  send(event(EVT_KEY_DOWN, 0, 0, KEY_PAGEDOWN));
  EXPECT_EQ(const_speed, 200.0f);
  prev_time = static_cast<std::int32_t>(time_ticks());
  user_screen_redraw(&test_wm);
  EXPECT_GT(y_speed, 190.0f);
  send(event(EVT_KEY_DOWN, 0, 0, KEY_PAGEDOWN | KEY_SHIFT));
  EXPECT_EQ(y_speed, 0.0f);
  send(event(EVT_BUTTON_UP, 0, BUTTON_RIGHT));
  EXPECT_EQ(current_scene, SCENE_MENU);
}

TEST(ViewerInput, PageStepsWheelAndDrag) {
  start_viewer();
  click(menu_line_row(1));  // opens page 0
  ASSERT_EQ(current_scene, 0);
  ASSERT_EQ(page_size, 362);
  y_speed = 50;
  send(event(EVT_KEY_DOWN, 0, 0, KEY_PAGEDOWN | KEY_SHIFT));
  EXPECT_EQ(yoffset, 362.0f);
  EXPECT_EQ(y_speed, 0.0f);
  EXPECT_EQ(const_speed, 0.0f);
  send(event(EVT_BUTTON_DOWN, 200, BUTTON_SCROLLDOWN));
  EXPECT_EQ(yoffset, 724.0f);
  send(event(EVT_BUTTON_DOWN, 200, BUTTON_SCROLLUP));
  send(event(EVT_KEY_DOWN, 0, 0, KEY_PAGEUP | KEY_SHIFT | KEY_CTRL));
  EXPECT_EQ(yoffset, 0.0f);
  // Steps down stop at the end of the text.
  for (std::int32_t i = 0; i < 10; i++) send(event(EVT_BUTTON_DOWN, 200, BUTTON_SCROLLDOWN));
  EXPECT_EQ(yoffset, static_cast<float>(current_layout(&test_wm).max_offset));

  // Dragging with the left button moves the text with the pointer.
  yoffset = 500;
  send(event(EVT_BUTTON_DOWN, 300, BUTTON_LEFT));
  const float start = yoffset;
  send(event(EVT_MOUSE_MOVE, 250, BUTTON_LEFT));
  EXPECT_EQ(yoffset, start + 50);
  send(event(EVT_MOUSE_MOVE, 100, BUTTON_LEFT | BUTTON_MIDDLE));
  EXPECT_EQ(yoffset, start + 50) << "moves with other buttons held do nothing";
  send(event(EVT_BUTTON_UP, 250, BUTTON_LEFT));
  EXPECT_EQ(current_scene, 0);
}

TEST(ViewerInput, MenuSelectionOpensPages) {
  start_viewer();
  // A press on a heading and on nothing opens nothing.
  click(menu_line_row(0));
  EXPECT_EQ(current_scene, SCENE_MENU);
  click(20);
  EXPECT_EQ(current_scene, SCENE_MENU);
  // A right click on the menu does nothing.
  click(menu_line_row(5), BUTTON_RIGHT);
  EXPECT_EQ(current_scene, SCENE_MENU);
  // The third entry is line 5 (after a heading, two entries, an empty line
  // and a heading).
  click(menu_line_row(5));
  EXPECT_EQ(current_scene, 2);
  EXPECT_EQ(font_select_y, -1);
  EXPECT_EQ(yoffset, 0.0f);
  EXPECT_EQ(y_dec, 1);
  EXPECT_EQ(draw_page_num, 1);
  send(event(EVT_BUTTON_UP, 0, BUTTON_RIGHT));
  EXPECT_EQ(current_scene, SCENE_MENU);

  // Press, drag, release: the line highlighted in the last frame drawn wins.
  send(event(EVT_BUTTON_DOWN, menu_line_row(1), BUTTON_LEFT));
  send(event(EVT_MOUSE_MOVE, menu_line_row(6), BUTTON_LEFT));
  send(event(EVT_BUTTON_UP, menu_line_row(6), BUTTON_LEFT));
  EXPECT_EQ(current_scene, 0);
  send(event(EVT_KEY_DOWN, 0, 0, KEY_ESCAPE));
  send(event(EVT_BUTTON_DOWN, menu_line_row(1), BUTTON_LEFT));
  send(event(EVT_MOUSE_MOVE, menu_line_row(6), BUTTON_LEFT));
  user_screen_redraw(&test_wm);
  send(event(EVT_BUTTON_UP, menu_line_row(6), BUTTON_LEFT));
  EXPECT_EQ(current_scene, 3);
}

TEST(ViewerInput, EscapeReturnsToTheMenuWhereItWas) {
  start_viewer();
  // A wheel step on the menu moves by the menu's page step, clamped at the
  // end of the menu (its 14 lines of 27 overflow the band of 346 by 32).
  EXPECT_EQ(yoffset, 0.0f);
  send(event(EVT_BUTTON_DOWN, 100, BUTTON_SCROLLDOWN));
  const float menu_offset = yoffset;
  EXPECT_EQ(menu_offset, 32.0f);
  click(menu_line_row(10));  // entry 7
  ASSERT_EQ(current_scene, 7);
  EXPECT_EQ(menu_yoffset, menu_offset);
  yoffset = 300;
  send(event(EVT_KEY_DOWN, 0, 0, KEY_ESCAPE));
  EXPECT_EQ(current_scene, SCENE_MENU);
  EXPECT_EQ(yoffset, menu_offset);
  EXPECT_EQ(test_wm.exit_request, 0);
  send(event(EVT_KEY_DOWN, 0, 0, KEY_ESCAPE));
  EXPECT_EQ(test_wm.exit_request, 1);
}

// "menu_keys 1": Up and Down walk the selectable lines with the mouse's
// highlight, Return opens the highlighted page, Home and End jump on a page.
// Without the option those keys do what they always did.
void key(std::int32_t k) {
  send(event(EVT_KEY_DOWN, 0, 0, k));
  send(event(EVT_KEY_UP, 0, 0, k));
}

TEST(ViewerInput, MenuKeysAreOffWithoutTheOption) {
  start_viewer();
  option_values[OPTION_MENU_KEYS] = -1;
  key(KEY_DOWN);
  key(KEY_ENTER);
  EXPECT_EQ(current_scene, SCENE_MENU);
  EXPECT_EQ(font_select_y, -1);
  send(event(EVT_KEY_DOWN, 0, 0, KEY_DOWN));
  EXPECT_EQ(const_speed, 80.0f) << "without the option Down scrolls the menu";
}

TEST(ViewerInput, MenuKeysChooseLines) {
  start_viewer();
  option_values[OPTION_MENU_KEYS] = 1;
  // Down three times: entries 0, 1 and 2 (past the empty line and heading);
  // the frame highlights the line a click on entry 2 would.
  for (int i = 0; i < 3; i++) key(KEY_DOWN);
  EXPECT_EQ(const_speed, 0.0f);
  prev_time = static_cast<std::int32_t>(time_ticks());
  user_screen_redraw(&test_wm);
  EXPECT_EQ(selected_line, 2);
  EXPECT_GE(font_select_y, menu_line_row(5) - MENU_PITCH / 2);
  EXPECT_LT(font_select_y, menu_line_row(5) + MENU_PITCH / 2);
  key(KEY_UP);
  key(KEY_DOWN);
  key(KEY_ENTER);
  EXPECT_EQ(current_scene, 2);
  EXPECT_EQ(font_select_y, -1);

  // Home and End on a page: start and end of the text, no glide.
  y_speed = 40;
  key(KEY_END);
  EXPECT_EQ(yoffset, static_cast<float>(current_layout(&test_wm).max_offset));
  EXPECT_EQ(y_speed, 0.0f);
  key(KEY_HOME);
  EXPECT_EQ(yoffset, 0.0f);
  // Up and Down still scroll a page.
  send(event(EVT_KEY_DOWN, 0, 0, KEY_DOWN));
  EXPECT_EQ(const_speed, 80.0f);
  key(KEY_ESCAPE);
  ASSERT_EQ(current_scene, SCENE_MENU);

  // End highlights the last entry and scrolls it into the band; Down stays
  // there; Return opens it.
  key(KEY_END);
  key(KEY_DOWN);
  // Entry 9 is text line 12: its bottom at the band's (12 + 1) * 27 - 346.
  EXPECT_EQ(yoffset, 5.0f);
  prev_time = static_cast<std::int32_t>(time_ticks());
  user_screen_redraw(&test_wm);
  EXPECT_EQ(selected_line, 9);
  // A press of the mouse takes the highlight over; the keys go on from it.
  send(event(EVT_BUTTON_DOWN, menu_line_row(6), BUTTON_LEFT));
  EXPECT_EQ(selected_line, 3);
  key(KEY_DOWN);
  key(KEY_ENTER);
  EXPECT_EQ(current_scene, 4);
  key(KEY_ESCAPE);
  // The keypad's Enter opens the highlighted entry as Return does.
  key(KEY_HOME);
  key(KEY_KP_ENTER);
  EXPECT_EQ(current_scene, 0);
  key(KEY_ESCAPE);
  // Return with nothing highlighted opens nothing; Escape still ends.
  key(KEY_ENTER);
  EXPECT_EQ(current_scene, SCENE_MENU);
  key(KEY_ESCAPE);
  EXPECT_EQ(test_wm.exit_request, 1);
  option_values[OPTION_MENU_KEYS] = -1;
}

// What a program outside the input events (the web page) reads and does:
// the page count, the heading, opening a page in range, going back, a drag
// and a speed.
TEST(ViewerInput, OutsideMovesFollowTheMenusRules) {
  start_viewer();
  write_file("data/05.txt", "\r\n#The #harbour# at night  \r\nText\r\n#Later\r\n");
  EXPECT_EQ(viewer_page_count(), 10);
  char h[64];
  viewer_heading(h, sizeof h);
  EXPECT_STREQ(h, "") << "the menu has no heading";
  viewer_back_to_menu(&test_wm);
  EXPECT_EQ(test_wm.exit_request, 0) << "back on the menu is no Escape";
  for (std::int32_t n : {-1, 10, 31, 100}) {
    EXPECT_EQ(viewer_open_page(n, &test_wm), 0) << n;
    EXPECT_EQ(current_scene, SCENE_MENU);
  }
  yoffset = 20;
  ASSERT_EQ(viewer_open_page(5, &test_wm), 1);
  EXPECT_EQ(current_scene, 5);
  EXPECT_EQ(menu_yoffset, 20.0f);
  viewer_heading(h, sizeof h);
  EXPECT_STREQ(h, "The harbour at night");
  char small[5];
  viewer_heading(small, sizeof small);
  EXPECT_STREQ(small, "The") << "cut to its size, without a trailing space";
  // From a page straight to another: by way of the menu, whose offset stays.
  ASSERT_EQ(viewer_open_page(1, &test_wm), 1);
  EXPECT_EQ(current_scene, 1);
  EXPECT_EQ(menu_yoffset, 20.0f);
  viewer_heading(h, sizeof h);
  EXPECT_STREQ(h, "") << "a page without a heading";
  // A drag as with the left button, then a speed that decays as the keys'.
  viewer_drag(true, 300, &test_wm);
  viewer_drag(false, 100, &test_wm);
  EXPECT_EQ(yoffset, 200.0f);
  viewer_give_speed(120);
  EXPECT_EQ(y_speed, 120.0f);
  screen_draw_text(1024, &test_wm);
  EXPECT_EQ(yoffset, 320.0f);
  EXPECT_EQ(y_speed, 60.0f);
  viewer_back_to_menu(&test_wm);
  EXPECT_EQ(current_scene, SCENE_MENU);
  EXPECT_EQ(yoffset, 20.0f);
}

TEST(ViewerScenes, LoadingRules) {
  start_viewer();
  EXPECT_EQ(xoffset, 10);
  xoffset = 25;
  load_scene(4, &test_wm);
  EXPECT_EQ(white_text, 0xFFE6E6E6u);
  EXPECT_EQ(black_text, 0xFFF0F0F0u);
  EXPECT_EQ(xoffset, 25) << "only the first load sets the margin";
  load_scene(5, &test_wm);
  EXPECT_EQ(white_text, 0xFF000000u);
  EXPECT_EQ(black_text, 0xFF000000u);
  EXPECT_EQ(linesize, 435);

  // Page 17 takes its background from a JPEG; another scene number resets
  // the reading state but keeps the background and the text.
  std::vector<std::uint8_t> rgb(64 * 48 * 3, 0);
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 200;
  ASSERT_TRUE(write_jpeg("data/back17.jpg", 64, 48, rgb, false));
  write_file("data/17.txt", "short\r\ntext");
  load_scene(17, &test_wm);
  ASSERT_NE(back_image, nullptr);
  EXPECT_EQ(back_image->xsize, 64);
  EXPECT_EQ(linesize, 425);
  EXPECT_EQ(lines, 2);
  image* kept = back_image;
  yoffset = 5;
  y_dec = 7;
  load_scene(50, &test_wm);
  EXPECT_EQ(back_image, kept);
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(yoffset, 0.0f);
  EXPECT_EQ(y_dec, 1);
  EXPECT_EQ(current_scene, 50);
  // A page without a text file keeps the previous text, laid out anew.
  load_scene(13, &test_wm);
  EXPECT_EQ(linesize, 377);
  EXPECT_EQ(lines, 2);
  load_scene(13, &test_wm);

  // Each missing file is named once in the log.
  const std::string log = read_file("log.txt");
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (std::size_t p = log.find(s); p != std::string::npos; p = log.find(s, p + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("data/back13.j2k"), 1u);
  EXPECT_EQ(count("data/13.txt"), 1u);
  EXPECT_EQ(count("data/fg_color.jpg"), 1u);
  EXPECT_EQ(count("data/fg_alpha.jpg"), 1u);
  EXPECT_EQ(count("data/back17.jpg"), 0u);
}

TEST(ViewerScenes, OverlayPairAndDesktopHandler) {
  // A black overlay, fully opaque: what is below is mixed to black.
  ASSERT_TRUE(write_jpeg("data/fg_color.jpg", 40, 20, std::vector<std::uint8_t>(800, 0), true));
  ASSERT_TRUE(write_jpeg("data/fg_alpha.jpg", 40, 20, std::vector<std::uint8_t>(800, 255), true));
  start_viewer();
  ASSERT_NE(fg_image_color, nullptr);
  ASSERT_NE(fg_image_alpha, nullptr);
  EXPECT_EQ(test_wm.dd_pixels[10 * 640 + 10], 0u);
  EXPECT_NE(test_wm.dd_pixels[10 * 640 + 50], 0u);
  load_scene(0, &test_wm);
  EXPECT_EQ(mem_get_name(fg_image_color->data), std::string("jpeg data"));

  solvane_event e = event(EVT_DRAW);
  e.window = test_wm.root;
  EXPECT_EQ(desktop2_handler(&e, &test_wm), 1);
  test_wm.screen_xsize = 800;
  test_wm.screen_ysize = 600;
  e.type = EVT_RESIZE;
  EXPECT_EQ(desktop2_handler(&e, &test_wm), 1);
  EXPECT_EQ(test_wm.root->xsize, 800);
  EXPECT_EQ(test_wm.dd_xsize, 800);
  EXPECT_EQ(test_wm.dd_ysize, 600);
  e.type = EVT_KEY_DOWN;
  EXPECT_EQ(desktop2_handler(&e, &test_wm), 0);
}

}  // namespace

// A page at rest is presented once; a change of its state, or an expose,
// presents it again, and a frame presented again at rest is the same frame.
TEST(ViewerFrames, PageAtRestIsNotPresentedAgain) {
  start_viewer();
  click(menu_line_row(1));  // opens page 0
  ASSERT_EQ(current_scene, 0);
  auto presented = [] { return rec_calls(rec_op::bitmap).size(); };
  const std::size_t before = presented();
  for (int i = 0; i < 5; i++) user_screen_redraw(&test_wm);
  EXPECT_EQ(presented(), before + 1);
  EXPECT_EQ(g_at_rest, 1);

  send(event(EVT_BUTTON_DOWN, 200, BUTTON_SCROLLDOWN));  // a page step
  EXPECT_EQ(g_at_rest, 0);
  for (int i = 0; i < 5; i++) user_screen_redraw(&test_wm);
  EXPECT_EQ(presented(), before + 2);
  const std::vector<std::uint32_t> stepped = rec_calls(rec_op::bitmap).back().pixels;

  draw_window(test_wm.root, &test_wm);  // as on an expose
  for (int i = 0; i < 5; i++) user_screen_redraw(&test_wm);
  EXPECT_EQ(presented(), before + 3);
  EXPECT_EQ(rec_calls(rec_op::bitmap).back().pixels, stepped);

  // A held key keeps it moving: every redraw presents.
  send(event(EVT_KEY_DOWN, 0, 0, KEY_DOWN));
  for (int i = 0; i < 3; i++) user_screen_redraw(&test_wm);
  EXPECT_EQ(presented(), before + 6);
}

// The menu's fractal always moves: every redraw presents.
TEST(ViewerFrames, MenuIsAlwaysPresented) {
  start_viewer();
  const std::size_t before = rec_calls(rec_op::bitmap).size();
  for (int i = 0; i < 4; i++) user_screen_redraw(&test_wm);
  EXPECT_EQ(rec_calls(rec_op::bitmap).size(), before + 4);
  EXPECT_EQ(g_at_rest, 0);
}
