// Decoding speed: load_jpeg against libjpeg-turbo (tjDecompress2, RGB
// output, the same file in the same run) at 640x480 and 4000x3000, 4:2:0,
// quality 90, on a noisy plasma and (BM_photo) on a photograph at three
// sizes, two qualities and two samplings; load_j2k on a 640x480 lossy codestream with 1 and 4
// OpenJPEG threads. The files are made once with ImageMagick, cjpeg and opj_compress in the build
// tree.
#include <benchmark/benchmark.h>

#include <chrono>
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

// Natural photographs: a picture of Debian's mate-backgrounds package
// (fetched with apt-get download into a cache directory on first use, never
// part of the tree), scaled and cropped to the size and encoded with cjpeg.
// Each iteration decodes the file once with load_jpeg and once with
// tjDecompress2 (file read included for both), alternating; the row's time
// is ours, the counters give libjpeg-turbo's time and the ratio.
std::string photo_cache() {
  if (const char* env = std::getenv("SOLVANE_PHOTO_CACHE")) return env;
  return dir + "/photos";
}

std::string photo(int w, int h, int quality, bool s444) {
  const std::string cache = photo_cache();
  const std::string src =
      cache + "/deb/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";
  if (!exists(src)) {
    const std::string cmd = "mkdir -p " + cache + " && cd " + cache +
                            " && apt-get download mate-backgrounds > /dev/null 2>&1 && "
                            "dpkg-deb -x mate-backgrounds_*.deb deb";
    if (std::system(cmd.c_str()) != 0 || !exists(src)) {
      std::fprintf(stderr, "bench_images: cannot fetch mate-backgrounds into %s\n", cache.c_str());
      std::abort();
    }
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string ppm = cache + "/elephants_" + size + ".ppm";
  const std::string jpg = cache + "/elephants_" + size + "_q" + std::to_string(quality) +
                          (s444 ? "_444" : "_420") + ".jpg";
  if (!exists(ppm)) {
    const std::string cmd = "convert " + src + " -resize " + size + "^ -gravity center -extent " +
                            size + " -type TrueColor -depth 8 " + ppm;
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  if (!exists(jpg)) {
    const std::string cmd = "cjpeg -quality " + std::to_string(quality) +
                            (s444 ? " -sample 1x1 " : " -sample 2x2 ") + ppm + " > " + jpg;
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return jpg;
}

// Args: width, height, quality, 444 (1) or 420 (0).
void BM_photo(benchmark::State& state) {
  held_blocks held;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::string path = photo(w, h, static_cast<int>(state.range(2)), state.range(3) != 0);
  tjhandle tj = tjInitDecompress();
  double ours = 0, theirs = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = clock::now();
    image* img = load_jpeg(path.c_str(), 0);
    benchmark::DoNotOptimize(img->data);
    mem_free(img->data);
    mem_free(img);
    const auto t1 = clock::now();
    {
      std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<std::size_t>(w) * h * 3]);
      std::vector<unsigned char> file = read_all(path);
      if (tjDecompress2(tj, file.data(), file.size(), out.get(), w, 0, h, TJPF_RGB, 0) != 0)
        std::abort();
      benchmark::DoNotOptimize(out.get());
    }
    const auto t2 = clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    ours += a;
    theirs += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);
  }
  tjDestroy(tj);
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * ours / n;
  state.counters["tj_ms"] = 1e3 * theirs / n;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " q" +
                 std::to_string(state.range(2)) + (state.range(3) ? " 4:4:4" : " 4:2:0"));
}
void photo_cases(benchmark::internal::Benchmark* b) {
  for (const auto& wh : {std::pair{640, 480}, std::pair{1920, 1080}, std::pair{4000, 3000}})
    for (int q : {75, 90})
      for (int s444 : {0, 1}) b->Args({wh.first, wh.second, q, s444});
}
BENCHMARK(BM_photo)->Apply(photo_cases)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

void BM_load_j2k(benchmark::State& state) {
  held_blocks held;
  const std::string path = picture(640, 480) + ".j2k";
  hide_debug();
  const std::int32_t threads = j2k_decode_threads;
  j2k_decode_threads = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    image* img = load_j2k(path.c_str(), 0);
    if (!img) std::abort();
    benchmark::DoNotOptimize(img->data);
    clear_image(img);
  }
  j2k_decode_threads = threads;
}
BENCHMARK(BM_load_j2k)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
