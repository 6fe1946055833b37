// Decoding speed: load_jpeg against libjpeg-turbo (tjDecompress2, RGB
// output, the same file in the same run) at 640x480 and 4000x3000, 4:2:0,
// quality 90, on a noisy plasma and (BM_photo, BM_photo_warm) on
// photographs at three sizes, two qualities and three samplings; load_j2k on a 640x480 lossy
// codestream with 1 and 4 OpenJPEG threads. The files are made once with ImageMagick, cjpeg and
// opj_compress in the build tree.
#include <benchmark/benchmark.h>

#include <chrono>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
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

// Natural photographs from Debian packages, scaled and cropped to the size
// with ImageMagick and encoded with cjpeg: the forest path of
// plasma-workspace-wallpapers, the flowers of libjxl-testdata (both
// installed by scripts/deps/images.txt) and the elephants of
// mate-backgrounds (fetched with apt-get download into a cache directory on
// first use, never part of the tree). Each iteration decodes the file once
// with load_jpeg and once with tjDecompress2 (file read included for both),
// alternating; the row's time is ours, the counters give libjpeg-turbo's
// time and the ratio.
std::string photo_cache() {
  if (const char* env = std::getenv("SOLVANE_PHOTO_CACHE")) return env;
  return dir + "/photos";
}

struct photo_source {
  const char* name;
  const char* path;     // installed file, or one inside the fetched package
  const char* package;  // fetched with apt-get download when not null
};
constexpr photo_source photo_sources[] = {
    {"path", "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg", nullptr},
    {"flower", "/usr/share/libjxl-testdata/jxl/flower/flower.pnm", nullptr},
    {"elephants", "/deb/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg",
     "mate-backgrounds"},
};
constexpr const char* sampling_names[] = {"4:2:0", "4:2:2", "4:4:4"};
constexpr const char* sampling_args[] = {"2x2", "2x1", "1x1"};

std::string photo(int source, int w, int h, int quality, int sampling) {
  const std::string cache = photo_cache();
  const photo_source& ps = photo_sources[source];
  std::string src = ps.path;
  if (ps.package) {
    src = cache + ps.path;
    if (!exists(src)) {
      const std::string cmd = "mkdir -p " + cache + " && cd " + cache + " && apt-get download " +
                              ps.package + " > /dev/null 2>&1 && dpkg-deb -x " + ps.package +
                              "_*.deb deb";
      if (std::system(cmd.c_str()) != 0 || !exists(src)) {
        std::fprintf(stderr, "bench_images: cannot fetch %s into %s\n", ps.package, cache.c_str());
        std::abort();
      }
    }
  } else if (!exists(src)) {
    std::fprintf(stderr, "bench_images: %s is missing (scripts/install-deps.sh installs it)\n",
                 src.c_str());
    std::abort();
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string stem = cache + "/" + ps.name + "_" + size;
  const std::string ppm = stem + ".ppm";
  const std::string jpg =
      stem + "_q" + std::to_string(quality) + "_" + std::string(sampling_args[sampling]) + ".jpg";
  if (!exists(ppm)) {
    const std::string cmd = "mkdir -p " + cache + " && convert " + src + " -resize " + size +
                            "^ -gravity center -extent " + size + " -type TrueColor -depth 8 " +
                            ppm;
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  if (!exists(jpg)) {
    const std::string cmd = "cjpeg -quality " + std::to_string(quality) + " -sample " +
                            sampling_args[sampling] + " " + ppm + " > " + jpg;
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return jpg;
}

// Keeps freed large blocks in the C library's heap while alive, so that
// every decode after the first writes into memory already touched (both
// decoders then measure decoding, not the kernel's page faults).
struct warm_heap {
  explicit warm_heap(bool on) : on(on) {
#if defined(__GLIBC__)
    if (on) {
      mallopt(M_MMAP_THRESHOLD, 1 << 30);
      mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
#endif
  }
  ~warm_heap() {
#if defined(__GLIBC__)
    if (on) {
      mallopt(M_MMAP_THRESHOLD, 128 << 10);
      mallopt(M_TRIM_THRESHOLD, 128 << 10);
      malloc_trim(0);
    }
#endif
  }
  bool on;
};

// Args: source, width, height, quality, sampling (0 4:2:0, 1 4:2:2,
// 2 4:4:4). Fresh (BM_photo): every decode gets a new output block, as the
// viewer's load does, and libjpeg-turbo runs with its default (smooth)
// chroma upsampling. Warm (BM_photo_warm): both write into an output block
// that earlier decodes touched, and libjpeg-turbo uses
// TJFLAG_FASTUPSAMPLE, the chroma method of load_jpeg.
void photo_run(benchmark::State& state, bool warm) {
  held_blocks held;
  const int source = static_cast<int>(state.range(0));
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  const int quality = static_cast<int>(state.range(3));
  const int sampling = static_cast<int>(state.range(4));
  const std::string path = photo(source, w, h, quality, sampling);
  warm_heap heap(warm);
  tjhandle tj = tjInitDecompress();
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
  std::vector<unsigned char> kept;
  if (warm) kept.assign(bytes, 1);
  const int flags = warm ? TJFLAG_FASTUPSAMPLE : 0;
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
      std::unique_ptr<unsigned char[]> fresh(warm ? nullptr : new unsigned char[bytes]);
      unsigned char* out = warm ? kept.data() : fresh.get();
      std::vector<unsigned char> file = read_all(path);
      if (tjDecompress2(tj, file.data(), file.size(), out, w, 0, h, TJPF_RGB, flags) != 0)
        std::abort();
      benchmark::DoNotOptimize(out);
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
  state.SetLabel(std::string(photo_sources[source].name) + " " + std::to_string(w) + "x" +
                 std::to_string(h) + " q" + std::to_string(quality) + " " +
                 sampling_names[sampling]);
}
void BM_photo(benchmark::State& state) {
  photo_run(state, false);
}
void BM_photo_warm(benchmark::State& state) {
  photo_run(state, true);
}
// The two installed photographs at every size, quality and sampling; the
// elephants (fetched) at the qualities of earlier runs (75, 90) in 4:2:0
// and 4:4:4, selected with --benchmark_filter=.../2/.
void photo_cases(benchmark::internal::Benchmark* b) {
  for (const auto& wh : {std::pair{640, 480}, std::pair{1920, 1080}, std::pair{4000, 3000}}) {
    for (int source = 0; source < 2; source++)
      for (int q : {75, 95})
        for (int s = 0; s < 3; s++) b->Args({source, wh.first, wh.second, q, s});
    for (int q : {75, 90})
      for (int s : {0, 2}) b->Args({2, wh.first, wh.second, q, s});
  }
}
BENCHMARK(BM_photo)->Apply(photo_cases)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_photo_warm)->Apply(photo_cases)->UseManualTime()->Unit(benchmark::kMillisecond);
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
