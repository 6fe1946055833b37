// Scene rendering: layout arithmetic, fades, clamping, speed decay, the menu
// selection, the fractal and the overlay, and whole frames of the menu and
// of a page compared with the plain reference code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/images/image.h"
#include "app/viewer/background.h"
#include "app/viewer/font.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#include "engine/memory.h"
#include "engine/utils.h"
#include "engine/wm/wm.h"
#include "tests/app/viewer/reference.h"
#include "tests/app/viewer/viewer_support.h"

namespace {

// A scene set up by hand: screen, font, the given text laid out at width.
void text_scene(std::int32_t w, std::int32_t h, const std::string& text, std::int32_t scene) {
  setup_screen(w, h);
  install_test_font(12, 30);
  create_text_buffer();
  std::memcpy(temp_text, text.c_str(), text.size() + 1);
  current_scene = scene;
  xoffset = 10;
  text_center = scene == SCENE_MENU;
  y_dec = scene == SCENE_MENU ? 3 : 1;
  draw_page_num = scene != SCENE_MENU;
  white_text = black_text = 0xFF000000u;
  prepare_text(temp_text, 435, &test_wm);
}

std::string numbered_lines(std::int32_t n) {
  std::string t;
  for (std::int32_t k = 0; k < n; k++) t += "line " + std::to_string(k) + "\r\n";
  return t + "end";
}

TEST(RenderLayout, BandPageStepAndPageNumber) {
  text_scene(640, 480, numbered_lines(40), 0);
  const text_layout lay = current_layout(&test_wm);
  EXPECT_EQ(lay.bottom, 434);
  EXPECT_EQ(lay.view, 346);
  screen_draw_text(0, &test_wm);
  EXPECT_EQ(page_size, 362);

  char buf[32];
  format_page_number(buf, 700.9f, 29, 100, 346);
  EXPECT_STREQ(buf, "3/8");
  format_page_number(buf, -20.5f, 29, 3, 346);
  EXPECT_STREQ(buf, "1/0");
  // No band at all: no division, one page.
  format_page_number(buf, 50.0f, 29, 3, 0);
  EXPECT_STREQ(buf, "1/1");
  format_page_number(buf, 50.0f, 29, 3, -40);
  EXPECT_STREQ(buf, "1/1");
}

TEST(RenderLayout, FadeOpacities) {
  EXPECT_EQ(line_opacity(80, 434), 128);
  EXPECT_EQ(line_opacity(72, 434), 0);
  EXPECT_EQ(line_opacity(88, 434), 255);
  EXPECT_EQ(line_opacity(442, 434), 128);
  EXPECT_EQ(line_opacity(450, 434), 0);
  // A line at row 72 is drawn (invisibly), one at row 71 is not: with the
  // first line at 72 the band holds 14 lines of pitch 29, at 71 only 13.
  text_scene(640, 480, numbered_lines(40), 0);
  draw_page_num = 0;
  for (const auto& [offset, drawn] : {std::pair{16.0f, 14}, std::pair{17.0f, 13}}) {
    page_size = 0;
    yoffset = offset;
    screen_draw_text(0, &test_wm);
    EXPECT_EQ(page_size, drawn * 29) << offset;
  }
}

TEST(RenderScroll, ClampAndDecay) {
  // A short text settles at a negative offset: its last line at the band's bottom.
  text_scene(640, 480, "a\r\nb\r\nc", 0);
  yoffset = 50;
  position_control(&test_wm);
  EXPECT_EQ(yoffset, 29.0f * 3 - 346);

  text_scene(640, 480, numbered_lines(100), 0);
  y_speed = 200;
  yoffset = 10;
  screen_draw_text(512, &test_wm);
  EXPECT_FLOAT_EQ(yoffset, 110.0f);
  EXPECT_FLOAT_EQ(y_speed, 170.0f);
  y_speed = -20;
  screen_draw_text(1024, &test_wm);
  EXPECT_FLOAT_EQ(yoffset, 90.0f);
  EXPECT_EQ(y_speed, 0.0f) << "the decay stops at rest";
  // A huge step (clock jump) is held by the clamp.
  y_speed = 200;
  screen_draw_text(4000000, &test_wm);
  EXPECT_FLOAT_EQ(yoffset, static_cast<float>(current_layout(&test_wm).max_offset));
  EXPECT_EQ(y_speed, 0.0f);
  // Page steps stop gliding and clamp.
  y_speed = 50;
  page_up(&test_wm);
  EXPECT_FLOAT_EQ(yoffset, static_cast<float>(current_layout(&test_wm).max_offset - 362));
  EXPECT_EQ(y_speed, 0.0f);
}

// The frame step in 1/1024 s from millisecond ticks: as the 32-bit product
// gives for ordinary frames, none when the ticks went back (local midnight,
// the clock set back), forward across the counter's wrap, and a long pause
// that no longer wraps the product.
TEST(RenderScroll, FrameStepsFromTicks) {
  struct step_case {
    std::uint32_t earlier, now;
    std::int32_t steps;
  };
  constexpr step_case cases[] = {
      {1000, 1020, 20},                      // 20 ms: 20.48 steps
      {1000, 2000, 1024},                    // one second
      {86399980u, 86399999u, 19},            // the frame before midnight
      {86399990u, 10u, 0},                   // across midnight on Linux
      {43200000u, 43200000u - 3600000u, 0},  // the clock one hour back
      {0xFFFFFFF6u, 10u, 20},                // the counter wrapped (Windows)
      {0, 5000000u, 5120000},                // 83 minutes: the product needs 33 bits
  };
  for (const step_case& c : cases)
    EXPECT_EQ(frame_steps(c.earlier, c.now, 1000), c.steps) << c.earlier << " -> " << c.now;
}

TEST(RenderMenu, SelectionCountsEntriesOnly) {
  // Lines: 0 heading, 1 entry 0, 2 entry 1, 3 empty, 4 heading, 5 entry 2, 6 entry 3, 7 empty end.
  text_scene(640, 480, "#Head\r\nOne\r\nTwo\r\n\r\n#Part\r\nThree\r\nFour\r\n", SCENE_MENU);
  const std::int32_t pitch = 27;
  // The text is shorter than the band, so it sits at the band's bottom.
  screen_draw_text(0, &test_wm);
  const std::int32_t y0 = static_cast<std::int32_t>(88.0f - yoffset);
  struct pick {
    std::int32_t line;
    std::int32_t selected;
  };
  for (const pick& p : {pick{0, -1}, pick{1, 0}, pick{2, 1}, pick{3, 1}, pick{4, -1}, pick{5, 2},
                        pick{6, 3}, pick{7, 3}}) {
    font_select_y = y0 + p.line * pitch + pitch / 2;
    screen_draw_text(0, &test_wm);
    EXPECT_EQ(selected_line, p.selected) << p.line;
  }
  font_select_y = -1;
  screen_draw_text(0, &test_wm);
  EXPECT_EQ(selected_line, -1);
  EXPECT_EQ(page_size, 8 * pitch) << "the menu's page step is the height of its drawn lines";
}

// ---------------------------------------------------------------- fractal

TEST(Fractal, CountsPaletteAndAnimation) {
  EXPECT_EQ(fractal_count(2.0f, 1.0f, -0.24f, 0.7f), 0);
  EXPECT_EQ(fractal_count(0.0f, 0.0f, 0.0f, 0.0f), 255);
  EXPECT_EQ(fractal_count(1.5f, 0.0f, 0.0f, 0.0f), 8);

  setup_screen(64, 48);
  build_palette(&test_wm);
  EXPECT_EQ(pal[0], 0x003F8ACEu);
  for (std::int32_t i = 255; i < 263; i++) EXPECT_EQ(pal[i], 0x00FFFFFFu) << i;

  draw_background2(1024, &test_wm);
  EXPECT_NEAR(mas, 0.101f, 1e-6);
  EXPECT_NEAR(b, 0.7007f, 1e-6);
  EXPECT_NEAR(a, -0.24f * 0.999f, 1e-6);
  EXPECT_EQ(zoom_direction, 1);
  b = 0.7999f;
  draw_background2(1024, &test_wm);
  EXPECT_EQ(zoom_direction, -1);
  b = 0.7001f;
  draw_background2(1024, &test_wm);
  EXPECT_EQ(zoom_direction, 1);
  // A clock jump does not throw the zoom past zero.
  zoom_direction = -1;
  draw_background2(4000000, &test_wm);
  EXPECT_GT(mas, 0.0f);
  EXPECT_GT(b, 0.0f);
}

TEST(Fractal, MatchesReferenceAtEverySize) {
  struct size_case {
    std::int32_t w, h;
  };
  for (const size_case& s : {size_case{640, 480}, size_case{641, 481}, size_case{3, 1},
                             size_case{1, 1}, size_case{530, 7}}) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    setup_screen(s.w, s.h);
    build_palette(&test_wm);
    a = -0.21f;
    b = 0.73f;
    rand_next = 99;
    fill_framebuffer(5);
    DrawMandelSet(-0.75f, 0.35f, 0.12f, 0.91f, &test_wm);
    const auto mine = framebuffer_copy();
    const std::uint32_t seed_after = rand_next;
    rand_next = 99;
    fill_framebuffer(5);
    ref_DrawMandelSet(-0.75f, 0.35f, 0.12f, 0.91f, &test_wm);
    EXPECT_TRUE(mine == framebuffer_copy());
    EXPECT_EQ(seed_after, rand_next);
  }
}

