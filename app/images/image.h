// The application's in-memory picture and the blits that put it on screen.
// Pixel layouts (the code that makes an image and the code that draws it
// agree on one): colour 3 bytes R, G, B; grayscale 1 byte; 32-bit 4 bytes
// B, G, R and one unused byte. Rows from the top, no padding.
#pragma once

#include <cstdint>

struct window_manager;

struct image {
  std::int32_t xsize;
  std::int32_t ysize;
  std::uint8_t* data;  // memory-manager block; may be null
};

// New image with uncleared pixels: xsize * ysize bytes ("grayscale image")
// when grayscale is non-zero, otherwise four bytes a pixel ("new image").
// Null when a size is negative, the block would not fit in 32 bits, or an
// allocation fails.
image* new_image(std::int32_t xsize, std::int32_t ysize, std::int32_t grayscale);
// Releases the pixels and the record; null is ignored.
void clear_image(image* img);

// Mixes `new_color` into `old_color` with weight w: 0 keeps old, above 255
// gives new (top byte included), 1..255 mixes each channel
// (old * (256 - w) + new * w) >> 8 through g_mul, top byte 0.
std::uint32_t mix_color(std::uint32_t old_color, std::uint32_t new_color, std::int32_t w);

// Draws a colour image scaled (nearest neighbour, 18.14 fixed point) to
// xsize by ysize at (x, y) of the current framebuffer; optionally inverted.
// Nothing when the corner is outside the framebuffer; the part of the
// rectangle beyond its right or bottom edge is not drawn.
void draw_image(std::int32_t x, std::int32_t y, std::int32_t xsize, std::int32_t ysize,
                const image* img, window_manager* wm, std::uint8_t invert);
// Mixes a grayscale picture into the current framebuffer through a
// grayscale mask of the same size (a smaller mask draws nothing); the part
// outside the framebuffer is cut off.
void grayscale_draw_image_with_alpha(std::int32_t x, std::int32_t y, const image* picture,
                                     const image* mask, window_manager* wm);
// Copies the non-zero pixels of one grayscale image into another; the part
// outside the destination is cut off.
void grayscale_draw_image(std::int32_t x, std::int32_t y, const image* source, image* destination,
                          window_manager* wm);
