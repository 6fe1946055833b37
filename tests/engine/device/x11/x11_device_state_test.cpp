// The X11 device called directly, in this process, on Xvfb: the state the
// screen cannot show (the reused image, the conversion buffer, refusals).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/debug_log.h"
#include "engine/device/device.h"
#include "engine/device/x11/device_x11.h"
#include "engine/device/x11/present_x11.h"
#include "engine/wm/wm.h"
#include "tests/support/xvfb.h"

namespace {

using namespace device_x11;

// Each test gets a fresh virtual server and a device started on it with a 320 x 200 window. The
// tests call the device's functions directly and then read its namespace variables (last_img,
// temp_bitmap, local_colors, shm_active), the pixels of the window, or log.txt. Those variables
// belong to the process and not to the fixture, so the checks for an untouched start rely on
// device_end having run after the previous test.
class x11_device_state : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_start(&x_.server, 640, 480, 24));
    // device_start takes no display name, so the server has to be in the environment before the
    // call.
    setenv("DISPLAY", x_.server.name.c_str(), 1);
    wm_ = window_manager{};
    device_start("state", 320, 200, 0, &wm_);
    ASSERT_NE(wm_.x_display, nullptr);
    XSync(static_cast<Display*>(wm_.x_display), False);
  }
  void TearDown() override {
    // x_display is null when the start failed or the test has already called device_end, so the
    // device is not ended twice.
    if (wm_.x_display != nullptr) device_end(&wm_);
    debug_close();
  }
  std::vector<std::uint32_t> picture(int w, int h) {
    return std::vector<std::uint32_t>(static_cast<size_t>(w) * h, 0x00336699u);
  }

  // Members are destroyed after TearDown, so the device has closed its connection before this
  // guard goes.
  xvfb_guard x_;
  window_manager wm_{};
};

// The rate of a mode from its timings; Xvfb's only mode has none, so the
// screen tells no rate (pacing then takes 60 Hz).
TEST_F(x11_device_state, refresh_rate_from_the_mode_timings) {
  // mhz is the rate in thousandths of a hertz: 148500000 / (2200 * 1125) = 60, giving 60000. Flag
  // 0x10 (interlaced) doubles the rate and 0x20 (double scan) halves it: 25175000 / (800 * 525) =
  // 59.94 becomes 29970.
  struct mode_case {
    std::uint64_t clock;
    std::uint32_t h_total, v_total;
    std::uint64_t flags;
    std::uint32_t mhz;
  };
  const mode_case cases[] = {
      {148500000, 2200, 1125, 0, 60000},    // 1920x1080 at 60 Hz
      {148352000, 2200, 1125, 0, 59940},    // the same at 59.94 Hz
      {31500000, 840, 500, 0, 75000},       // 640x480 at 75 Hz
      {74250000, 2200, 1125, 0x10, 60000},  // 1080i: 60 fields a second
      {25175000, 800, 525, 0x20, 29970},    // double scan
      {0, 800, 525, 0, 0},                  // no clock
      {25175000, 0, 0, 0, 0},               // no totals
  };
  for (const mode_case& c : cases)
    EXPECT_EQ(mode_refresh_mhz(c.clock, c.h_total, c.v_total, c.flags), c.mhz) << c.clock;
  Display* d = static_cast<Display*>(wm_.x_display);
  EXPECT_EQ(refresh_mhz(d, DefaultRootWindow(d)), 0u);
}

TEST_F(x11_device_state, image_is_created_once_and_follows_the_picture_size) {
  std::vector<std::uint32_t> big = picture(320, 200), small = picture(50, 40);
  // Starting the device makes no image; the first draw does.
  EXPECT_EQ(last_img, nullptr);
  device_draw_bitmap(0, 0, 320, 200, 0, 0, 320, 200, big.data(), &wm_);
  XImage* first = last_img;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(last_img_real_item_size, 4);
  device_draw_bitmap(10, 10, 20, 20, 5, 5, 50, 40, small.data(), &wm_);
  // The same XImage is kept and its size fields are rewritten, so 50 pixels of 4 bytes give a line
  // of 200 bytes.
  EXPECT_EQ(last_img, first);
  EXPECT_EQ(last_img->width, 50);
  EXPECT_EQ(last_img->height, 40);
  EXPECT_EQ(last_img->bytes_per_line, 200);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(last_img->data), temp_bitmap);
}

