// Loader for uncompressed 24-bit Windows bitmaps (the fixed 54-byte header,
// bottom-up rows padded to 4 bytes).
#pragma once

#include <cstdint>

#include "app/images/image.h"

// Largest picture accepted, in pixels.
constexpr std::uint64_t BMP_MAX_PIXELS = 1ull << 28;

// Colour layout (R, G, B) when grayscale is 0, otherwise one byte a pixel,
// (b + g + r) / 3. Always returns a record (null only when the record itself
// cannot be allocated): a missing file gives sizes 0 and null data; a width
// or height that is not positive keeps the sizes read and null data; a
// picture whose rows the file does not hold, or one too large, gives sizes 0
// and null data.
image* load_bmp(const char* path, std::int32_t grayscale);
