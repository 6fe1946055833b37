// Presenting a framebuffer through device_draw_bitmap on Xvfb: whole frames
// of 640 x 480 and 1920 x 1080 on 24-bit and 16-bit screens. Each frame is
// synchronised with the server (XSync), so the time includes the transfer
// and the server's copy, not only queuing. "convert" is the conversion into
// the device's buffer alone (a put of zero size).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "engine/debug_log.h"
#include "engine/device/device.h"
#include "engine/device/x11/device_x11.h"
#include "engine/main_loop.h"
#include "engine/wm/wm.h"
#include "tests/support/xvfb.h"

namespace {

window_manager bench_wm{};
int open_depth = 0;
xvfb_guard* servers[33] = {};

// One Xvfb per depth, a window of the frame's size on it.
bool open_screen(int depth, int width, int height) {
  static bool quiet = (hide_debug(), read_file_with_options(nullptr), true);
  (void)quiet;
  if (open_depth == depth && bench_wm.screen_xsize == width && bench_wm.screen_ysize == height)
    return true;
  if (open_depth != 0) device_end(&bench_wm);
  open_depth = 0;
  if (servers[depth] == nullptr) {
    servers[depth] = new xvfb_guard;
    if (!xvfb_start(&servers[depth]->server, 1920, 1080, depth)) return false;
  }
  setenv("DISPLAY", servers[depth]->server.name.c_str(), 1);
  bench_wm = window_manager{};
  device_start("bench", width, height, 0, &bench_wm);
  if (bench_wm.x_display == nullptr) return false;
  // Let the window appear before measuring.
  for (int i = 0; i < 200; ++i) device_event_handler(&bench_wm);
  XSync(static_cast<Display*>(bench_wm.x_display), False);
  open_depth = depth;
  return true;
}

std::vector<std::uint32_t> frame(int width, int height) {
  std::vector<std::uint32_t> f(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint32_t>(i * 2654435761u);
  return f;
}

void present(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int depth = static_cast<int>(state.range(2));
  if (!open_screen(depth, width, height)) {
    state.SkipWithError("no Xvfb");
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
  const int depth = static_cast<int>(state.range(2));
  if (!open_screen(depth, width, height)) {
    state.SkipWithError("no Xvfb");
    return;
  }
  std::vector<std::uint32_t> f = frame(width, height);
  for (auto _ : state) {
    device_draw_bitmap(0, 0, 0, 0, 0, 0, width, height, f.data(), &bench_wm);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "depth"});
  for (int depth : {24, 16}) {
    b->Args({640, 480, depth});
    b->Args({1920, 1080, depth});
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(present)->Apply(sizes)->UseRealTime();
BENCHMARK(convert)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (open_depth != 0) device_end(&bench_wm);
  for (xvfb_guard* g : servers) delete g;
  return 0;
}
