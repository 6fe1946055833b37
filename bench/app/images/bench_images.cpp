// Decoding speed: load_jpeg against libjpeg-turbo (tjDecompress2, RGB
// output, the same file in the same run) at 640x480 and 4000x3000, 4:2:0,
// quality 90; load_j2k on a 640x480 lossy codestream with 1 and 4 OpenJPEG
// threads. The files are made once with ImageMagick, cjpeg and
// opj_compress in the build tree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/images/j2k.h"
#include "app/images/jpeg.h"
#include "engine/debug_log.h"
#include "engine/memory.h"
#ifdef HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

const std::string dir = SOLVANE_BENCH_DATA;

bool exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Photo-like content: a plasma with noise.
std::string picture(int w, int h) {
  const std::string base = dir + "/photo_" + std::to_string(w) + "x" + std::to_string(h);
  if (!exists(base + ".jpg")) {
    const std::string cmd =
        "mkdir -p " + dir + " && convert -seed 21 -size " + std::to_string(w) + "x" +
        std::to_string(h) + " plasma:fractal -attenuate 0.3 +noise Gaussian -depth 8 " + base +
        ".ppm && cjpeg -quality 90 -sample 2x2 " + base + ".ppm > " + base +
        ".jpg && opj_compress -i " + base + ".ppm -o " + base + ".j2k -r 20 > /dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return base;
}

std::vector<unsigned char> read_all(const std::string& path) {
  std::vector<unsigned char> d;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
    std::fclose(f);
  }
  return d;
}

// While a heap holds a block the memory manager keeps its marker file; a
// block held across the loop keeps that file work out of the timings (the
// viewer always holds blocks in both heaps).
struct held_blocks {
  void* d = mem_new(MEM_HEAP_DYNAMIC, 16, "bench", 0);
  void* s = mem_new(MEM_HEAP_STORAGE, 16, "bench", 0);
  ~held_blocks() {
    mem_free(d);
    mem_free(s);
  }
};

void BM_load_jpeg(benchmark::State& state) {
  held_blocks held;
  const std::string path =
      picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))) + ".jpg";
  for (auto _ : state) {
    image* img = load_jpeg(path.c_str(), 0);
    benchmark::DoNotOptimize(img->data);
    mem_free(img->data);
    mem_free(img);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_load_jpeg)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

#ifdef HAVE_TURBOJPEG
// libjpeg-turbo from the file (read included, as load_jpeg reads it too).
void BM_tjDecompress2(benchmark::State& state) {
  const std::string path =
      picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))) + ".jpg";
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    // A new picture each time, as load_jpeg makes one.
    std::unique_ptr<unsigned char[]> out(
        new unsigned char[static_cast<std::size_t>(state.range(0) * state.range(1) * 3)]);
    std::vector<unsigned char> file = read_all(path);
    int w = 0, h = 0, sub = 0, cs = 0;
    tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &sub, &cs);
    if (tjDecompress2(tj, file.data(), file.size(), out.get(), w, 0, h, TJPF_RGB, 0) != 0)
      std::abort();
    benchmark::DoNotOptimize(out.get());
  }
  tjDestroy(tj);
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_tjDecompress2)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
#endif

void BM_load_j2k(benchmark::State& state) {
  held_blocks held;
  const std::string path = picture(640, 480) + ".j2k";
  hide_debug();
  j2k_decode_threads = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    image* img = load_j2k(path.c_str(), 0);
    if (!img) std::abort();
    benchmark::DoNotOptimize(img->data);
    clear_image(img);
  }
  j2k_decode_threads = 1;
}
BENCHMARK(BM_load_j2k)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
