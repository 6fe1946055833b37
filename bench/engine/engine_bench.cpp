// The calls every other part of the program makes most: block allocation and
// release, and one log message (file append plus standard output).
// Runs in a fresh temporary directory; the log's echo goes to /dev/null.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "engine/debug_log.h"
#include "engine/memory.h"

namespace {

void bm_mem_new_free(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  void* keep = mem_new(MEM_HEAP_DYNAMIC, 16, "keep", 0);  // the list is not empty
  for (auto _ : state) {
    void* p = mem_new(MEM_HEAP_DYNAMIC, size, "bench", 0);
    benchmark::DoNotOptimize(p);
    mem_free(p);
  }
  mem_free(keep);
}
BENCHMARK(bm_mem_new_free)->Arg(64)->Arg(65536);

void bm_dprint(benchmark::State& state) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  for (auto _ : state) dprint("MAIN: screen_xsize = %d %s\n", 640, "text");
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(null_fd);
  std::remove("log.txt");
}
BENCHMARK(bm_dprint);

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/solvane-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  hide_debug();
  mem_free_all();
  std::remove("log.txt");
  if (chdir("/") != 0) return 1;
  rmdir(dir.c_str());
  return 0;
}
