// Clipped window drawing through the device.
#include <cstdint>
#include <string>

#include "tests/engine/wm/wm_fixture.h"

namespace {

class Draw : public WmTest {
 protected:
  // W at (0, 0) 100x20 whose middle (x 40..59) is covered by a child.
  void SetUp() override {
    WmTest::SetUp();
    root = make_root();
    w = new_window("W", 0, 0, 100, 20, 0xFF0000FFu, root, nullptr, &wm);
    cover = new_window("cover", 40, 0, 20, 20, 0, w, nullptr, &wm);
    show_window(root, &wm);
    recalc_regions(&wm);
    rec_device().calls.clear();
  }
  solvane_window *root = nullptr, *w = nullptr, *cover = nullptr;
};

TEST_F(Draw, BoxSplitsAroundChildAndOnePixelPieceIsAPixel) {
  ASSERT_EQ(rects(w->visible_region),
            (std::vector<std::vector<int>>{{0, 0, 40, 20}, {60, 0, 100, 20}}));
  win_draw_box(w, 0, 5, 100, 10, 0xFF112233u, &wm);
  auto boxes = rec_calls(rec_op::box);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(std::vector<int>({boxes[0].x, boxes[0].y, boxes[0].xsize, boxes[0].ysize}),
            std::vector<int>({0, 5, 40, 10}));
  EXPECT_EQ(std::vector<int>({boxes[1].x, boxes[1].y, boxes[1].xsize, boxes[1].ysize}),
            std::vector<int>({60, 5, 40, 10}));
  for (int x = 40; x < 60; x++) EXPECT_EQ(rec_screen_pixel(x, 10), 0u);

  rec_device().calls.clear();
  win_draw_box(w, 39, 5, 2, 1, 0xFF445566u, &wm);
  EXPECT_TRUE(rec_calls(rec_op::box).empty());
  auto px = rec_calls(rec_op::pixel);
  ASSERT_EQ(px.size(), 1u);
  EXPECT_EQ(px[0].x, 39);
  EXPECT_EQ(px[0].y, 5);

  // Nothing for boxes outside the region, empty sizes, hidden windows.
  rec_device().calls.clear();
  win_draw_box(w, 45, 0, 10, 10, 1, &wm);
  win_draw_box(w, 0, 0, 0, 10, 1, &wm);
  win_draw_box(w, -10, 0, 5, 5, 1, &wm);
  hide_window(w, &wm);
  win_draw_box(w, 0, 0, 10, 10, 1, &wm);
  win_draw_box(nullptr, 0, 0, 10, 10, 1, &wm);
  EXPECT_TRUE(rec_device().calls.empty());
}

TEST_F(Draw, BitmapPiecesCarrySourceOffsets) {
  std::vector<std::uint32_t> pic(100 * 20);
  for (int i = 0; i < 100 * 20; i++) pic[i] = static_cast<std::uint32_t>(i);
  win_draw_bitmap(w, -5, -3, 100, 20, pic.data(), &wm);
  auto bm = rec_calls(rec_op::bitmap);
  ASSERT_EQ(bm.size(), 2u);
  EXPECT_EQ(
      std::vector<int>({bm[0].x, bm[0].y, bm[0].xsize, bm[0].ysize, bm[0].src_x, bm[0].src_y}),
      std::vector<int>({0, 0, 40, 17, 5, 3}));
  EXPECT_EQ(
      std::vector<int>({bm[1].x, bm[1].y, bm[1].xsize, bm[1].ysize, bm[1].src_x, bm[1].src_y}),
      std::vector<int>({60, 0, 35, 17, 65, 3}));
  for (const auto& c : bm) {
    EXPECT_TRUE(c.in_bounds);
    EXPECT_EQ(c.pic_xsize, 100);
  }
  EXPECT_EQ(rec_screen_pixel(60, 0), pic[3 * 100 + 65]);
}

TEST_F(Draw, FrameGeometryAndShades) {
  win_draw_frame(root, 0, 30, 10, 5, 0xFF00FF00u, &wm);
  auto lines = rec_calls(rec_op::line);
  ASSERT_EQ(lines.size(), 4u);  // only one rectangle of the root's region holds them
  std::vector<std::vector<int>> got;
  for (const auto& l : lines) got.push_back({l.x, l.y, l.x2, l.y2});
  EXPECT_EQ(got, (std::vector<std::vector<int>>{
                     {0, 30, 10, 30}, {9, 30, 9, 34}, {9, 34, 0, 34}, {0, 34, 0, 30}}));

  rec_device().calls.clear();
  win_draw_frame3d(root, 0, 30, 10, 5, 0xFF808080u, 1, &wm);
  lines = rec_calls(rec_op::line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].color, 0x009F9F9Fu);  // top: 159
  EXPECT_EQ(lines[1].color, 0x009F9F9Fu);  // right
  EXPECT_EQ(lines[2].color, 0x00606060u);  // left: 96
  EXPECT_EQ(lines[3].color, 0x00606060u);  // bottom
  EXPECT_EQ(std::vector<int>({lines[3].x, lines[3].y, lines[3].x2, lines[3].y2}),
            std::vector<int>({0, 34, 10, 34}));
  rec_device().calls.clear();
  win_draw_frame3d(root, 0, 30, 10, 5, 0xFF808080u, 0, &wm);
  lines = rec_calls(rec_op::line);
  EXPECT_EQ(lines[0].color, 0x00606060u);
  EXPECT_EQ(lines[2].color, 0x009F9F9Fu);

  // Far edges past the 32-bit range wrap instead of overflowing (UBSan).
  win_draw_frame(root, INT32_MAX - 1, INT32_MAX - 1, 4, 4, 1, &wm);
  win_draw_frame3d(root, INT32_MAX - 1, INT32_MAX - 1, 4, 4, 1, 1, &wm);
}

