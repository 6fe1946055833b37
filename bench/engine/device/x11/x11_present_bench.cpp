// Presenting a framebuffer through device_draw_bitmap on Xvfb: whole frames
// of 640 x 480 and 1920 x 1080 on 24-bit and 16-bit screens, through shared
// memory (shm 1) and through plain puts (shm 0, as with SOLVANE_NO_SHM=1),
// side by side; and 640 x 480 enlarged 2 and 3 times. Each frame is
// synchronised with the server (XSync), so the time includes the transfer
// and the server's copy, not only queuing. "convert" is the conversion into
// the device's buffer alone.
//
//   build/bench/engine/device/x11/x11_present_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/debug_log.h"
#include "engine/device/device.h"
#include "engine/device/x11/device_x11.h"
#include "engine/device/x11/present_x11.h"
#include "engine/main_loop.h"
#include "engine/wm/wm.h"
#include "tests/support/xvfb.h"

namespace {

window_manager bench_wm{};
struct screen_key {
  int depth = 0, width = 0, height = 0, shm = -1, scale = 0;
  bool operator==(const screen_key&) const = default;
};
screen_key open_key{};
xvfb_guard* servers[33] = {};

// One Xvfb per depth (room for 1920 x 1440), a window of the frame's size
// (times the scale) on it.
bool open_screen(screen_key key) {
  static bool quiet = (hide_debug(), read_file_with_options(nullptr), true);
  (void)quiet;
  if (open_key == key) return true;
  if (open_key.depth != 0) device_end(&bench_wm);
  open_key = screen_key{};
  if (servers[key.depth] == nullptr) {
    servers[key.depth] = new xvfb_guard;
    if (!xvfb_start(&servers[key.depth]->server, 2000, 1500, key.depth)) return false;
  }
  setenv("DISPLAY", servers[key.depth]->server.name.c_str(), 1);
  setenv("SOLVANE_NO_SHM", key.shm ? "0" : "1", 1);
  option_values[OPTION_SCALE] = key.scale > 1 ? key.scale : -1;
  bench_wm = window_manager{};
  device_start("bench", key.width, key.height, 0, &bench_wm);
  if (bench_wm.x_display == nullptr) return false;
  // Let the window appear before measuring.
  for (int i = 0; i < 200; ++i) device_event_handler(&bench_wm);
  XSync(static_cast<Display*>(bench_wm.x_display), False);
  open_key = key;
  return device_x11::shm_active == (key.shm != 0);
}

std::vector<std::uint32_t> frame(int width, int height) {
  std::vector<std::uint32_t> f(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint32_t>(i * 2654435761u);
  return f;
}

void present(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const screen_key key{static_cast<int>(state.range(2)), width, height,
                       static_cast<int>(state.range(3)), static_cast<int>(state.range(4))};
  if (!open_screen(key)) {
    state.SkipWithError("no Xvfb or no shared memory");
    return;
  }
  std::vector<std::uint32_t> f = frame(width, height);
  Display* d = static_cast<Display*>(bench_wm.x_display);
  for (auto _ : state) {
    device_draw_bitmap(0, 0, width, height, 0, 0, width, height, f.data(), &bench_wm);
    XSync(d, False);
  }
  state.SetItemsProcessed(state.iterations());  // frames
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void convert(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int scale = static_cast<int>(state.range(3));
  if (!open_screen(screen_key{static_cast<int>(state.range(2)), width, height, 0, scale})) {
    state.SkipWithError("no Xvfb");
    return;
  }
  std::vector<std::uint32_t> f = frame(width, height);
  Display* d = static_cast<Display*>(bench_wm.x_display);
  // A put of nothing sets up the image for the frame's size.
  device_draw_bitmap(0, 0, 0, 0, 0, 0, width, height, f.data(), &bench_wm);
  for (auto _ : state) {
    device_x11::convert_rect(d, f.data(), width, 0, 0, width, height, scale < 1 ? 1 : scale);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "depth", "shm", "scale"});
  for (int depth : {24, 16})
    for (int shm : {0, 1}) {
      b->Args({640, 480, depth, shm, 1});
      b->Args({1920, 1080, depth, shm, 1});
    }
  for (int scale : {2, 3}) b->Args({640, 480, 24, 1, scale});
  b->Unit(benchmark::kMicrosecond);
}

void convert_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "depth", "scale"});
  for (int depth : {24, 16}) {
    b->Args({640, 480, depth, 1});
    b->Args({1920, 1080, depth, 1});
    b->Args({640, 480, depth, 3});
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(present)->Apply(sizes)->UseRealTime();
BENCHMARK(convert)->Apply(convert_sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (open_key.depth != 0) device_end(&bench_wm);
  for (xvfb_guard* g : servers) delete g;
  return 0;
}
