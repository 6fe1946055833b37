#include "app/images/j2k.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "engine/cpu_features.h"
#include "engine/debug_log.h"
#include "engine/memory.h"
#include "engine/tarnix_fs.h"

namespace {
// OpenJPEG's own workers shorten a decode on a machine with spare cores;
// past four the start-up of the pool outweighs what they save.
std::int32_t default_decode_threads() {
  const int cpus = opj_get_num_cpus();
  return cpus < 1 ? 1 : (cpus > 4 ? 4 : cpus);
}
}  // namespace

std::int32_t j2k_decode_threads = default_decode_threads();

namespace {
// A decode takes several large blocks (the library's tile and component
// buffers, the input, the picture). With the C library's defaults each one
// is mapped anew and its pages zeroed by the kernel on every picture; once
// per program, blocks below 32 MiB are made to come from the heap and freed
// memory stays there (up to 128 MiB) for the next picture.
void keep_large_blocks_in_the_heap() {
#if defined(__GLIBC__)
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    return true;
  }();
  (void)done;
#endif
}
}  // namespace
std::uint64_t j2k_max_pixels = J2K_MAX_PIXELS;
j2k_failure_s j2k_last_failure;

namespace {

struct memory_stream {
  const std::uint8_t* data;
  OPJ_SIZE_T size;
  OPJ_SIZE_T pos;
};

OPJ_SIZE_T stream_read(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<memory_stream*>(user);
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  const OPJ_SIZE_T left = s->size - s->pos;
  if (n > left) n = left;
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return n;
}

OPJ_OFF_T stream_skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<memory_stream*>(user);
  if (n < 0) {
    const auto back = static_cast<OPJ_SIZE_T>(-n);
    if (back > s->pos) return -1;
    s->pos -= back;
    return n;
  }
  const OPJ_SIZE_T left = s->size - s->pos;
  const OPJ_SIZE_T step = static_cast<OPJ_SIZE_T>(n) > left ? left : static_cast<OPJ_SIZE_T>(n);
  s->pos += step;
  return static_cast<OPJ_OFF_T>(step);
}

OPJ_BOOL stream_seek(OPJ_OFF_T pos, void* user) {
  auto* s = static_cast<memory_stream*>(user);
  if (pos < 0 || static_cast<OPJ_SIZE_T>(pos) > s->size) return OPJ_FALSE;
  s->pos = static_cast<OPJ_SIZE_T>(pos);
  return OPJ_TRUE;
}

// Library objects of one call, released together.
struct j2k_session {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* img = nullptr;
  std::uint8_t* input = nullptr;
  ~j2k_session() {
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    if (img) opj_image_destroy(img);
    mem_free(input);
  }
};

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// Checks the sizes the header announces before anything is decoded; a
// picture above the limits is noted in j2k_last_failure.
bool header_fits(const opj_image_t* img) {
  if (!img || img->numcomps == 0 || !img->comps) return false;
  std::uint64_t samples = 0;
  for (OPJ_UINT32 i = 0; i < img->numcomps; i++) {
    const opj_image_comp_t& c = img->comps[i];
    if (c.dx == 0 || c.dy == 0) return false;
    const std::uint64_t w = ceil_div(img->x1, c.dx) - ceil_div(img->x0, c.dx);
    const std::uint64_t h = ceil_div(img->y1, c.dy) - ceil_div(img->y0, c.dy);
    samples += w * h;
    if (w * h > j2k_max_pixels || samples > J2K_MAX_COMPONENTS_AT_MAX * j2k_max_pixels) {
      j2k_last_failure.too_large = true;
      j2k_last_failure.width = img->x1 - img->x0;
      j2k_last_failure.height = img->y1 - img->y0;
      return false;
    }
  }
  return true;
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// What a decode would hold, estimated from the main header's SIZ segment
// before the library reads it (reading the header already allocates every
// tile's coding parameters). tiles is 0 when the segment is not there or
// not sound; the library then refuses the file itself.
struct j2k_estimate {
  std::uint64_t tiles = 0;
  std::uint64_t tile_bytes = 0;    // the library's bookkeeping of all tiles
  std::uint64_t sample_bytes = 0;  // the decoded components, 4 bytes a sample
};

// a * b, or the largest value where the product would not fit.
std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

j2k_estimate estimate_decode(const std::uint8_t* d, std::size_t n) {
  j2k_estimate e;
  // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz
  // and Ssiz XRsiz YRsiz for each component.
  if (n < 42 || d[0] != 0xFF || d[1] != 0x4F || d[2] != 0xFF || d[3] != 0x51) return e;
  const std::uint32_t lsiz = (std::uint32_t{d[4]} << 8) | d[5];
  const std::uint32_t comps = (std::uint32_t{d[40]} << 8) | d[41];
  if (comps == 0 || lsiz < 38 + 3 * comps || n < 4 + std::size_t{lsiz}) return e;
  const std::uint64_t x1 = be32(d + 8), y1 = be32(d + 12), x0 = be32(d + 16), y0 = be32(d + 20);
  const std::uint64_t tw = be32(d + 24), th = be32(d + 28), tx0 = be32(d + 32), ty0 = be32(d + 36);
  if (tw == 0 || th == 0 || x1 <= x0 || y1 <= y0 || tx0 > x0 || ty0 > y0 || x1 <= tx0 || y1 <= ty0)
    return e;
  for (std::uint32_t i = 0; i < comps; i++) {
    const std::uint64_t dx = d[43 + 3 * i], dy = d[44 + 3 * i];
    if (dx == 0 || dy == 0) return e;
    // Each factor is below 2^32: the area fits, four bytes a sample may not.
    const std::uint64_t area =
        (ceil_div(x1, dx) - ceil_div(x0, dx)) * (ceil_div(y1, dy) - ceil_div(y0, dy));
    const std::uint64_t bytes = saturated_product(area, 4);
    e.sample_bytes = e.sample_bytes > UINT64_MAX - bytes ? UINT64_MAX : e.sample_bytes + bytes;
  }
  e.tiles = ceil_div(x1 - tx0, tw) * ceil_div(y1 - ty0, th);
  e.tile_bytes = saturated_product(e.tiles, J2K_TILE_COST + J2K_TILE_COMPONENT_COST * comps);
  return e;
}

// The tiles' bookkeeping may take as much memory as the picture itself, and
// J2K_TILE_MEMORY_FLOOR in any case; more is refused before decoding.
bool tiles_fit(const j2k_estimate& e) {
  const std::uint64_t samples_cap = 4 * J2K_MAX_COMPONENTS_AT_MAX * j2k_max_pixels;
  const std::uint64_t budget =
      std::max<std::uint64_t>(J2K_TILE_MEMORY_FLOOR, std::min(e.sample_bytes, samples_cap));
  return e.tile_bytes <= budget;
}

std::int32_t clamp_int(std::uint64_t v) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(v, 0x7FFFFFFF));
}