TEST(Fractal, EveryKernelCountsAsThePlainIteration) {
  // The menu's views over 300 frames of the animation (c and the zoom
  // drifting), from the menu's constant and from constants on and beyond
  // |c| = 1; rows at several heights, a run that ends off every group size,
  // and points on the escape circle and far outside it.
  struct start {
    float ca, cb;
  };
  std::vector<float> re(333);
  std::vector<std::int32_t> plain(re.size()), fast(re.size());
  std::int32_t kernels_run = 0;
  for (const start& c0 : {start{-0.24f, 0.7f}, start{-0.6f, 0.8f}, start{-1.3f, 0.4f}}) {
    float ca = c0.ca, cb = c0.cb, zoom = 0.1f;
    for (std::int32_t frame = 0; frame < 300; frame++) {
      const float x1 = (-zoom - 0.4f) * 1.5f + 0.4f;
      const float step = 3.0f * zoom / 320.0f;
      for (std::size_t k = 0; k < re.size(); k++) re[k] = x1 + static_cast<float>(k) * step;
      re[frame % 300] = 2.0f;
      re[(frame + 7) % 300] = -1e30f;
      for (float im : {0.5f - zoom, 0.5f, 0.5f + 0.37f * zoom, 0.0f, 2.0f}) {
        for (std::size_t k = 0; k < re.size(); k++) plain[k] = fractal_count(re[k], im, ca, cb);
        for (std::int32_t kernel = 0; kernel < FRACTAL_KERNELS; kernel++) {
          for (const auto n : {static_cast<std::int32_t>(re.size()), 45}) {
            std::fill(fast.begin(), fast.end(), -1);
            if (!fractal_counts_with(kernel, re.data(), im, ca, cb, fast.data(), n)) continue;
            kernels_run++;
            for (std::int32_t k = 0; k < n; k++)
              ASSERT_EQ(fast[k], plain[k]) << "kernel " << kernel << " c " << ca << "," << cb
                                           << " frame " << frame << " im " << im << " point " << k;
            if (n < static_cast<std::int32_t>(re.size())) {
              EXPECT_EQ(fast[n], -1) << "past the run";
            }
          }
        }
      }
      zoom += zoom * 0.01f * 0.4f;
      cb += cb * 0.001f * 0.4f;
      ca -= ca * 0.001f * 0.4f;
    }
  }
  EXPECT_GT(kernels_run, 0);
}

