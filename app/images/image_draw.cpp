// Blits of the image record into the direct-draw framebuffer, and the
// application's colour mixing rule.
#include "app/images/image.h"

#include "engine/wm/wm.h"

std::uint32_t mix_color(std::uint32_t old_color, std::uint32_t new_color, std::int32_t w) {
  if (w <= 0) return old_color;
  if (w > 255) return new_color;
  // g_mul is indexed as rows of 256 entries, the weight choosing the row and the channel value the
  // column. With w in 1..255 here, 256 - w is also in 1..255. Old 100, new 200 and w 64 give
  // (19200 + 12800) >> 8 = 125.
  const std::uint16_t* mn = g_mul + (static_cast<std::uint32_t>(w) << 8);
  const std::uint16_t* mo = g_mul + (static_cast<std::uint32_t>(256 - w) << 8);
  const std::uint32_t r = (mo[(old_color >> 16) & 255] + mn[(new_color >> 16) & 255]) >> 8;
  const std::uint32_t g = (mo[(old_color >> 8) & 255] + mn[(new_color >> 8) & 255]) >> 8;
  const std::uint32_t b = (mo[old_color & 255] + mn[new_color & 255]) >> 8;
  return (r << 16) | (g << 8) | b;
}

void draw_image(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                const image* img, window_manager* wm, std::uint8_t invert) {
  if (!img || !img->data || !wm || !wm->dd_pixels) return;
  // A corner left of or above the framebuffer draws nothing at all, unlike in the grayscale blits,
  // which cut such a picture. It also keeps the remaining widths and heights computed below at 1
  // or more.
  if (x < 0 || y < 0 || x >= wm->dd_xsize || y >= wm->dd_ysize) return;
  if (xsize < 1 || ysize < 1 || img->xsize < 1 || img->ysize < 1) return;
  // 18.14 fixed-point steps; 64-bit so that large pictures cannot overflow.
  const std::uint64_t sx =
      (static_cast<std::uint64_t>(img->xsize) << 14) / static_cast<std::uint32_t>(xsize);
  // 100 source rows drawn 200 high give a step of 8192, half a row, so each source row appears
  // twice. The division rounds down, so the last position still falls inside the source.
  const std::uint64_t sy =
      (static_cast<std::uint64_t>(img->ysize) << 14) / static_cast<std::uint32_t>(ysize);
  // The inversion flips the top byte too: 0xFF102030 is stored as 0x00EFDFCF.
  const std::uint32_t mask = invert ? 0xFFFFFFFFu : 0u;
  const std::size_t stride = static_cast<std::size_t>(wm->dd_xsize);
  // The steps come from the requested size; what falls outside the
  // framebuffer is not drawn.
  const std::int32_t rows = ysize < wm->dd_ysize - y ? ysize : wm->dd_ysize - y;
  // Comparing with the room left avoids forming x + xsize, which could overflow for a large
  // requested size.
  const std::int32_t cols = xsize < wm->dd_xsize - x ? xsize : wm->dd_xsize - x;
  std::uint64_t fy = 0;
  for (std::int32_t i = 0; i < rows; i++, fy += sy) {
    const std::uint8_t* src_row =
        img->data + static_cast<std::size_t>(fy >> 14) * static_cast<std::size_t>(img->xsize) * 3;
    std::uint32_t* dst =
        wm->dd_pixels + static_cast<std::size_t>(y + i) * stride + static_cast<std::size_t>(x);
    std::uint64_t fx = 0;
    for (std::int32_t j = 0; j < cols; j++, fx += sx) {
      const std::uint8_t* p = src_row + static_cast<std::size_t>(fx >> 14) * 3;
      const std::uint32_t c = 0xFF000000u + (static_cast<std::uint32_t>(p[0]) << 16) +
                              (static_cast<std::uint32_t>(p[1]) << 8) + p[2];
      dst[j] = c ^ mask;
    }
  }
}

void grayscale_draw_image_with_alpha(std::int32_t x, std::int32_t y, const image* picture,
                                     const image* mask, window_manager* wm) {
  if (!picture || !picture->data || picture->ysize < 1 || picture->xsize < 1) return;
  if (!mask || !mask->data || !wm || !wm->dd_pixels) return;
  // The mask is read with the picture's pixel index: it must be as large.
  if (static_cast<std::int64_t>(mask->xsize) * mask->ysize <
      static_cast<std::int64_t>(picture->xsize) * picture->ysize)
    return;
  // Pictures come from data files: parts outside the framebuffer are cut off.
  const std::size_t stride = static_cast<std::size_t>(wm->dd_xsize);
  const std::size_t pw = static_cast<std::size_t>(picture->xsize);
  for (std::int32_t row = 0; row < picture->ysize; row++) {
    // Added in 64 bits, so a position near the 32-bit limit cannot wrap back into view. Rows above
    // the top are skipped because later ones may be visible; past the bottom none can be, so the
    // loop ends.
    const std::int64_t ty = static_cast<std::int64_t>(y) + row;
    if (ty < 0) continue;
    if (ty >= wm->dd_ysize) break;
    std::uint32_t* dst = wm->dd_pixels + static_cast<std::size_t>(ty) * stride;
    // Start of the row in both images. The mask's rows line up with the picture's when the two are
    // equally wide, as the index steps by the picture's width.
    const std::size_t k0 = static_cast<std::size_t>(row) * pw;
    for (std::int32_t col = 0; col < picture->xsize; col++) {
      const std::int64_t tx = static_cast<std::int64_t>(x) + col;
      if (tx < 0) continue;
      if (tx >= wm->dd_xsize) break;
      const std::uint8_t a = mask->data[k0 + static_cast<std::size_t>(col)];
      if (a == 0) continue;
      // 65793 is 0x010101, which repeats the grey value in three channels: 0x80 becomes 0x808080.
      // The largest product is 0xFFFFFF, so nothing carries into the top byte.
      const std::uint32_t grey =
          0xFF000000u + picture->data[k0 + static_cast<std::size_t>(col)] * 65793u;
      // A mask value stops at 255, so mix_color still keeps 1/256 of the old pixel: white over
      // black at 255 gives 254. The stored pixel has top byte 0.
      dst[tx] = mix_color(dst[tx], grey, a);
    }
  }
}

void grayscale_draw_image(std::int32_t x, std::int32_t y, const image* source, image* destination,
                          window_manager* /*wm*/) {
  if (!source || !source->data || !destination || !destination->data) return;
  // Parts outside the destination are cut off.
  const std::size_t stride = static_cast<std::size_t>(destination->xsize);
  const std::size_t sw = static_cast<std::size_t>(source->xsize);
  for (std::int32_t row = 0; row < source->ysize; row++) {
    const std::int64_t ty = static_cast<std::int64_t>(y) + row;
    if (ty < 0) continue;
    if (ty >= destination->ysize) break;
    std::uint8_t* dst = destination->data + static_cast<std::size_t>(ty) * stride;
    const std::uint8_t* src = source->data + static_cast<std::size_t>(row) * sw;
    for (std::int32_t col = 0; col < source->xsize; col++) {
      const std::int64_t tx = static_cast<std::int64_t>(x) + col;
      if (tx < 0) continue;
      if (tx >= destination->xsize) break;
      // Zero counts as transparent, so a black source pixel leaves the destination as it was;
      // other values replace it without mixing.
      if (src[col] != 0) dst[tx] = src[col];
    }
  }
}