TEST_F(x11_device_state, buffer_grows_for_a_picture_larger_than_it) {
  const std::size_t first_size = temp_bitmap_size;
  EXPECT_EQ(first_size, 3u * BITMAP_PIXELS);              // depth 24: 3 bytes per pixel counted
  std::vector<std::uint32_t> huge = picture(2000, 1000);  // 8,000,000 bytes at 4 per pixel
  device_draw_bitmap(0, 0, 320, 200, 0, 0, 2000, 1000, huge.data(), &wm_);
  EXPECT_GE(temp_bitmap_size, 8000000u);
  // Growing may move the buffer, and an image still holding the old address would read memory that
  // is no longer the buffer's.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(last_img->data), temp_bitmap);
}

TEST_F(x11_device_state, pictures_that_cannot_be_held_are_refused) {
  std::vector<std::uint32_t> p = picture(16, 16);
  // A normal draw first, so that there are an image and a buffer size the refusals must leave
  // alone.
  device_draw_bitmap(0, 0, 16, 16, 0, 0, 16, 16, p.data(), &wm_);
  ASSERT_NE(last_img, nullptr);
  const std::size_t size = temp_bitmap_size;
  // Claimed sizes far beyond any memory: refused before a pixel is read.
  // (AddressSanitizer stops at such a request instead of failing it.)
#ifndef __SANITIZE_ADDRESS__
  EXPECT_EQ(device_draw_bitmap(0, 0, 16, 16, 0, 0, 32768, 0x7FFFFFFF, p.data(), &wm_), 0);
  EXPECT_NE(xvfb_read_text("log.txt").find("no memory for the conversion buffer"),
            std::string::npos);
#endif
  // One row alone would take 8,589,934,588 bytes, more than the int bytes_per_line of an XImage
  // can hold.
  EXPECT_EQ(device_draw_bitmap(0, 0, 16, 16, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, p.data(), &wm_), 0);
  EXPECT_EQ(device_draw_bitmap(0, 0, 16, 16, 0, 0, 16, 16, nullptr, &wm_), 0);
  EXPECT_EQ(device_draw_bitmap(0, 0, 16, 16, 0, 0, 0, 16, p.data(), &wm_), 0);
  EXPECT_EQ(temp_bitmap_size, size);
  EXPECT_NE(xvfb_read_text("log.txt").find("picture too large"), std::string::npos);
  // The device still works.
  device_draw_bitmap(0, 0, 16, 16, 0, 0, 16, 16, p.data(), &wm_);
  EXPECT_EQ(last_img->width, 16);
}

TEST_F(x11_device_state, colours_sharing_a_cache_entry_use_the_first_pixel) {
  XColor a{}, b{};
  device_find_color(&a, 0x102030u, &wm_);
  device_find_color(&b, 0x172737u, &wm_);
  EXPECT_EQ(a.pixel, 0x102030u);
  EXPECT_EQ(b.pixel, a.pixel);
  // The index uses the top five bits of each channel: 0x10 and 0x17 both give 2, while 0x18 gives
  // 3. So 0x182030 has an entry of its own, still empty here.
  EXPECT_EQ(local_colors[color_index(0x102030u)], 0x102030u);
  EXPECT_EQ(local_colors[color_index(0x182030u)], COLOR_EMPTY);
  EXPECT_EQ(device_get_pixel(5, 5, &wm_), 0);
}