TEST(Fractal, KernelChoiceFollowsTheCpu) {
  // The 128-bit kernel without AVX2, and the AVX-512 one only beside AVX2
  // (it ends its runs with the AVX2 kernel). The build's kernels are
  // x86 ones here; elsewhere the plain one is all there is.
  struct choice {
    fractal_cpu cpu;
    std::int32_t x86;
  };
  for (const choice& c :
       {choice{{false, false}, FRACTAL_KERNEL_SSE2_CHAINS},
        choice{{true, false}, FRACTAL_KERNEL_AVX2}, choice{{true, true}, FRACTAL_KERNEL_AVX512},
        choice{{false, true}, FRACTAL_KERNEL_SSE2_CHAINS}}) {
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(fractal_kernel_for(c.cpu), c.x86) << c.cpu.avx2 << c.cpu.avx512f;
#else
    EXPECT_EQ(fractal_kernel_for(c.cpu), FRACTAL_KERNEL_PLAIN);
#endif
  }
  // The kernel in use is the fastest this machine runs.
  std::int32_t fastest = FRACTAL_KERNEL_PLAIN;
  const float re[1] = {0.0f};
  std::int32_t out[1];
  for (std::int32_t k = 0; k < FRACTAL_KERNELS; k++)
    if (fractal_counts_with(k, re, 0.0f, 0.0f, 0.0f, out, 1)) fastest = k;
  EXPECT_EQ(fractal_kernel_in_use(), fastest);
}

