// JPEG 2000 codestream loader (raw J2K codestream, not the JP2 boxes),
// decoded by OpenJPEG from a copy of the whole file in memory.
#pragma once

#include <cstdint>

#include "app/images/image.h"
#include "app/images/jpeg.h"

// Largest picture accepted, as the codestream header announces it: the JPEG
// loader's limit in pixels for every component, and samples summed over all
// components at most four such components (the library holds 4 bytes a
// sample). j2k_max_pixels starts at J2K_MAX_PIXELS; a fuzz target may lower it.
constexpr std::uint64_t J2K_MAX_PIXELS = JPEG_MAX_PIXELS;
constexpr std::uint64_t J2K_MAX_COMPONENTS_AT_MAX = 4;
extern std::uint64_t j2k_max_pixels;
// The library's bookkeeping of one tile, and of one component of a tile, as
// measured with OpenJPEG 2.5 (about 9 KB and 1 KB): a header announcing
// tens of thousands of tiny tiles costs hundreds of MB before any pixel is
// decoded. That estimate may reach the picture's own samples (4 bytes
// each), and this floor in any case.
constexpr std::uint64_t J2K_TILE_COST = 8192;
constexpr std::uint64_t J2K_TILE_COMPONENT_COST = 1024;
constexpr std::uint64_t J2K_TILE_MEMORY_FLOOR = 64ull << 20;

// Why the last load_j2k gave null: too_large when the header announced more
// than the limits (width and height then hold the announced picture size),
// tiles (their number) when its tiles would take more memory than allowed,
// otherwise the file could not be read or decoded.
struct j2k_failure_s {
  bool too_large;
  std::uint64_t width;
  std::uint64_t height;
  std::uint64_t tiles;
};
extern j2k_failure_s j2k_last_failure;

// Decodes the codestream into the colour layout (components 0, 1, 2 as
// R, G, B; one or two components repeat component 0 in all three bytes;
// four or more use the first three). Samples are shifted by component 0's
// precision down (or up, below 8 bits) to 8 bits and cut to the low byte.
// A component whose size differs from component 0's leaves its byte 0.
// The second argument is ignored. Null, after the log line
// "Error in opj_decode()", when the file cannot be decoded.
image* load_j2k(const char* path, std::int32_t ignored);

// Worker threads OpenJPEG may use inside one decode (1: none); by default
// the machine's processors, at most 4. The engine itself stays
// single-threaded: the workers live only inside one load_j2k call.
extern std::int32_t j2k_decode_threads;
