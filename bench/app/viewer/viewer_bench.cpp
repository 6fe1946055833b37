// One complete frame (redraw_scene into the framebuffer) of the menu and of
// a page with a full band of text and a full-screen overlay, at 640 x 480
// and 1920 x 1080; load_scene of a page (JPEG 2000 decode included) and of
// each page of the demo issue in turn (BM_load_scene).
//
//   build/bench/app/viewer/viewer_bench --benchmark_min_time=1
//
// Built a second time as viewer_x11_frame_bench with the X11 device on
// Xvfb: the menu frame drawn and presented (draw_screen, then XSync) at
// scales 1 to 3, with shared memory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/images/image.h"
#include "app/issue/issue.h"
#include "app/viewer/background.h"
#include "app/viewer/font.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#include "engine/main_loop.h"
#include "engine/utils.h"
#include "engine/wm/wm.h"
#ifdef VIEWER_BENCH_X11
#include <X11/Xlib.h>

#include "engine/device/device.h"
#include "tests/support/xvfb.h"
#else
#include "tests/support/recording_device.h"
#endif

namespace {

window_manager bench_wm{};
std::int32_t screen_w = 0, screen_h = 0;

// A font picture of 32 x 8 cells of 16 x 36 pixels with glyphs 5 to 12
// pixels wide, like the magazine's.
void install_font() {
  constexpr std::int32_t cw = 16, ch = 36;
  font = new_image(32 * cw, 8 * ch, 1);
  std::fill(font->data, font->data + font->xsize * font->ysize, std::uint8_t{0});
  for (std::int32_t c = 33; c < 256; c++) {
    const std::int32_t x0 = (c % 32) * cw, y0 = (c / 32) * ch;
    const std::int32_t w = 5 + c % 8;
    for (std::int32_t r = 8; r < 30; r++)
      for (std::int32_t k = 1; k <= w; k++)
        font->data[(y0 + r) * font->xsize + x0 + k] = (r * 7 + k * 3 + c) % 4 ? 255 : 120;
  }
  measure_font(32, 8);
}

image* gray(std::int32_t w, std::int32_t h, std::uint32_t seed) {
  image* img = new_image(w, h, 1);
  std::uint32_t s = seed;
  for (std::int32_t i = 0; i < w * h; i++) {
    s = noise_step(s);
    img->data[i] = static_cast<std::uint8_t>(s >> 24);
  }
  return img;
}

void set_text(const std::string& t, std::int32_t width) {
  std::memcpy(temp_text, t.c_str(), t.size() + 1);
  prepare_text(temp_text, width, &bench_wm);
}

#ifdef VIEWER_BENCH_X11
std::int32_t screen_scale = 0;
xvfb_guard* server = nullptr;
#endif

void screen(std::int32_t w, std::int32_t h, std::int32_t scale = 1) {
#ifdef VIEWER_BENCH_X11
  if (screen_w == w && screen_h == h && screen_scale == scale) return;
  if (screen_w != 0) win_close(&bench_wm);
  if (server == nullptr) {
    server = new xvfb_guard;
    if (!xvfb_start(&server->server, 2000, 1500, 24)) return;
    setenv("DISPLAY", server->server.name.c_str(), 1);
  }
  option_values[OPTION_SCALE] = scale;
  screen_scale = scale;
#else
  (void)scale;
  if (screen_w == w && screen_h == h) return;
  rec_reset();
#endif
  bench_wm = window_manager{};
  option_values[0] = w;
  option_values[1] = h;
  win_init("bench", w, h, 0, &bench_wm);
  solvane_window* root = new_window("desktop", 0, 0, w, h, 0, nullptr, nullptr, &bench_wm);
  show_window(root, &bench_wm);
  recalc_regions(&bench_wm);
  direct_draw_init(root, w, h, &bench_wm);
  direct_draw_set_current_window(root, &bench_wm);
  if (!font) install_font();
  if (!temp_text) create_text_buffer();
  screen_w = w;
  screen_h = h;
#ifdef VIEWER_BENCH_X11
  // Let the window appear before measuring.
  for (int i = 0; i < 200; ++i) device_event_handler(&bench_wm);
  XSync(static_cast<Display*>(bench_wm.x_display), False);
#endif
}

std::string menu_text() {
  std::string t = "#Kalmaris #4 (2007)\r\n\r\n";
  for (int k = 0; k < 31; k++) {
    if (k % 8 == 0) t += "#\xd0\xe0\xe7\xe4\xe5\xeb " + std::to_string(k / 8) + "\r\n";
    t += "\xd1\xf2\xe0\xf2\xfc\xff " + std::to_string(k) + ": an article of the issue\r\n";
  }
  return t;
}

std::string page_text() {
  std::string t = "#\xc7\xe0\xe3\xee\xeb\xee\xe2\xee\xea \xf1\xf2\xe0\xf2\xfc\xe8\r\n";
  for (int k = 0; k < 300; k++)
    t += "\xd2\xe5\xea\xf1\xf2 \xf1\xf2\xe0\xf2\xfc\xe8 and some latin words in between, "
         "number " +
         std::to_string(k) + " \x85 ";
  return t;
}

void BM_menu_frame(benchmark::State& state) {
  screen(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
         static_cast<std::int32_t>(state.range(2)));
  current_scene = SCENE_MENU;
  text_center = 1;
  y_dec = 3;
  draw_page_num = 0;
  clear_image(back_image);
  back_image = nullptr;
  build_palette(&bench_wm);
  set_text(menu_text(), 435);
  clear_image(fg_image_color);
  clear_image(fg_image_alpha);
  fg_image_color = fg_image_alpha = nullptr;
  yoffset = 0;
  font_select_y = -1;
  for (auto _ : state) {
    redraw_scene(&bench_wm);
#ifdef VIEWER_BENCH_X11
    draw_screen(&bench_wm);
    XSync(static_cast<Display*>(bench_wm.x_display), False);
#endif
    benchmark::ClobberMemory();
  }
}

[[maybe_unused]] void BM_page_frame(benchmark::State& state) {
  const auto w = static_cast<std::int32_t>(state.range(0));
  const auto h = static_cast<std::int32_t>(state.range(1));
  screen(w, h);
  current_scene = 3;
  text_center = 0;
  y_dec = 1;
  draw_page_num = 1;
  xoffset = 10;
  white_text = black_text = 0xFF000000u;
  clear_image(back_image);
  back_image = new_image(1024, 768, 0);
  for (std::int32_t i = 0; i < 1024 * 768 * 3; i++)
    back_image->data[i] = static_cast<std::uint8_t>(i * 13);
  set_text(page_text(), 435);
  clear_image(fg_image_color);
  clear_image(fg_image_alpha);
  fg_image_color = gray(w, h, 1);
  fg_image_alpha = gray(w, h, 2);
  yoffset = 200;
  y_speed = 0;
  for (auto _ : state) {
    redraw_scene(&bench_wm);
    benchmark::ClobberMemory();
  }
}

// The counts of one 640 x 480 menu frame (240 rows of 320 blocks, the
// opening view) with each iteration kernel this machine has.
[[maybe_unused]] void BM_fractal_kernel(benchmark::State& state) {
  const auto index = static_cast<std::int32_t>(state.range(0));
  std::vector<float> re(320);
  for (std::int32_t k = 0; k < 320; k++) re[k] = -0.35f + static_cast<float>(k) * (0.3f / 320.0f);
  std::vector<std::int32_t> out(320);
  if (!fractal_counts_with(index, re.data(), 0.4f, -0.24f, 0.7f, out.data(), 320)) {
    state.SkipWithError("kernel not available here");
    return;
  }
  for (auto _ : state) {
    float im = 0.4f;
    for (std::int32_t row = 0; row < 240; row++, im += 0.2f / 240.0f)
      fractal_counts_with(index, re.data(), im, -0.24f, 0.7f, out.data(), 320);
    benchmark::DoNotOptimize(out.data());
  }
}

// Page 0 of an issue in a scratch folder: a 640 x 480 JPEG 2000
// background, its text and the overlay pair as JPEGs.
[[maybe_unused]] void BM_load_scene_page(benchmark::State& state) {
  screen(640, 480);
  const std::string dir = (std::filesystem::temp_directory_path() / "viewer-bench-XXXXXX").string();
  std::string templ = dir;
  if (!mkdtemp(templ.data())) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string old_cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(templ);
  std::filesystem::create_directories(issue::data_folder);
  {
    std::ofstream f("back.ppm", std::ios::binary);
    f << "P6\n640 480\n255\n";
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 640; x++) {
        const char px[3] = {static_cast<char>(x * 255 / 640), static_cast<char>(y * 255 / 480),
                            static_cast<char>((x * y) >> 8)};
        f.write(px, 3);
      }
    std::ofstream g("fg.pgm", std::ios::binary);
    g << "P5\n640 480\n255\n";
    for (int i = 0; i < 640 * 480; i++) g.put(static_cast<char>(i % 640 < 320 ? 255 : i % 251));
    std::ofstream t(issue::page_text(0), std::ios::binary);
    t << page_text();
  }
  const auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  const bool ok =
      run(std::string("opj_compress -i back.ppm -o ") + issue::page_background(0) +
          " >/dev/null 2>&1") &&
      run(std::string("cjpeg -grayscale -outfile ") + issue::overlay_color_file + " fg.pgm") &&
      run(std::string("cjpeg -grayscale -outfile ") + issue::overlay_alpha_file + " fg.pgm");
  if (!ok) {
    state.SkipWithError("opj_compress or cjpeg failed");
  } else {
    for (auto _ : state) load_scene(0, &bench_wm);
  }
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(templ);
}

