/*
 * Turns a bitmap file into a picture record. load_bmp allocates the record first, reads the
 * header, checks the announced rows against the real file length, reads them into a staging block
 * and repacks them from there into the output block. Each return after mem_off passes through
 * mem_on, and the staging block is released before returning, so the caller is left with just the
 * record and its pixels.
 */
#include "app/images/bmp.h"

#include <cstdio>

#include "engine/memory.h"

namespace {

std::uint32_t read_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct file_guard {
  std::FILE* f;
  ~file_guard() {
    if (f) std::fclose(f);
  }
};

}  // namespace

image* load_bmp(const char* path, std::int32_t grayscale) {
  auto* img = static_cast<image*>(mem_new(MEM_HEAP_DYNAMIC, sizeof(image), "bmp image", 0));
  if (!img) return nullptr;
  img->xsize = img->ysize = 0;
  img->data = nullptr;
  mem_off();
  file_guard file{path ? std::fopen(path, "rb") : nullptr};
  if (!file.f) {
    mem_on();
    return img;
  }
  std::uint8_t header[54] = {};
  const std::size_t got = std::fread(header, 1, sizeof header, file.f);
  img->xsize = static_cast<std::int32_t>(read_le32(header + 18));
  img->ysize = static_cast<std::int32_t>(read_le32(header + 22));
  if (got < sizeof header || img->xsize <= 0 || img->ysize <= 0) {
    if (got < sizeof header) img->xsize = img->ysize = 0;
    mem_on();
    return img;
  }
  const std::uint64_t width = static_cast<std::uint64_t>(img->xsize);
  const std::uint64_t height = static_cast<std::uint64_t>(img->ysize);
  // Rounds a row up to a multiple of 4: width 5 has 15 pixel bytes and a stride of 16.
  const std::uint64_t stride = (width * 3 + 3) & ~std::uint64_t{3};
  const std::uint64_t rows_bytes = stride * height;
  // The staging block holds exactly the pixel rows; the file-size field is
  // not trusted for its size. The rows must be in the file (the padding of
  // the last row may be missing).
  long file_bytes = -1;
  if (std::fseek(file.f, 0, SEEK_END) == 0) file_bytes = std::ftell(file.f);
  // With width 5 and height 2, rows_bytes is 32 and needed is 31.
  const std::uint64_t needed = rows_bytes - (stride - width * 3);
  // The test against 54 comes before the cast, so a failed ftell (-1) cannot wrap to a huge
  // length. The pixel limit keeps the 32-bit sizes below exact: a row takes at most 4 bytes a
  // pixel, so rows_bytes stays within 2^30.
  if (width * height > BMP_MAX_PIXELS || file_bytes < 54 ||
      static_cast<std::uint64_t>(file_bytes) - 54 < needed ||
      std::fseek(file.f, 54, SEEK_SET) != 0) {
    img->xsize = img->ysize = 0;
    mem_on();
    return img;
  }
  auto* staging = static_cast<std::uint8_t*>(
      mem_new(MEM_HEAP_STORAGE, static_cast<std::uint32_t>(rows_bytes), "BMP data", 0));
  const std::size_t read = staging ? std::fread(staging, 1, rows_bytes, file.f) : 0;
  if (!staging || read < needed) {
    mem_free(staging);
    img->xsize = img->ysize = 0;
    mem_on();
    return img;
  }
  for (std::size_t i = read; i < rows_bytes; i++) staging[i] = 0;
  std::fclose(file.f);
  // Cleared so that file_guard does not close the file a second time.
  file.f = nullptr;
  const std::uint64_t out_bytes = width * height * (grayscale ? 1 : 3);
  auto* out = static_cast<std::uint8_t*>(
      mem_new(MEM_HEAP_STORAGE, static_cast<std::uint32_t>(out_bytes), "img data", 0));
  if (out) {
    std::uint8_t* dst = out;
    for (std::uint64_t y = 0; y < height; y++) {
      // With height 3, y 0 reads stored row 2.
      const std::uint8_t* src = staging + (height - 1 - y) * stride;
      if (grayscale) {
        for (std::uint64_t x = 0; x < width; x++, src += 3)
          *dst++ = static_cast<std::uint8_t>((src[0] + src[1] + src[2]) / 3);
      } else {
        for (std::uint64_t x = 0; x < width; x++, src += 3, dst += 3) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
        }
      }
    }
  } else {
    img->xsize = img->ysize = 0;
  }
  img->data = out;
  mem_free(staging);
  mem_on();
  return img;
}