TEST_F(x11_device_state, end_releases_the_image_and_the_display) {
  std::vector<std::uint32_t> p = picture(8, 8);
  device_draw_bitmap(0, 0, 8, 8, 0, 0, 8, 8, p.data(), &wm_);
  device_end(&wm_);
  EXPECT_EQ(last_img, nullptr);
  EXPECT_EQ(temp_bitmap, nullptr);
  EXPECT_EQ(wm_.x_display, nullptr);
  // Calls after the end do nothing.
  EXPECT_EQ(device_draw_bitmap(0, 0, 8, 8, 0, 0, 8, 8, p.data(), &wm_), 0);
  EXPECT_EQ(device_draw_box(0, 0, 8, 8, 0xFFFFFF, &wm_), 0);
  EXPECT_EQ(device_event_handler(&wm_), 0);
  const std::string log = xvfb_read_text("log.txt");
  // Each stage is searched from the start of the log, so this proves that it was logged, not the
  // order.
  for (const char* stage : {"device_end(): stage 1\n", "device_end(): stage 2\n",
                            "device_end(): stage 3\n", "device_end(): stage 4\n"})
    EXPECT_NE(log.find(stage), std::string::npos) << stage;
}

// A rectangle of a picture put through shared memory and through a plain
// put: the window shows the same pixels, and only the rectangle changes.
TEST_F(x11_device_state, shared_memory_and_plain_puts_show_the_same_pixels) {
  std::vector<std::uint32_t> p(320 * 200);
  // The multiplier is odd, so the low 24 bits differ for all 64000 pixels, and a pixel taken from
  // a wrong place cannot match by chance.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint32_t>(i * 2654435761u);
  auto window_pixels = [&]() {
    Display* d = static_cast<Display*>(wm_.x_display);
    // The puts must have been carried out by the server before the window is read back.
    XSync(d, False);
    XImage* img =
        XGetImage(d, static_cast<Window>(wm_.x_window), 0, 0, 320, 200, AllPlanes, ZPixmap);
    std::vector<std::uint32_t> px;
    // An empty result fails the size check in the loop below.
    if (img == nullptr) return px;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) px.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y)));
    XDestroyImage(img);
    return px;
  };
  std::vector<std::vector<std::uint32_t>> shown;
  for (const char* no_shm : {"0", "1"}) {
    // The first round uses the device from SetUp; the second restarts it, with the variable set
    // before device_start.
    if (shown.size() == 1) {
      device_end(&wm_);
      setenv("SOLVANE_NO_SHM", no_shm, 1);
      wm_ = window_manager{};
      device_start("state", 320, 200, 0, &wm_);
      ASSERT_NE(wm_.x_display, nullptr);
    }
    EXPECT_EQ(shm_active, shown.empty());
    XSync(static_cast<Display*>(wm_.x_display), False);
    std::vector<std::uint32_t> black(320 * 200, 0);
    // Black everywhere first, so a pixel changed outside the rectangle shows up.
    device_draw_bitmap(0, 0, 320, 200, 0, 0, 320, 200, black.data(), &wm_);
    device_draw_bitmap(10, 20, 100, 50, 5, 7, 320, 200, p.data(), &wm_);
    shown.push_back(window_pixels());
    ASSERT_EQ(shown.back().size(), 320u * 200u);
  }
  // The environment is shared by the whole process, so the setting would otherwise reach later
  // tests.
  unsetenv("SOLVANE_NO_SHM");
  EXPECT_EQ(shown[0], shown[1]);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      // The rectangle covers x 10 to 109 and y 20 to 69. Its first pixel (10, 20) comes from (5,
      // 7) of the picture, index 7 * 320 + 5 = 2245. The mask drops the top byte, which is no
      // colour channel.
      const bool inside = x >= 10 && x < 110 && y >= 20 && y < 70;
      const std::uint32_t want =
          inside ? p[static_cast<size_t>((y - 20 + 7) * 320 + (x - 10 + 5))] & 0xFFFFFFu : 0;
      ASSERT_EQ(shown[0][static_cast<size_t>(y * 320 + x)], want) << x << "," << y;
    }
}

}  // namespace