inline std::uint8_t to_byte(OPJ_INT32 v, int shift) {
  const auto u = static_cast<std::uint32_t>(v);
  if (shift >= 0) return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v >> shift));
  return static_cast<std::uint8_t>(u << -shift);
}

// dst[3i + k] = the low byte of plane k's sample i (what to_byte gives
// for shift 0).
void interleave_low_bytes_scalar(const OPJ_INT32* s0, const OPJ_INT32* s1, const OPJ_INT32* s2,
                                 std::size_t count, std::uint8_t* dst) {
  for (std::size_t i = 0; i < count; i++) {
    dst[3 * i] = static_cast<std::uint8_t>(s0[i]);
    dst[3 * i + 1] = static_cast<std::uint8_t>(s1[i]);
    dst[3 * i + 2] = static_cast<std::uint8_t>(s2[i]);
  }
}

#if defined(__SSE2__) && defined(SOLVANE_CPU_DISPATCH)
#define J2K_SSSE3 1
// The byte shuffles that spread 16 bytes of plane `plane` over output block
// `block` (bytes 16 * block .. 16 * block + 15 of 48); 0x80 leaves a zero.
constexpr std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> spread = [] {
  std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> m{};
  for (int block = 0; block < 3; block++)
    for (int plane = 0; plane < 3; plane++)
      for (int j = 0; j < 16; j++) {
        const int n = 16 * block + j;
        m[block][plane][j] = static_cast<std::uint8_t>(n % 3 == plane ? n / 3 : 0x80);
      }
  return m;
}();

// The low bytes of 16 samples.
__attribute__((target("ssse3"))) inline __m128i low_bytes16(const OPJ_INT32* s) {
  const __m128i ff = _mm_set1_epi32(0xFF);
  const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), ff);
  const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4)), ff);
  const __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), ff);
  const __m128i d = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12)), ff);
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

__attribute__((target("ssse3"))) void interleave_low_bytes_ssse3(const OPJ_INT32* s0,
                                                                 const OPJ_INT32* s1,
                                                                 const OPJ_INT32* s2,
                                                                 std::size_t count,
                                                                 std::uint8_t* dst) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16, dst += 48) {
    const __m128i p[3] = {low_bytes16(s0 + i), low_bytes16(s1 + i), low_bytes16(s2 + i)};
    for (int block = 0; block < 3; block++) {
      __m128i v = _mm_setzero_si128();
      for (int plane = 0; plane < 3; plane++)
        v = _mm_or_si128(
            v, _mm_shuffle_epi8(p[plane], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                              spread[block][plane].data()))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * block), v);
    }
  }
  interleave_low_bytes_scalar(s0 + i, s1 + i, s2 + i, count - i, dst);
}
const bool have_ssse3 = cpu_has(cpu_feature::ssse3);
#endif

void interleave_low_bytes(const OPJ_INT32* s0, const OPJ_INT32* s1, const OPJ_INT32* s2,
                          std::size_t count, std::uint8_t* dst) {
#ifdef J2K_SSSE3
  if (have_ssse3) {
    interleave_low_bytes_ssse3(s0, s1, s2, count, dst);
    return;
  }
#endif
  interleave_low_bytes_scalar(s0, s1, s2, count, dst);
}

}  // namespace

