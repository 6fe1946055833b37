/*
 * Pairs a picture record with its separately allocated pixel block: new_image gives back both or
 * neither, and clear_image releases both.
 */
#include "app/images/image.h"

#include "engine/memory.h"

image* new_image(std::int32_t xsize, std::int32_t ysize, std::int32_t grayscale) {
  if (xsize < 0 || ysize < 0) return nullptr;
  // Each size is below 2^31, so even at four bytes a pixel the product stays below 2^64 and cannot
  // wrap before the check.
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(xsize) * static_cast<std::uint64_t>(ysize) * (grayscale ? 1u : 4u);
  if (bytes > UINT32_MAX) return nullptr;
  auto* img = static_cast<image*>(mem_new(MEM_HEAP_DYNAMIC, sizeof(image), "new image", 0));
  if (!img) return nullptr;
  img->xsize = xsize;
  img->ysize = ysize;
  img->data =
      static_cast<std::uint8_t*>(mem_new(MEM_HEAP_STORAGE, static_cast<std::uint32_t>(bytes),
                                         grayscale ? "grayscale image" : "new image", 0));
  if (!img->data) {
    mem_free(img);
    return nullptr;
  }
  return img;
}

void clear_image(image* img) {
  if (!img) return;
  if (img->data) mem_free(img->data);
  mem_free(img);
}