TEST_F(Draw, LineClipping) {
  struct row {
    int x1, y1, x2, y2;
    std::vector<int> want;  // empty: nothing drawn
  } rows[] = {
      {-10, 5, 20, 5, {0, 5, 15, 5}},
      {-10, 5, -1, 6, {}},
      {0, 0, 20, 10, {0, 0, 15, 7}},
      {5, -5, 5, 30, {5, 0, 5, 9}},
      {3, 3, 3, 3, {3, 3, 3, 3}},
      {20, 20, 30, 30, {}},
      // Ends at the limits of the 32-bit range.
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {0, 0, 9, 9}},
      {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, {9, 9, 0, 0}},
  };
  for (const row& t : rows) {
    rec_device().calls.clear();
    draw_line2(t.x1, t.y1, t.x2, t.y2, 0, 0, 16, 10, 7, &wm);
    auto lines = rec_calls(rec_op::line);
    if (t.want.empty()) {
      EXPECT_TRUE(lines.empty()) << t.x1 << "," << t.y1;
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(std::vector<int>({lines[0].x, lines[0].y, lines[0].x2, lines[0].y2}), t.want);
    }
  }
  // A window line crossing the covered middle is split into two pieces.
  rec_device().calls.clear();
  win_draw_line(w, 0, 2, 99, 2, 7, &wm);
  auto lines = rec_calls(rec_op::line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::vector<int>({lines[0].x, lines[0].x2, lines[1].x, lines[1].x2}),
            std::vector<int>({0, 39, 60, 99}));
}

// A diagonal across the whole 32-bit range in a child window away from the
// origin: its ends keep their place when moved to the screen, and clipping
// them overflows nothing (UBSan), so the window shows the line x - y = 50.
TEST_F(Draw, ExtremeDiagonalInAnOffsetChildIsDrawn) {
  solvane_window* child = new_window("child", 100, 50, 200, 100, 0xFF0000FFu, root, nullptr, &wm);
  show_window(child, &wm);
  recalc_regions(&wm);
  ASSERT_EQ(rects(child->visible_region), (std::vector<std::vector<int>>{{100, 50, 300, 150}}));
  rec_device().calls.clear();
  win_draw_line(child, INT32_MIN, INT32_MIN, INT32_MAX - 1, INT32_MAX - 1, 7, &wm);
  auto lines = rec_calls(rec_op::line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::vector<int>({lines[0].x, lines[0].y, lines[0].x2, lines[0].y2}),
            std::vector<int>({100, 50, 199, 149}));
}

TEST_F(Draw, StringsAndCharactersWithBuiltInFont) {
  EXPECT_EQ(string_size("ab", &wm), 16);
  EXPECT_EQ(string_size("", &wm), 0);
  EXPECT_EQ(char_y_size(&wm), 8);
  win_draw_string(root, "ab", 2, 3 + 30, 0xFFFFFFFFu, 0xFF000000u, &wm);
  auto bm = rec_calls(rec_op::bitmap);
  ASSERT_EQ(bm.size(), 2u);
  EXPECT_EQ(bm[0].x, 2);
  EXPECT_EQ(bm[1].x, 10);
  EXPECT_EQ(bm[0].xsize, 8);
  EXPECT_EQ(bm[0].ysize, 8);
  // The cell is the glyph in fg on bg, whole.
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++)
      EXPECT_EQ(bm[0].pixels[r * 8 + c],
                (font8x8['a' * 8 + r] & (0x80 >> c)) ? 0xFFFFFFFFu : 0xFF000000u);

  // Tab and other codes below 16 advance without drawing; line feed returns.
  rec_device().calls.clear();
  win_draw_string(root, "\tx\ny\x01z", 100, 100, 1, 0, &wm);
  bm = rec_calls(rec_op::bitmap);
  ASSERT_EQ(bm.size(), 3u);
  EXPECT_EQ(std::vector<int>({bm[0].x, bm[0].y, bm[1].x, bm[1].y, bm[2].x, bm[2].y}),
            std::vector<int>({108, 100, 100, 108, 116, 108}));
}

std::int32_t refuse_draw(solvane_event*, window_manager*) {
  return 0;
}
std::int32_t own_draw(solvane_event* e, window_manager* wm) {
  if (e->type == EVT_DRAW) win_draw_box(e->window, 0, 0, 1, 1, 0xFF00AA00u, wm);
  return e->type == EVT_DRAW;
}

TEST_F(Draw, DrawWindowFillsThenChildren) {
  solvane_window* a = new_window("a", 200, 100, 50, 50, 0xFFAA0000u, root, refuse_draw, &wm);
  solvane_window* b = new_window("b", 5, 5, 10, 10, 0xFF00BB00u, a, own_draw, &wm);
  show_window(a, &wm);
  recalc_regions(&wm);
  rec_device().calls.clear();
  draw_window(a, &wm);
  auto& calls = rec_device().calls;
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().color, 0xFFAA0000u);  // a filled with its colour
  EXPECT_EQ(calls.back().op, rec_op::pixel);    // b drew itself, after a
  EXPECT_EQ(calls.back().x, 205);
  EXPECT_EQ(rec_screen_pixel(200, 100), 0xFFAA0000u);
  EXPECT_EQ(rec_screen_pixel(206, 106), 0u);  // b's own drawing covers only one pixel

  // A hidden window and its subtree draw nothing.
  hide_window(a, &wm);
  rec_device().calls.clear();
  draw_window(a, &wm);
  EXPECT_TRUE(rec_device().calls.empty());
  (void)b;
}

}  // namespace