image* load_j2k(const char* path, std::int32_t /*ignored*/) {
  j2k_last_failure = {};
  keep_large_blocks_in_the_heap();
  j2k_session s;
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  params.infile[0] = 0;
  params.outfile[0] = 0;
  params.decod_format = 0;  // J2K codestream
  params.cod_format = 2;
  bool ok = true;
  s.codec = opj_create_decompress(OPJ_CODEC_J2K);
  ok = s.codec && opj_setup_decoder(s.codec, &params);
  if (ok && j2k_decode_threads > 1) opj_codec_set_threads(s.codec, j2k_decode_threads);

  std::int32_t size = path ? file_size(path) : 0;
  if (size < 0) size = 0;
  s.input = static_cast<std::uint8_t*>(
      mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(size), "load_j2k", 0));
  std::size_t got = 0;
  if (s.input && path) {
    if (std::FILE* f = std::fopen(path, "rb")) {
      got = std::fread(s.input, 1, static_cast<std::size_t>(size), f);
      std::fclose(f);
    }
  }
  // Only the bytes actually read are handed to the decoder.
  memory_stream ms{s.input, static_cast<OPJ_SIZE_T>(got), 0};
  if (const j2k_estimate e = estimate_decode(s.input, got); ok && s.input && !tiles_fit(e)) {
    j2k_last_failure.tiles = e.tiles;
    dprint("load_j2k: %s: %d tiles would take about %d MB to decode; refused\n", path,
           clamp_int(e.tiles), clamp_int(e.tile_bytes >> 20));
    ok = false;
  }
  if (ok && s.input) {
    s.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    ok = s.stream != nullptr;
  } else {
    ok = false;
  }
  if (ok) {
    opj_stream_set_user_data(s.stream, &ms, nullptr);
    opj_stream_set_user_data_length(s.stream, ms.size);
    opj_stream_set_read_function(s.stream, stream_read);
    opj_stream_set_skip_function(s.stream, stream_skip);
    opj_stream_set_seek_function(s.stream, stream_seek);
    ok = opj_read_header(s.stream, s.codec, &s.img) && header_fits(s.img) &&
         opj_decode(s.codec, s.stream, s.img) && opj_end_decompress(s.codec, s.stream);
  }
  const opj_image_comp_t* c0 = ok ? &s.img->comps[0] : nullptr;
  if (ok && (!c0->data || static_cast<std::uint64_t>(c0->w) * c0->h > j2k_max_pixels)) ok = false;
  if (!ok) {
    dprint("%s\n", "Error in opj_decode()");
    return nullptr;
  }

  auto* out = static_cast<image*>(mem_new(MEM_HEAP_DYNAMIC, sizeof(image), "load_j2k", 0));
  if (!out) return nullptr;
  out->xsize = static_cast<std::int32_t>(c0->w);
  out->ysize = static_cast<std::int32_t>(c0->h);
  const std::size_t count = static_cast<std::size_t>(c0->w) * c0->h;
  out->data = static_cast<std::uint8_t*>(
      mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(count * 3), "load_j2k", 0));
  if (!out->data) {
    out->xsize = out->ysize = 0;
    return out;
  }
  int shift = static_cast<int>(c0->prec) - 8;
  if (shift > 31) shift = 31;
  const opj_image_comp_t* c[3];
  bool whole = true;  // every byte comes from a component of c0's size
  for (int k = 0; k < 3; k++) {
    c[k] = s.img->numcomps >= 3 ? &s.img->comps[k] : c0;
    whole = whole && c[k]->data && c[k]->w == c0->w && c[k]->h == c0->h;
  }
  if (whole && shift == 0) {
    // 8-bit samples (the usual case): their low bytes, in a loop the
    // compiler turns into vector code.
    interleave_low_bytes(c[0]->data, c[1]->data, c[2]->data, count, out->data);
    return out;
  }
  if (whole) {
    // One pass over the three components.
    const OPJ_INT32 *s0 = c[0]->data, *s1 = c[1]->data, *s2 = c[2]->data;
    std::uint8_t* dst = out->data;
    for (std::size_t i = 0; i < count; i++, dst += 3) {
      dst[0] = to_byte(s0[i], shift);
      dst[1] = to_byte(s1[i], shift);
      dst[2] = to_byte(s2[i], shift);
    }
    return out;
  }
  std::memset(out->data, 0, count * 3);
  for (int k = 0; k < 3; k++) {
    const opj_image_comp_t* c = s.img->numcomps >= 3 ? &s.img->comps[k] : c0;
    if (!c->data || c->w != c0->w || c->h != c0->h) continue;
    std::uint8_t* dst = out->data + k;
    const OPJ_INT32* src = c->data;
    for (std::size_t i = 0; i < count; i++) dst[3 * i] = to_byte(src[i], shift);
  }
  return out;
}
