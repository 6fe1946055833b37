// Region adapter: pixman's 32-bit regions do the arithmetic; after every
// change the rectangles are copied into the record's own array, so readers
// never touch pixman types.
#include "engine/wm/region/region.h"

#include <pixman.h>

#include <cstddef>
#include <new>

#include "engine/memory.h"

static_assert(sizeof(pixman_region32_t) <= sizeof(MWCLIPREGION{}.kit),
              "room for the pixman region");
static_assert(alignof(pixman_region32_t) <= 8, "kit alignment");
// A pixman box is laid out as MWRECT: x1, y1, x2, y2 = left, top, right,
// bottom, all 32-bit, right and bottom exclusive.
static_assert(sizeof(pixman_box32_t) == sizeof(MWRECT));
static_assert(offsetof(pixman_box32_t, x1) == offsetof(MWRECT, left));
static_assert(offsetof(pixman_box32_t, y1) == offsetof(MWRECT, top));
static_assert(offsetof(pixman_box32_t, x2) == offsetof(MWRECT, right));
static_assert(offsetof(pixman_box32_t, y2) == offsetof(MWRECT, bottom));

namespace {

pixman_region32_t* kit_of(MWCLIPREGION* r) {
  return std::launder(reinterpret_cast<pixman_region32_t*>(r->kit));
}

// Copies pixman's rectangles into r->rects, growing the array when needed.
void sync(MWCLIPREGION* r) {
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(kit_of(r), &n);
  if (n > r->capacity) {
    const std::int32_t cap = n + 4;
    auto* grown = static_cast<MWRECT*>(mem_new(
        MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(cap) * sizeof(MWRECT), "region rects", 0));
    if (!grown) {
      // Out of memory: keep the old array but list nothing.
      r->num_rects = 0;
      r->extents = MWRECT{0, 0, 0, 0};
      return;
    }
    mem_free(r->rects);
    r->rects = grown;
    r->capacity = cap;
  }
  for (int i = 0; i < n; i++) {
    r->rects[i] = MWRECT{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
  }
  r->num_rects = n;
  const pixman_box32_t* e = pixman_region32_extents(kit_of(r));
  r->extents = n ? MWRECT{e->x1, e->y1, e->x2, e->y2} : MWRECT{0, 0, 0, 0};
}

// Rectangle as pixman's (x, y, width, height); degenerate gives empty.
void set_rect(pixman_region32_t* p, std::int32_t left, std::int32_t top, std::int32_t right,
              std::int32_t bottom) {
  if (left >= right || top >= bottom) {
    pixman_region32_clear(p);
    return;
  }
  const pixman_box32_t box{left, top, right, bottom};
  pixman_region32_fini(p);
  pixman_region32_init_rects(p, &box, 1);
}

}  // namespace

MWCLIPREGION* GdAllocRegion() {
  auto* r = static_cast<MWCLIPREGION*>(
      mem_new(MEM_HEAP_DYNAMIC, sizeof(MWCLIPREGION), "GdAllocRegion", 0));
  if (!r) return nullptr;
  r->num_rects = 0;
  r->capacity = 0;
  r->rects = nullptr;
  r->extents = MWRECT{0, 0, 0, 0};
  pixman_region32_init(new (r->kit) pixman_region32_t);
  return r;
}

MWCLIPREGION* GdAllocRectRegion(std::int32_t left, std::int32_t top, std::int32_t right,
                                std::int32_t bottom) {
  MWCLIPREGION* r = GdAllocRegion();
  if (r) GdSetRectRegion(r, left, top, right, bottom);
  return r;
}

void GdDestroyRegion(MWCLIPREGION* r) {
  if (!r) return;
  pixman_region32_fini(kit_of(r));
  mem_free(r->rects);
  mem_free(r);
}

void GdSetRectRegion(MWCLIPREGION* r, std::int32_t left, std::int32_t top, std::int32_t right,
                     std::int32_t bottom) {
  if (!r) return;
  set_rect(kit_of(r), left, top, right, bottom);
  sync(r);
}

void GdCopyRegion(MWCLIPREGION* d, MWCLIPREGION* s) {
  if (!d || !s || d == s) return;
  pixman_region32_copy(kit_of(d), kit_of(s));
  sync(d);
}

void GdSubtractRegion(MWCLIPREGION* d, MWCLIPREGION* a, MWCLIPREGION* b) {
  if (!d || !a || !b) return;
  pixman_region32_subtract(kit_of(d), kit_of(a), kit_of(b));
  sync(d);
}

void GdUnionRegion(MWCLIPREGION* d, MWCLIPREGION* a, MWCLIPREGION* b) {
  if (!d || !a || !b) return;
  pixman_region32_union(kit_of(d), kit_of(a), kit_of(b));
  sync(d);
}

int GdPtInRegion(MWCLIPREGION* r, std::int32_t x, std::int32_t y) {
  if (!r) return 0;
  return pixman_region32_contains_point(kit_of(r), x, y, nullptr) ? 1 : 0;
}
