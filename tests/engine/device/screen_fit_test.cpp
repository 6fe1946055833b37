// Scale and placement arithmetic shared by the devices.
#include "engine/device/screen_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/debug_log.h"
#include "engine/main_loop.h"
#include "tests/engine/test_files.h"
#include "tests/support/engine_state.h"

namespace {

// Takes the same path as a real option file: text to disk, disk to the option values, values to
// screen_options. Cases follow each other without an engine reset, so reading a file must also
// drop the options of the one before.
screen_options options_of(const std::string& text) {
  write_file("config.ini", text);
  read_file_with_options("config.ini");
  return read_screen_options();
}

}  // namespace

TEST(screen_fit, options_and_their_limits) {
  reset_engine_state();
  // The field active is 1 as soon as either option appears, even with a rejected value: "scale 9"
  // gives active 1, but scale_given 0 and the default scale 1. Accepted scales run from 0 to 8.
  struct option_case {
    const char* text;
    std::int32_t scale, scale_given, fullscreen, active;
    const char* logged;  // "" for no log line
  };
  const option_case cases[] = {
      {"width 640\n", 1, 0, 0, 0, ""},
      {"scale 2\n", 2, 1, 0, 1, ""},
      {"scale 0\n", 0, 1, 0, 1, ""},
      {"scale 8\n", 8, 1, 0, 1, ""},
      {"scale 9\n", 1, 0, 0, 1, "option scale = 9 ignored"},
      {"fullscreen 1\n", 1, 0, 1, 1, ""},
      {"fullscreen 0\n", 1, 0, 0, 1, ""},
      {"fullscreen 2\nscale 3\n", 3, 1, 0, 1, "option fullscreen = 2 ignored"},
  };
  for (const option_case& c : cases) {
    debug_reset();
    const screen_options o = options_of(c.text);
    debug_close();
    EXPECT_EQ(o.scale, c.scale) << c.text;
    EXPECT_EQ(o.scale_given, c.scale_given) << c.text;
    EXPECT_EQ(o.fullscreen, c.fullscreen) << c.text;
    EXPECT_EQ(o.active, c.active) << c.text;
    const std::string log = read_file("log.txt");
    if (*c.logged == 0) {
      EXPECT_EQ(log.find("ignored"), std::string::npos) << c.text;
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.text << log;
    }
  }
}

TEST(screen_fit, picture_is_scaled_to_fit_and_centred) {
  struct fit_case {
    std::int32_t window_x, window_y, wanted;
    std::int32_t scale, x, y;
  };
  // The scale is the largest whole number that fits both ways, from 1 to 8, and a wanted value
  // other than 0 can only lower it. For 1920 x 1080, 1920 / 640 is 3 but 1080 / 480 is 2, so the
  // scale is 2 and the margins are (1920 - 1280) / 2 = 320 and (1080 - 960) / 2 = 60. A window
  // smaller than the picture gets margins of 0, not negative ones.
  const fit_case cases[] = {
      {640, 480, 1, 1, 0, 0},      {1280, 960, 2, 2, 0, 0},          {1920, 1080, 0, 2, 320, 60},
      {1920, 1080, 3, 2, 320, 60}, {1920, 1080, 1, 1, 640, 300},     {3840, 2160, 0, 4, 640, 120},
      {600, 400, 2, 1, 0, 0},      {10000, 10000, 0, 8, 2440, 3080},
  };
  for (const fit_case& c : cases) {
    const screen_geometry g = fit_screen(640, 480, c.window_x, c.window_y, c.wanted);
    EXPECT_EQ(g.scale, c.scale) << c.window_x << "x" << c.window_y << " wanted " << c.wanted;
    EXPECT_EQ(g.x, c.x) << c.window_x << "x" << c.window_y;
    EXPECT_EQ(g.y, c.y) << c.window_x << "x" << c.window_y;
  }
}

TEST(screen_fit, pointer_is_divided_and_clamped_to_the_picture) {
  const screen_geometry g = fit_screen(640, 480, 1920, 1080, 0);  // scale 2 at (320, 60)
  struct point_case {
    std::int32_t x, y, want_x, want_y;
  };
  // The margin is subtracted before dividing: 1599 gives 1279 / 2 = 639, the last column, while
  // 1600 gives 640 and is clamped back to 639.
  const point_case cases[] = {
      {320, 60, 0, 0},        {321, 61, 0, 0},        {322, 62, 1, 1},
      {1599, 1019, 639, 479}, {1600, 1020, 639, 479}, {0, 0, 0, 0},
      {-50, -7, 0, 0},        {1919, 1079, 639, 479}, {960, 540, 320, 240},
  };
  for (const point_case& c : cases) {
    std::int32_t x = c.x, y = c.y;
    to_engine_point(g, &x, &y);
    EXPECT_EQ(x, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(y, c.want_y) << c.x << "," << c.y;
  }
  // Without the options positions pass unchanged, also outside the screen.
  std::int32_t x = -5, y = 900;
  to_engine_point(screen_geometry{}, &x, &y);
  EXPECT_EQ(x, -5);
  EXPECT_EQ(y, 900);
}

TEST(screen_fit, window_never_larger_than_the_work_area) {
  reset_engine_state();
  debug_reset();
  EXPECT_EQ(window_scale(640, 480, 2, 1920, 1040, 8, 40), 2);
  EXPECT_EQ(window_scale(640, 480, 3, 1920, 1040, 8, 40), 2);  // 1440 + 40 rows do not fit
  // Wanted 0 asks for the largest fit: 4 needs 1920 + 40 = 1960 rows of the 2120, and 5 would need
  // 2440.
  EXPECT_EQ(window_scale(640, 480, 0, 3840, 2120, 8, 40), 4);
  EXPECT_EQ(window_scale(640, 480, 2, 800, 600, 0, 0), 1);
  debug_close();
  const std::string log = read_file("log.txt");
  EXPECT_NE(log.find("scale 3 does not fit the screen, using 2"), std::string::npos) << log;
  EXPECT_NE(log.find("scale 2 does not fit the screen, using 1"), std::string::npos) << log;
}

TEST(screen_fit, replication_copies_each_pixel_scale_times) {
  // A 3 x 2 picture; its 2 x 2 rectangle at (1, 0) enlarged 3 times.
  const std::vector<std::uint32_t> picture{1, 2, 3, 4, 5, 6};
  std::vector<std::uint32_t> out(9 * 6, 0);
  replicate_rect(picture.data(), 3, 1, 0, 2, 2, 3, out.data(), 9);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) {
      // The rectangle lands at its enlarged place, column 3, so columns 0 to 2 must stay
      // untouched. In y / 3 * 3 the first 3 is the scale and the second the picture's width: (4,
      // 3) reads index 3 + 1 = 4, the value 5.
      const std::uint32_t want = x < 3 ? 0 : picture[static_cast<size_t>(y / 3 * 3 + x / 3)];
      EXPECT_EQ(out[static_cast<size_t>(y * 9 + x)], want) << x << "," << y;
    }
}
