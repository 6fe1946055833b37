// Direct-draw framebuffers: primitives, blending, presentation, resizing.
#include <array>
#include <string>

#include "engine/memory.h"
#include "tests/engine/wm/wm_fixture.h"

namespace {

// Gives each test a cleared 16 x 12 framebuffer on a child at the root's origin. The child isn't
// shown here, since the primitives write to framebuffer memory; only the presentation test shows
// it.
class Direct : public WmTest {
 protected:
  void SetUp() override {
    WmTest::SetUp();
    root = make_root();
    recalc_regions(&wm);
    fbw = new_window("fb", 0, 0, 16, 12, 0, root, nullptr, &wm);
    // The framebuffer has to exist before the window is made current, because a window without one
    // is ignored; clear_screen then works on the current framebuffer.
    direct_draw_init(fbw, 16, 12, &wm);
    direct_draw_set_current_window(fbw, &wm);
    clear_screen(&wm);
  }
  // Rows are fixed at 16 pixels, so px(4, 4) reads index 68. Nothing checks the range, and the
  // result is wrong once a test gives fbw another width.
  std::uint32_t px(int x, int y) const { return fbw->fb[y * 16 + x]; }
  // The set pixels as a picture, one string per row.
  std::vector<std::string> picture() const {
    std::vector<std::string> rows;
    for (int y = 0; y < 12; y++) {
      rows.emplace_back();
      for (int x = 0; x < 16; x++) rows.back() += px(x, y) ? '#' : '.';
    }
    return rows;
  }
  int count_set() const {
    int n = 0;
    for (int i = 0; i < 16 * 12; i++) n += fbw->fb[i] != 0;
    return n;
  }
  solvane_window* root = nullptr;
  solvane_window* fbw = nullptr;
};

TEST_F(Direct, InitAndCurrentState) {
  // The function name has 16 characters, so the stored block name loses its final t.
  EXPECT_EQ(std::string(mem_get_name(fbw->fb)),
            std::string("direct_draw_init").substr(0, 15));  // names keep 15 characters
  EXPECT_EQ(wm.dd_pixels, fbw->fb);
  EXPECT_EQ(wm.dd_xsize, 16);
  EXPECT_EQ(wm.dd_ysize, 12);
  EXPECT_EQ(wm.dd_window, fbw);
  solvane_window* none = new_window("none", 0, 0, 1, 1, 0, root, nullptr, &wm);
  direct_draw_set_current_window(none, &wm);  // no framebuffer: ignored
  direct_draw_set_current_window(nullptr, &wm);
  EXPECT_EQ(wm.dd_window, fbw);
}

TEST_F(Direct, BoxClipsAndBlends) {
  // The box runs from -5 up to but not including 5, which leaves 5 x 5 = 25 pixels inside; x = 5
  // is the first column left untouched.
  draw_box(-5, -5, 10, 10, 0xFF123456u, &wm);
  EXPECT_EQ(count_set(), 25);
  EXPECT_EQ(px(4, 4), 0xFF123456u);
  EXPECT_EQ(px(5, 4), 0u);

  clear_screen(&wm);
  draw_box(10, 8, 100, 100, 1, &wm);  // cut at the right and bottom edges
  EXPECT_EQ(count_set(), 6 * 4);
  // The first three boxes only touch an edge: -20 + 20 ends at column 0, and the others start at
  // column 16 or row 12. The last two have a negative or zero size.
  for (auto [x, y, w, h] : std::vector<std::array<int, 4>>{
           {-20, 0, 20, 5}, {16, 0, 5, 5}, {0, 12, 5, 5}, {0, 0, -3, 5}, {3, 3, 0, 0}}) {
    clear_screen(&wm);
    draw_box(x, y, w, h, 1, &wm);
    EXPECT_EQ(count_set(), 0) << x << "," << y;
  }

  // Each channel becomes (old * (256 - opacity) + new * opacity) >> 8 and the top byte becomes 0.
  // At 64 the red channel gives (128 * 192 + 0 * 64) >> 8 = 96, or 0x60. Opacity 0 keeps the old
  // pixel whole, and 300 acts like 255.
  struct row {
    int opacity;
    std::uint32_t old_px, color, want;
  } rows[] = {
      {0, 0xFF000000u, 0xFFFFFFFFu, 0xFF000000u},   {128, 0xFF000000u, 0xFFFFFFFFu, 0x007F7F7Fu},
      {255, 0x00102030u, 0xAB405060u, 0xAB405060u},  // stored unchanged, top byte included
      {300, 0x00102030u, 0xAB405060u, 0xAB405060u}, {64, 0xFF804020u, 0xFF0080FFu, 0x00605057u},
  };
  for (const row& t : rows) {
    fbw->fb[0] = t.old_px;
    wm.dd_opacity = t.opacity;
    draw_box(0, 0, 1, 1, t.color, &wm);
    EXPECT_EQ(fbw->fb[0], t.want) << t.opacity;
  }
  wm.dd_opacity = 255;
}

TEST_F(Direct, LinesAndFrames) {
  // One pixel is set per step along the longer axis, both ends included, hence 11. Row 1 holds x =
  // 2 and 3 because half of x is rounded down.
  draw_line(0, 0, 10, 5, 1, &wm);
  EXPECT_EQ(count_set(), 11);
  EXPECT_NE(px(10, 5), 0u);
  EXPECT_NE(px(0, 0), 0u);
  EXPECT_EQ(picture()[1], "..##............");

  clear_screen(&wm);
  draw_line(3, 4, 3, 4, 1, &wm);
  EXPECT_EQ(count_set(), 1);

  clear_screen(&wm);
  draw_line(-10, 5, 20, 5, 1, &wm);
  EXPECT_EQ(picture()[5], "################");
  EXPECT_EQ(count_set(), 16);

  // Each line lies wholly beyond one side, in the order left, top, right, bottom.
  for (auto [x1, y1, x2, y2] : std::vector<std::array<int, 4>>{
           {-10, 0, -1, 11}, {0, -5, 15, -1}, {16, 0, 30, 11}, {0, 12, 15, 30}}) {
    clear_screen(&wm);
    draw_line(x1, y1, x2, y2, 1, &wm);
    EXPECT_EQ(count_set(), 0);
  }
  // Steep lines crossing the framebuffer stay inside it.
  clear_screen(&wm);
  draw_line(-100, -300, 200, 400, 1, &wm);
  draw_line(7, -1000000, 8, 1000000, 1, &wm);
  EXPECT_GT(count_set(), 0);

  clear_screen(&wm);
  // The far sides are drawn at start plus size, 2 + 3 = 5, so a frame of size 3 covers four pixels
  // each way, unlike draw_box, which stops before that edge.
  draw_frame(2, 2, 3, 3, 1, &wm);
  const std::vector<std::string> frame = picture();
  EXPECT_EQ(frame[1], "................");
  EXPECT_EQ(frame[2], "..####..........");
  EXPECT_EQ(frame[3], "..#..#..........");
  EXPECT_EQ(frame[4], "..#..#..........");
  EXPECT_EQ(frame[5], "..####..........");
  EXPECT_EQ(frame[6], "................");

  // Half opacity: corners are blended twice.
  clear_screen(&wm);
  wm.dd_opacity = 128;
  draw_frame(2, 2, 3, 3, 0xFFFFFFFFu, &wm);
  wm.dd_opacity = 255;
  // A side pixel is blended once over 0: (255 * 128) >> 8 = 127.
  EXPECT_EQ(px(3, 2), 0x007F7F7Fu);
  EXPECT_EQ(px(2, 2), 0x00BFBFBFu);  // (127 * 128 + 255 * 128) >> 8

  // Far edges past the 32-bit range wrap instead of overflowing (UBSan).
  draw_frame(INT32_MAX - 1, INT32_MAX - 1, 4, 4, 1, &wm);
}

TEST_F(Direct, CharactersAndStrings) {
  // The 8-pixel cell fits exactly, since 8 + 8 = 16.
  EXPECT_EQ(draw_char('A', 16 - 8, 0, &wm), 8);
  EXPECT_GT(count_set(), 0);
  clear_screen(&wm);
  // A cell that would stick out by even one pixel is skipped whole instead of being clipped: 9 + 8
  // = 17 columns, or 5 + 8 = 13 rows. The advance of 8 is still returned, so the text position
  // doesn't depend on what was visible.
  EXPECT_EQ(draw_char('A', 16 - 7, 0, &wm), 8);
  EXPECT_EQ(draw_char('A', 0, 12 - 7, &wm), 8);
  EXPECT_EQ(draw_char('A', -1, 0, &wm), 8);
  EXPECT_EQ(draw_char(0, 0, 0, &wm), 8);
  EXPECT_EQ(count_set(), 0);

  // The glyph exactly, with fill and invert.
  wm.dd_fill_bg = 1;
  // With filling on, clear glyph bits are written in this colour instead of being left alone. Bit
  // 0x80 is the leftmost pixel of a glyph row.
  wm.dd_bg = 0xFF00FF00u;
  draw_char('W', 0, 0, &wm);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      EXPECT_EQ(px(x, y), (font8x8['W' * 8 + y] & (0x80 >> x)) ? 0xFFFFFFFFu : 0xFF00FF00u);
  // Inverting swaps the two colours, so the same glyph bit now selects the background colour.
  wm.dd_invert = 1;
  draw_char('W', 0, 0, &wm);
  EXPECT_EQ(px(0, 0), (font8x8['W' * 8] & 0x80) ? 0xFF00FF00u : 0xFFFFFFFFu);
  wm.dd_invert = 0;
  wm.dd_fill_bg = 0;

  // a, b, line feed, c, d at (10, 20) on a bigger framebuffer.
  direct_draw_init(fbw, 64, 64, &wm);
  direct_draw_set_current_window(fbw, &wm);
  clear_screen(&wm);
  draw_string("ab\ncd", 10, 20, &wm);
  // Indexes by the new row length of 64, which px() doesn't know. A pixel set where the glyph has
  // none fails the match as well as a missing one.
  auto cell_matches = [&](char c, int x0, int y0) {
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        if ((fbw->fb[(y0 + y) * 64 + x0 + x] != 0) != ((font8x8[c * 8 + y] & (0x80 >> x)) != 0))
          return false;
    return true;
  };
  EXPECT_TRUE(cell_matches('a', 10, 20));
  EXPECT_TRUE(cell_matches('b', 18, 20));
  // The line feed goes back to the starting x of 10, not to 0, and down one cell: 20 + 8 = 28.
  EXPECT_TRUE(cell_matches('c', 10, 28));
  EXPECT_TRUE(cell_matches('d', 18, 28));
  // Carriage return advances without drawing; nothing for y < 0 or x beyond.
  clear_screen(&wm);
  draw_string("\rx", 0, 0, &wm);
  EXPECT_TRUE(cell_matches('x', 8, 0));
  clear_screen(&wm);
  draw_string("x", 0, -1, &wm);
  draw_string("x", 65, 0, &wm);
  for (int i = 0; i < 64 * 64; i++) ASSERT_EQ(fbw->fb[i], 0u);
}

TEST_F(Direct, ResizeKeepsQuarterHeadroom) {
  direct_draw_init(fbw, 100, 100, &wm);
  direct_draw_set_current_window(fbw, &wm);
  // 11000 pixels don't fit in the 10000 allocated, so a new block is made with a quarter to spare,
  // 11000 / 4 = 2750 pixels of 4 bytes each.
  direct_draw_resize(fbw, 110, 100, &wm);
  EXPECT_EQ(mem_get_size(fbw->fb), (11000u + 2750u) * 4u);
  EXPECT_EQ(wm.dd_pixels, fbw->fb);
  EXPECT_EQ(wm.dd_xsize, 110);
  std::uint32_t* before = fbw->fb;
  // A marker that shows the next resize clears the pixels even though it keeps the block: 105 *
  // 100 = 10500 still fits in 13750.
  fbw->fb[0] = 5;
  direct_draw_resize(fbw, 105, 100, &wm);
  EXPECT_EQ(fbw->fb, before);  // no reallocation
  EXPECT_EQ(fbw->fb[0], 0u);   // cleared
  EXPECT_EQ(wm.dd_xsize, 105);
  EXPECT_EQ(fbw->fb_xsize, 105);

  // Not current: the dd_ fields stay.
  solvane_window* other = new_window("o", 0, 0, 1, 1, 0, root, nullptr, &wm);
  direct_draw_init(other, 4, 4, &wm);
  direct_draw_resize(other, 8, 8, &wm);
  EXPECT_EQ(wm.dd_xsize, 105);
  direct_draw_resize(nullptr, 8, 8, &wm);
}

TEST_F(Direct, FreeingTheCurrentFramebufferForgetsIt) {
  // Both the window's pointer and the manager's copy must be dropped, because the primitives draw
  // through the manager's and would otherwise write to freed memory.
  direct_draw_deinit(fbw, &wm);
  EXPECT_EQ(fbw->fb, nullptr);
  EXPECT_EQ(wm.dd_pixels, nullptr);
  draw_box(0, 0, 4, 4, 1, &wm);  // draws nothing, touches nothing
  draw_line(0, 0, 4, 4, 1, &wm);
  EXPECT_EQ(draw_char('A', 0, 0, &wm), 8);
  draw_screen(&wm);
  clear_screen(&wm);

  direct_draw_init(fbw, 8, 8, &wm);
  direct_draw_set_current_window(fbw, &wm);
  // Removing the window has to forget its framebuffer just as an explicit deinit does.
  remove_window(fbw, &wm);
  EXPECT_EQ(wm.dd_pixels, nullptr);
  fbw = nullptr;
}

TEST_F(Direct, PresentThroughVisibleRegion) {
  // A 640x480 root framebuffer under a child: presented around the child.
  direct_draw_init(root, 640, 480, &wm);
  direct_draw_set_current_window(root, &wm);
  // Each pixel holds its own index, so a screen pixel tells which source pixel it came from.
  for (int i = 0; i < 640 * 480; i++) root->fb[i] = static_cast<std::uint32_t>(i);
  show_window(fbw, &wm);
  recalc_regions(&wm);
  // Forgets earlier device calls, so that the bitmaps counted below come from draw_screen alone.
  rec_device().calls.clear();
  draw_screen(&wm);
  auto bm = rec_calls(rec_op::bitmap);
  ASSERT_EQ(bm.size(), static_cast<std::size_t>(root->visible_region->num_rects));
  long covered = 0;
  // The root sits at the origin, so source and screen positions agree in each piece. The areas
  // must add up to 307200 - 192 = 307008 pixels, the root without the child.
  for (const auto& c : bm) {
    EXPECT_TRUE(c.in_bounds);
    EXPECT_EQ(c.src_x, c.x);
    EXPECT_EQ(c.src_y, c.y);
    covered += static_cast<long>(c.xsize) * c.ysize;
  }
  EXPECT_EQ(covered, 640L * 480 - 16 * 12);
  EXPECT_EQ(rec_screen_pixel(639, 479), 639u + 479u * 640u);
  EXPECT_EQ(rec_screen_pixel(5, 5), 0u);  // the child's part is not drawn
  direct_draw_deinit(root, &wm);
}

}  // namespace