TEST(Fractal, MenuOffsetPansTheView) {
  setup_screen(64, 48);
  build_palette(&test_wm);
  yoffset = 1000;
  draw_background2(0, &test_wm);
  const auto mine = framebuffer_copy();
  rand_next = 1;
  ref_DrawMandelSet((-0.1f - 0.4f) * 1.5f + 0.4f, (0.1f - 0.4f) * 1.5f + 0.4f, 0.6f - 0.1f,
                    0.6f + 0.1f, &test_wm);
  EXPECT_TRUE(mine == framebuffer_copy());
}

// ---------------------------------------------------------------- background

TEST(Background, ScaledPictureMatchesTheBlit) {
  struct size_case {
    std::int32_t pw, ph, sw, sh;
  };
  for (const size_case& c :
       {size_case{1, 1, 64, 48}, size_case{3, 2, 37, 21}, size_case{641, 479, 64, 48},
        size_case{2000, 10, 37, 21}, size_case{64, 48, 64, 48}}) {
    SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " on " << c.sw << "x" << c.sh);
    setup_screen(c.sw, c.sh);
    // The pixel block exactly as large as the picture, as the loaders make it.
    image pic{c.pw, c.ph, static_cast<std::uint8_t*>(mem_new(1, c.pw * c.ph * 3, "test", 0))};
    for (std::int32_t i = 0; i < c.pw * c.ph * 3; i++)
      pic.data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    fill_framebuffer(2);
    draw_scaled_picture(&pic, &test_wm);
    const auto mine = framebuffer_copy();
    fill_framebuffer(2);
    draw_image(0, 0, c.sw, c.sh, &pic, &test_wm, 0);
    EXPECT_TRUE(mine == framebuffer_copy());
    mem_free(pic.data);
  }
}

// ---------------------------------------------------------------- overlay

image* gray_picture(std::int32_t w, std::int32_t h, std::uint32_t seed, bool sparse) {
  image* img = new_image(w, h, 1);
  std::uint32_t s = seed;
  for (std::int32_t i = 0; i < w * h; i++) {
    s = noise_step(s);
    std::uint8_t v = static_cast<std::uint8_t>(s >> 24);
    if (sparse && (s >> 8) % 3 == 0) v = (s >> 16) % 2 ? 0 : 255;
    img->data[i] = v;
  }
  return img;
}

TEST(Overlay, MatchesThePictureBlitAndClips) {
  setup_screen(67, 41);
  image* pic = gray_picture(61, 37, 11, false);
  image* mask = gray_picture(61, 37, 12, true);
  fill_framebuffer(9);
  draw_overlay(3, 2, pic, mask, &test_wm);
  const auto mine = framebuffer_copy();
  fill_framebuffer(9);
  grayscale_draw_image_with_alpha(3, 2, pic, mask, &test_wm);
  EXPECT_TRUE(mine == framebuffer_copy());
  clear_image(pic);
  clear_image(mask);

  // An overlay larger than the framebuffer, and one at a negative corner,
  // are cut at its edges.
  std::vector<std::uint32_t> guarded(67 * 41 + 4000, 0xDEADBEEFu);
  test_wm.dd_pixels = guarded.data() + 2000;
  pic = gray_picture(200, 90, 13, false);
  mask = gray_picture(200, 90, 14, false);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{-70, -20}, std::pair{60, 35}}) {
    draw_overlay(x, y, pic, mask, &test_wm);
    EXPECT_EQ(std::count(guarded.begin(), guarded.begin() + 2000, 0xDEADBEEFu), 2000);
    EXPECT_EQ(std::count(guarded.end() - 2000, guarded.end(), 0xDEADBEEFu), 2000);
  }
  // A mask of another size is not used at all.
  image* small = gray_picture(10, 10, 15, false);
  std::fill(test_wm.dd_pixels, test_wm.dd_pixels + 67 * 41, 0u);
  draw_overlay(0, 0, pic, small, &test_wm);
  EXPECT_EQ(std::count(test_wm.dd_pixels, test_wm.dd_pixels + 67 * 41, 0u), 67 * 41);
  clear_image(pic);
  clear_image(mask);
  clear_image(small);
}

// ---------------------------------------------------------------- whole frames

