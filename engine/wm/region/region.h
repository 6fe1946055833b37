// Clip regions: sets of pixels kept as non-overlapping rectangles.
//
// The arithmetic is done by pixman's 32-bit regions behind this adapter; the
// rectangles are copied into a plain array after every operation so that
// drawing code reads `num_rects` and `rects` directly without any pixman
// type in sight. Right and bottom edges are exclusive.
#pragma once

#include <cstdint>

struct MWRECT {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;   // exclusive
  std::int32_t bottom;  // exclusive
};
static_assert(sizeof(MWRECT) == 16, "MWRECT is four 32-bit words");

struct MWCLIPREGION {
  std::int32_t num_rects;  // number of rectangles in `rects`; 0: empty
  std::int32_t capacity;   // room in `rects`
  MWRECT* rects;           // the rectangles, banded top to bottom
  MWRECT extents;          // bounding box (all zero when empty)
  // Storage of the pixman region that does the arithmetic.
  alignas(8) unsigned char kit[32];
};

// New empty region; null when out of memory.
MWCLIPREGION* GdAllocRegion();
// New region of one rectangle; empty when left >= right or top >= bottom.
MWCLIPREGION* GdAllocRectRegion(std::int32_t left, std::int32_t top, std::int32_t right,
                                std::int32_t bottom);
// Frees a region; null is ignored.
void GdDestroyRegion(MWCLIPREGION* r);
// r becomes the one rectangle (empty when degenerate).
void GdSetRectRegion(MWCLIPREGION* r, std::int32_t left, std::int32_t top, std::int32_t right,
                     std::int32_t bottom);
// d becomes a copy of s.
void GdCopyRegion(MWCLIPREGION* d, MWCLIPREGION* s);
// d becomes a minus b (d may be a or b).
void GdSubtractRegion(MWCLIPREGION* d, MWCLIPREGION* a, MWCLIPREGION* b);
// d becomes the union of a and b (d may be a or b).
void GdUnionRegion(MWCLIPREGION* d, MWCLIPREGION* a, MWCLIPREGION* b);
// 1 when (x, y) lies in one of r's rectangles, else 0; 0 for null.
int GdPtInRegion(MWCLIPREGION* r, std::int32_t x, std::int32_t y);
