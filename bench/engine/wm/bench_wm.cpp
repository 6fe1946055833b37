// Framebuffer primitives and presentation. Opaque fills are reported in
// bytes per second next to memset of the same size in the same run.
//
// Run: build-wm/bench/engine/wm/bench_wm
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/debug_log.h"
#include "engine/device/null/null_device.h"
#include "engine/utils.h"
#include "engine/wm/wm.h"

// Presented pieces are copied into a screen buffer, as a real device's
// put-image does.
namespace {
// Stands in for the display: the scene constructor sizes it to W x H pixels and copy_to_screen
// writes into it, so presenting costs a real memory copy.
std::vector<std::uint32_t> g_screen;
std::int32_t g_screen_xsize = 0;

// Installed as the null device's bitmap hook. It does no clipping, so the target rectangle must
// lie inside g_screen and the source rectangle inside pic.
void copy_to_screen(std::int32_t dx, std::int32_t dy, std::int32_t w, std::int32_t h,
                    std::int32_t sx, std::int32_t sy, std::int32_t pw, std::int32_t,
                    const std::uint32_t* pic) {
  for (std::int32_t r = 0; r < h; r++) {
    // Source rows are pw pixels apart and target rows g_screen_xsize apart, hence one copy per
    // row. A piece at dx 40, dy 30 starts at element 30 * 640 + 40 = 19240.
    std::memcpy(&g_screen[static_cast<std::size_t>(dy + r) * g_screen_xsize + dx],
                pic + static_cast<std::size_t>(sy + r) * pw + sx, static_cast<std::size_t>(w) * 4);
  }
}
}  // namespace

namespace {

constexpr int W = 640, H = 480;
// One frame at four bytes a pixel, 1228800 bytes; the product is widened to 64 bits from its first
// factor.
constexpr std::int64_t BYTES = std::int64_t{W} * H * 4;

// Set-up and teardown shared by the drawing benchmarks; each builds its own before the timed loop,
// so neither is measured.
struct scene {
  window_manager wm{};
  solvane_window* root = nullptr;
  scene() {
    // The buffer gets its size before the hook is installed, so whatever is presented from then on
    // has memory to land in.
    g_screen.assign(static_cast<std::size_t>(W) * H, 0);
    g_screen_xsize = W;
    null_device_on_bitmap = copy_to_screen;
    win_init("bench", W, H, 0, &wm);
    root = new_window("desktop", 0, 0, W, H, 0, nullptr, nullptr, &wm);
    show_window(root, &wm);
    direct_draw_init(root, W, H, &wm);
    direct_draw_set_current_window(root, &wm);
    clear_screen(&wm);
  }
  ~scene() {
    // The root window goes while its manager is still open.
    remove_window(root, &wm);
    win_close(&wm);
  }
};

// Sizes: the viewer's 640x480 (fits in cache) and 1920x1080 (does not).
void BM_memset(benchmark::State& state) {
  const std::int64_t bytes = state.range(0) * state.range(1) * 4;
  std::vector<std::uint32_t> buf(static_cast<std::size_t>(bytes / 4));
  int v = 0;
  for (auto _ : state) {
    // The fill byte changes with each iteration, and the clobber below keeps the compiler from
    // dropping the stores.
    std::memset(buf.data(), v++ & 255, static_cast<std::size_t>(bytes));
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_memset)->Args({W, H})->Args({1920, 1080});

void BM_draw_box_opaque(benchmark::State& state) {
  const std::int32_t w = static_cast<std::int32_t>(state.range(0));
  const std::int32_t h = static_cast<std::int32_t>(state.range(1));
  scene s;
  // The scene starts at 640 x 480, so direct drawing is set up again at the measured size. Nothing
  // in the loop presents, so g_screen can stay smaller.
  direct_draw_init(s.root, w, h, &s.wm);
  direct_draw_set_current_window(s.root, &s.wm);
  std::uint32_t c = 0xFF000000u;
  for (auto _ : state) {
    draw_box(0, 0, w, h, c++, &s.wm);
    benchmark::DoNotOptimize(s.root->fb);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{w} * h * 4);
}
BENCHMARK(BM_draw_box_opaque)->Args({W, H})->Args({1920, 1080});

void BM_draw_box_blended_640x480(benchmark::State& state) {
  scene s;
  s.wm.dd_opacity = static_cast<std::int32_t>(state.range(0));
  std::uint32_t c = 0xFF102030u;
  for (auto _ : state) {
    draw_box(0, 0, W, H, c++, &s.wm);
    benchmark::DoNotOptimize(s.root->fb);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * BYTES);
  // Items are pixels here, 307200 per iteration.
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_draw_box_blended_640x480)->Arg(128)->Arg(40);

// 1000 lines between pseudo-random points, some reaching outside.
void BM_draw_line(benchmark::State& state) {
  scene s;
  s.wm.dd_opacity = static_cast<std::int32_t>(state.range(0));
  std::vector<std::array<int, 4>> lines;
  std::uint32_t seed = 12345;
  // Shifts the range back by an eighth: for W it is called with 800 and yields -100 to 699, for H
  // with 600 and yields -75 to 524. The fixed seed repeats the same lines in every run.
  auto next = [&](int range) {
    seed = rand_step(seed);
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(range)) - range / 8;
  };
  for (int i = 0; i < 1000; i++)
    lines.push_back({next(W * 5 / 4), next(H * 5 / 4), next(W * 5 / 4), next(H * 5 / 4)});
  std::int64_t pixels = 0;
  // Counts steps along the longer axis plus the starting pixel, so (0,0) to (10,4) gives 11. Parts
  // outside the window are included, which makes the counter approximate.
  for (const auto& l : lines) pixels += std::max(std::abs(l[2] - l[0]), std::abs(l[3] - l[1])) + 1;
  for (auto _ : state) {
    for (const auto& l : lines) draw_line(l[0], l[1], l[2], l[3], 0xFFFFFFFFu, &s.wm);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["approx_px_per_line"] = static_cast<double>(pixels) / 1000.0;
}
BENCHMARK(BM_draw_line)->Arg(255)->Arg(128);

// Presenting the 640x480 framebuffer through a region split by child windows.
void BM_present_640x480(benchmark::State& state) {
  scene s;
  const int kids = static_cast<int>(state.range(0));
  // Eight children end at x = 580 and y = 330, inside the window, and the 70-pixel step keeps
  // these 50-pixel-wide windows apart.
  for (int i = 0; i < kids; i++) {
    solvane_window* k =
        new_window("kid", 40 + i * 70, 30 + (i % 3) * 120, 50, 60, 0, s.root, nullptr, &s.wm);
    show_window(k, &s.wm);
  }
  // Must follow the last show_window, so that the loop presents through the split region and the
  // rects counter reports it.
  recalc_regions(&s.wm);
  for (auto _ : state) {
    draw_screen(&s.wm);
    benchmark::ClobberMemory();
  }
  // The rate is based on the full frame, however many children there are.
  state.SetBytesProcessed(state.iterations() * BYTES);
  state.counters["rects"] = s.root->visible_region->num_rects;
}
BENCHMARK(BM_present_640x480)->Arg(0)->Arg(8);

}  // namespace

int main(int argc, char** argv) {
  hide_debug();  // the manager's start-up lines would drown the table
  benchmark::Initialize(&argc, argv);
  // A mistyped flag ends the program before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