std::string page_text() {
  std::string t = "#Heading of the article\r\n";
  for (std::int32_t k = 0; k < 60; k++) {
    t += "\xcf\xf0\xe8\xe2\xe5\xf2 text line " + std::to_string(k) + " with words \x85 and more";
    t += k % 7 == 3 ? "\r\n^\r\n" : "\r\n";
  }
  return t;
}

void frames_match(std::int32_t w, std::int32_t h, std::int32_t scene) {
  text_scene(w, h,
             scene == SCENE_MENU
                 ? "#Contents\r\nFirst\r\nSecond\r\n\r\n#More\r\nThird" + numbered_lines(30)
                 : page_text(),
             scene);
  build_palette(&test_wm);
  if (scene != SCENE_MENU) {
    back_image = new_image(50, 40, 0);
    for (std::int32_t i = 0; i < 50 * 40 * 3; i++)
      back_image->data[i] = static_cast<std::uint8_t>(i * 7);
  }
  fg_image_color = gray_picture(w - 20, 100, 21, false);
  fg_image_alpha = gray_picture(w - 20, 100, 22, true);
  font_select_y = scene == SCENE_MENU ? 150 : -1;
  // Three frames: from the top, gliding, and at the end of the text.
  // (The fractal cuts time steps above 10 s, the reference does not.)
  const std::int32_t steps[] = {0, 300, scene == SCENE_MENU ? 9000 : 100000};
  for (std::int32_t dt : steps) {
    SCOPED_TRACE(dt);
    y_speed = 200;
    const float off = yoffset, spd = y_speed, ma = mas, ba = b, aa = a;
    const std::int32_t zd = zoom_direction, ps = page_size;
    const std::uint32_t seed = rand_next;
    fill_framebuffer(4);
    draw_background(&test_wm);  // only pages have one; the fractal covers the menu
    if (scene == SCENE_MENU) draw_background2(dt, &test_wm);
    screen_draw_text(dt, &test_wm);
    draw_overlay(0, 0, fg_image_color, fg_image_alpha, &test_wm);
    const auto mine = framebuffer_copy();
    const std::int32_t sel = selected_line;
    const float off_after = yoffset;
    yoffset = off;
    y_speed = spd;
    mas = ma;
    b = ba;
    a = aa;
    zoom_direction = zd;
    page_size = ps;
    rand_next = seed;
    fill_framebuffer(4);
    ref_draw_frame(dt, &test_wm);
    EXPECT_EQ(off_after, yoffset);
    EXPECT_EQ(sel, selected_line);
    EXPECT_TRUE(mine == framebuffer_copy());
  }
}

TEST(Frames, MenuMatchesReference) {
  frames_match(640, 480, SCENE_MENU);
}
TEST(Frames, PageMatchesReference) {
  frames_match(640, 480, 3);
}
TEST(Frames, LargePageMatchesReference) {
  frames_match(1920, 1080, 5);
}

// A page whose picture is missing: the frame depends on nothing that was in
// the framebuffer before (the menu's last frame, the text at its previous
// offset), so scrolling leaves no trail.
TEST(Frames, PageWithoutBackgroundStartsFromBlack) {
  text_scene(640, 480, numbered_lines(100), 3);
  back_image = nullptr;
  white_text = black_text = 0xFFE6E6E6u;
  y_speed = 0;
  auto frame_over = [](std::uint32_t seed, bool keep) {
    if (!keep) fill_framebuffer(seed);
    redraw_scene(&test_wm);
    return framebuffer_copy();
  };
  const auto clean = [&] {
    std::fill_n(test_wm.dd_pixels, 640 * 480, 0xFF000000u);
    redraw_scene(&test_wm);
    return framebuffer_copy();
  };
  for (const float offset : {0.0f, 37.0f, 38.5f, 400.0f}) {
    SCOPED_TRACE(offset);
    yoffset = offset;
    const auto over_old_frame = frame_over(9, true);
    const auto over_noise = frame_over(5, false);
    const auto expected = clean();
    EXPECT_TRUE(over_old_frame == expected) << "text of the previous offset shows through";
    EXPECT_TRUE(over_noise == expected) << "an earlier frame shows through";
    // Lines are drawn: the frame is not black all over.
    EXPECT_NE(std::count(expected.begin(), expected.end(), 0xFF000000u),
              static_cast<std::ptrdiff_t>(expected.size()));
  }
  // The reference draws the same frame.
  yoffset = 37.0f;
  fill_framebuffer(4);
  ref_draw_frame(0, &test_wm);
  const auto ref = framebuffer_copy();
  EXPECT_TRUE(ref == clean());
}

}  // namespace
