// The image record, the blits into the direct-draw framebuffer and mix_color.
#include <gtest/gtest.h>

#include <vector>

#include "app/images/image.h"
#include "engine/memory.h"
#include "engine/wm/wm.h"

namespace {

// Gives each test a small framebuffer attached to wm and a multiplication table of its own behind
// the global g_mul.
struct blit_fixture : testing::Test {
  window_manager wm{};
  std::vector<std::uint32_t> fb;
  std::uint16_t* saved_mul = nullptr;
  std::vector<std::uint16_t> mul;

  void SetUp() override {
    mul.resize(65536);
    // Entry a * 256 + b holds a * b. The largest product, 255 * 255 = 65025, still fits in 16
    // bits.
    for (int a = 0; a < 256; a++)
      for (int b = 0; b < 256; b++)
        mul[static_cast<std::size_t>(a * 256 + b)] = static_cast<std::uint16_t>(a * b);
    saved_mul = g_mul;
    g_mul = mul.data();
    frame(4, 4, 0xFF000000u);
  }
  // The table dies with the fixture, so the global must stop pointing at it.
  void TearDown() override { g_mul = saved_mul; }

  // Also called in the middle of a test to change the size. assign may move the storage, so
  // dd_pixels has to be set again after it.
  void frame(int w, int h, std::uint32_t fill) {
    fb.assign(static_cast<std::size_t>(w * h), fill);
    wm.dd_pixels = fb.data();
    wm.dd_xsize = w;
    wm.dd_ysize = h;
  }
  // A colour image whose pixel (x, y) is (x, y, 7).
  static image* coords_image(int w, int h) {
    // The caller owns the picture and releases it with clear_image.
    image* img = new_image(w, h, 0);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        std::uint8_t* p = img->data + 3 * (y * w + x);
        p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 7;
      }
    return img;
  }
};

TEST(image, new_and_clear_use_the_named_blocks) {
  image* c = new_image(3, 2, 0);
  image* g = new_image(3, 2, 1);
  ASSERT_TRUE(c && g);
  EXPECT_EQ(c->xsize, 3);
  EXPECT_EQ(c->ysize, 2);
  EXPECT_STREQ(mem_get_name(c), "new image");
  EXPECT_EQ(mem_get_heap(c), 0);
  EXPECT_STREQ(mem_get_name(c->data), "new image");
  // A colour picture reserves four bytes per pixel, 3 * 2 * 4 = 24, although the pixels themselves
  // are packed in three; a gray one takes a single byte each.
  EXPECT_EQ(mem_get_size(c->data), 24u);
  EXPECT_EQ(mem_get_heap(c->data), 1);
  EXPECT_STREQ(mem_get_name(g->data), "grayscale image");
  EXPECT_EQ(mem_get_size(g->data), 6u);
  EXPECT_EQ(new_image(65536, 65536, 0), nullptr);  // does not fit in 32 bits
  EXPECT_EQ(new_image(-1, 4, 1), nullptr);
  clear_image(c);
  clear_image(g);
  clear_image(nullptr);
  image* empty = new_image(1, 1, 1);
  mem_free(empty->data);
  // The pointer must be reset after freeing the pixels by hand, or clear_image would free them a
  // second time.
  empty->data = nullptr;
  clear_image(empty);  // frees only the record
  EXPECT_EQ(sstart, nullptr);
}

TEST_F(blit_fixture, draw_image_scales_by_nearest_neighbour) {
  image* small = coords_image(2, 2);
  // Doubling the size makes target pixel (x, y) read source pixel (x / 2, y / 2).
  draw_image(0, 0, 4, 4, small, &wm, 0);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      EXPECT_EQ(fb[static_cast<std::size_t>(y * 4 + x)],
                0xFF000000u | (x / 2) << 16 | (y / 2) << 8 | 7u);
  image* big = coords_image(4, 4);
  frame(3, 3, 0x12345678u);
  // Halving 4x4 to 2x2 reads source columns and rows 0 and 2, hence 0xFF020207 in the last corner.
  // The fill value shows that the surrounding pixels are left alone.
  draw_image(1, 1, 2, 2, big, &wm, 0);
  const std::uint32_t want[9] = {0x12345678u, 0x12345678u, 0x12345678u, 0x12345678u, 0xFF000007u,
                                 0xFF020007u, 0x12345678u, 0xFF000207u, 0xFF020207u};
  for (int i = 0; i < 9; i++) EXPECT_EQ(fb[static_cast<std::size_t>(i)], want[i]) << i;
  clear_image(small);
  clear_image(big);
}