#if defined(MAKE_ISSUE_PROGRAM) && defined(DEMO_ISSUE_SOURCE)
// The page switch of the real issue: load_scene of each of the demo issue's
// 31 pages in turn (its J2K backgrounds, one JPEG, the texts and the overlay
// pair), the issue made by make_issue --demo in a scratch folder first. One
// iteration switches through all 31 pages; the counters give the median and
// the slowest switch in wall time, and the median in the main thread's CPU
// time (OpenJPEG's workers not counted).
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
double wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_load_scene(benchmark::State& state) {
  screen(640, 480);
  std::string templ = (std::filesystem::temp_directory_path() / "viewer-bench-XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string issue = templ + "/issue";
  const std::string cmd = std::string("'") + MAKE_ISSUE_PROGRAM + "' --demo '" + DEMO_ISSUE_SOURCE +
                          "' '" + issue + "' >/dev/null 2>&1";
  const std::string old_cwd = std::filesystem::current_path().string();
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("make_issue --demo failed");
  } else {
    std::filesystem::current_path(issue);
    load_scene(SCENE_MENU, &bench_wm);
    std::vector<double> wall, cpu;
    for (auto _ : state) {
      for (std::int32_t page = 0; page < SCENE_PAGES; page++) {
        const double w0 = wall_ms(), c0 = thread_cpu_ms();
        load_scene(page, &bench_wm);
        wall.push_back(wall_ms() - w0);
        cpu.push_back(thread_cpu_ms() - c0);
      }
    }
    state.counters["median_ms"] = median(wall);
    state.counters["median_cpu_ms"] = median(cpu);
    state.counters["max_ms"] = wall.empty() ? 0 : *std::max_element(wall.begin(), wall.end());
    load_scene(SCENE_MENU, &bench_wm);
  }
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(templ);
}
#endif

}  // namespace

#ifdef VIEWER_BENCH_X11
BENCHMARK(BM_menu_frame)
    ->ArgNames({"w", "h", "scale"})
    ->Args({640, 480, 1})
    ->Args({640, 480, 2})
    ->Args({640, 480, 3})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (screen_w != 0) win_close(&bench_wm);
  delete server;
  return 0;
}
#else
BENCHMARK(BM_menu_frame)->Args({640, 480, 1})->Args({1920, 1080, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_page_frame)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_load_scene_page)->Unit(benchmark::kMillisecond);
#if defined(MAKE_ISSUE_PROGRAM) && defined(DEMO_ISSUE_SOURCE)
BENCHMARK(BM_load_scene)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_fractal_kernel)
    ->ArgName("kernel")
    ->DenseRange(FRACTAL_KERNEL_PLAIN, FRACTAL_KERNELS - 1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
#endif
