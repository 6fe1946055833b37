// Frame and page-switch times of the viewer through a real device, one
// source for both programs: natively with the X11 device (on an X server),
// in the browser with the web device. scripts/web-bench.sh runs both on the
// same issue and prints the ratios.
//
// Run in a folder with the issue (config.ini, data/). Prints
//   menu_frame_us <median> <mean>
//   present_us <median> <mean>
//   page_switch_ms <median> <mean>
// menu_frame: one user_screen_redraw of the menu (the fractal, the text and
// the presentation); present: the whole framebuffer put through the device
// alone; page_switch: load_scene of a page and its first frame.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/viewer/scene.h"
#include "engine/debug_log.h"
#include "engine/device/device.h"
#include "engine/main_loop.h"
#include "engine/memory.h"
#include "engine/tarnix_fs.h"
#include "engine/wm/wm.h"

namespace {

double now_us() {
  using namespace std::chrono;
  return static_cast<double>(
             duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) /
         1000.0;
}

void report(const char* name, std::vector<double> v, double unit) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  std::printf("%s %.1f %.1f\n", name, v[v.size() / 2] / unit,
              sum / static_cast<double>(v.size()) / unit);
}

}  // namespace

int main(int argc, char** argv) {
  wm.argc = argc;
  wm.argv = argv;
  g_skip_frames = 1;
  debug_reset();
  get_disks();
  read_file_with_options(user_config_file_name);
  win_init(user_window_name, user_window_xsize, user_window_ysize, user_window_flags, &wm);
  user_init(&wm);
  // Let the screen appear (map, first expose) before timing.
  for (int i = 0; i < 200; i++) device_event_handler(&wm);

  for (int i = 0; i < 30; i++) user_screen_redraw(&wm);
  std::vector<double> menu;
  for (int i = 0; i < 300; i++) {
    const double t = now_us();
    user_screen_redraw(&wm);
    menu.push_back(now_us() - t);
  }
  // The presentation alone: the whole framebuffer through the device.
  std::vector<double> present;
  const solvane_window* root = wm.root;
  for (int i = 0; root != nullptr && root->fb != nullptr && i < 300; i++) {
    const double t = now_us();
    device_draw_bitmap(0, 0, root->fb_xsize, root->fb_ysize, 0, 0, root->fb_xsize, root->fb_ysize,
                       root->fb, &wm);
    present.push_back(now_us() - t);
  }
  std::vector<double> pages;
  for (int round = 0; round < 2; round++) {
    for (std::int32_t p = 0; p < SCENE_PAGES; p++) {
      const double t = now_us();
      load_scene(p, &wm);
      user_screen_redraw(&wm);
      pages.push_back(now_us() - t);
      load_scene(SCENE_MENU, &wm);
    }
  }
  report("menu_frame_us", menu, 1.0);
  if (!present.empty()) report("present_us", present, 1.0);
  report("page_switch_ms", pages, 1000.0);
  std::fflush(stdout);

  user_close(&wm);
  win_close(&wm);
  debug_close();
  mem_free_all();
  return 0;
}