TEST_F(blit_fixture, draw_image_rejects_bad_corners_and_inverts) {
  image* img = new_image(1, 1, 0);
  img->data[0] = 255, img->data[1] = 0, img->data[2] = 0;
  const struct {
    int x, y, w, h;
  } rejected[] = {{-1, 0, 2, 2}, {4, 0, 1, 1}, {0, 4, 1, 1},
                  {0, -1, 1, 1}, {0, 0, 0, 2}, {0, 0, 2, 0}};
  // A corner outside the 4x4 framebuffer or an empty size must draw nothing; 4 is the first
  // coordinate past the edge.
  for (const auto& r : rejected) {
    draw_image(r.x, r.y, r.w, r.h, img, &wm, 0);
    for (std::uint32_t p : fb)
      ASSERT_EQ(p, 0xFF000000u) << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
  draw_image(0, 0, 4, 4, nullptr, &wm, 0);
  image* empty = new_image(0, 0, 0);
  draw_image(0, 0, 4, 4, empty, &wm, 0);  // no source pixel to read
  clear_image(empty);
  for (std::uint32_t p : fb) ASSERT_EQ(p, 0xFF000000u);
  // The last argument inverts the whole word, top byte included: red 0xFFFF0000 becomes
  // 0x0000FFFF.
  draw_image(3, 3, 1, 1, img, &wm, 1);
  EXPECT_EQ(fb[15], 0x0000FFFFu);
  EXPECT_EQ(fb[14], 0xFF000000u);
  clear_image(img);
}

TEST_F(blit_fixture, mix_color_weights) {
  EXPECT_EQ(mix_color(0xFF000000u, 0xFFFFFFFFu, 0), 0xFF000000u);
  // Weights 0 and 300 return one colour untouched, including its top byte; the mixed results below
  // have a top byte of 0.
  EXPECT_EQ(mix_color(0xFF000000u, 0xAAFFFFFFu, 300), 0xAAFFFFFFu);
  // Products are divided by 256 and not 255, so weight 255 does not quite reach white: 255 * 255 /
  // 256 = 254, or 0xFE.
  EXPECT_EQ(mix_color(0xFF000000u, 0xFFFFFFFFu, 255), 0x00FEFEFEu);
  EXPECT_EQ(mix_color(0xFF000000u, 0xFFFFFFFFu, 128), 0x007F7F7Fu);
  // Weight 64 is a quarter: 0x10 towards 0x30 gives 16 + 32 / 4 = 24, or 0x18.
  EXPECT_EQ(mix_color(0x00102030u, 0x00302010u, 64), 0x00182028u);
}

TEST_F(blit_fixture, grayscale_with_alpha_mixes_through_the_mask) {
  image* pic = new_image(2, 2, 1);
  image* mask = new_image(2, 2, 1);
  const std::uint8_t values[4] = {255, 255, 9, 200};
  const std::uint8_t alphas[4] = {0, 255, 128, 0};
  for (int i = 0; i < 4; i++) pic->data[i] = values[i], mask->data[i] = alphas[i];
  // Pixel 1 lands on (2, 2) with full alpha and pixel 2 on (1, 3) with alpha 128. Pixels 0 and 3
  // have alpha 0 and leave the background as it was.
  grayscale_draw_image_with_alpha(1, 2, pic, mask, &wm);
  std::vector<std::uint32_t> want(16, 0xFF000000u);
  want[2 * 4 + 2] = 0x00FEFEFEu;
  want[3 * 4 + 1] = mix_color(0xFF000000u, 0xFF090909u, 128);
  EXPECT_EQ(fb, want);
  // Without a usable mask nothing is drawn.
  std::vector<std::uint32_t> before = fb;
  grayscale_draw_image_with_alpha(0, 0, pic, nullptr, &wm);
  // A mask smaller than the picture counts as unusable, even though its one pixel is fully opaque.
  image* tiny_mask = new_image(1, 1, 1);
  tiny_mask->data[0] = 255;
  grayscale_draw_image_with_alpha(0, 0, pic, tiny_mask, &wm);
  EXPECT_EQ(fb, before);
  clear_image(pic);
  clear_image(mask);
  clear_image(tiny_mask);
}

// Pictures come from data files and may be larger than the framebuffer or
// the destination: what falls outside is cut off (ASan catches a stray write).
TEST_F(blit_fixture, blits_cut_off_what_lies_outside) {
  image* big = coords_image(7, 6);
  // Drawn unscaled at (2, 1), so columns 2 to 3 and rows 1 to 3 remain visible; the bottom right
  // framebuffer pixel shows source pixel (1, 2).
  draw_image(2, 1, 7, 6, big, &wm, 0);
  EXPECT_EQ(fb[1 * 4 + 2], 0xFF000007u);
  EXPECT_EQ(fb[3 * 4 + 3], 0xFF010207u);
  EXPECT_EQ(fb[0], 0xFF000000u);
  image* pic = new_image(6, 5, 1);
  image* mask = new_image(6, 5, 1);
  for (int i = 0; i < 30; i++) pic->data[i] = 255, mask->data[i] = 255;
  frame(4, 4, 0xFF000000u);
  // Six columns starting at -2 reach exactly to column 3, so rows 2 and 3 are filled completely.
  grayscale_draw_image_with_alpha(-2, 2, pic, mask, &wm);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      EXPECT_EQ(fb[static_cast<std::size_t>(y * 4 + x)], y >= 2 ? 0x00FEFEFEu : 0xFF000000u);
  image* dst = new_image(3, 3, 1);
  for (int i = 0; i < 9; i++) dst->data[i] = 0;
  // Starting at row -1 cuts off the first source row, and column 0 of the target stays untouched.
  grayscale_draw_image(1, -1, pic, dst, nullptr);
  const std::uint8_t want[9] = {0, 255, 255, 0, 255, 255, 0, 255, 255};
  for (int i = 0; i < 9; i++) EXPECT_EQ(dst->data[i], want[i]) << i;
  clear_image(big);
  clear_image(pic);
  clear_image(mask);
  clear_image(dst);
}

TEST(image, grayscale_draw_copies_non_zero_pixels) {
  image* src = new_image(2, 1, 1);
  image* dst = new_image(3, 2, 1);
  src->data[0] = 0, src->data[1] = 77;
  for (int i = 0; i < 6; i++) dst->data[i] = 5;
  // Source value 0 is transparent: target pixel 4 keeps its 5, while pixel 5 takes the 77.
  grayscale_draw_image(1, 1, src, dst, nullptr);
  const std::uint8_t want[6] = {5, 5, 5, 5, 5, 77};
  for (int i = 0; i < 6; i++) EXPECT_EQ(dst->data[i], want[i]) << i;
  clear_image(src);
  clear_image(dst);
}

}  // namespace
