// JPEG 2000 codestream loader (raw J2K codestream, not the JP2 boxes),
// decoded by OpenJPEG from a copy of the whole file in memory.
#pragma once

#include <cstdint>

#include "app/images/image.h"

// Largest decoded size accepted: samples summed over all components, as the
// codestream header announces them (the library holds 4 bytes a sample).
constexpr std::uint64_t J2K_MAX_SAMPLES = 3ull << 25;

// Decodes the codestream into the colour layout (components 0, 1, 2 as
// R, G, B; one or two components repeat component 0 in all three bytes;
// four or more use the first three). Samples are shifted by component 0's
// precision down (or up, below 8 bits) to 8 bits and cut to the low byte.
// A component whose size differs from component 0's leaves its byte 0.
// The second argument is ignored. Null, after the log line
// "Error in opj_decode()", when the file cannot be decoded.
image* load_j2k(const char* path, std::int32_t ignored);

// Worker threads OpenJPEG may use inside one decode (1: none). The engine
// itself stays single-threaded.
extern std::int32_t j2k_decode_threads;
