// Region kit adapter, the region pass and the edge controllers.
#include "tests/engine/wm/wm_fixture.h"

namespace {

using R = std::vector<std::vector<int>>;

TEST(RegionKit, Operations) {
  MWCLIPREGION* a = GdAllocRectRegion(0, 0, 10, 10);
  MWCLIPREGION* b = GdAllocRectRegion(3, 3, 6, 6);
  GdSubtractRegion(a, a, b);
  EXPECT_EQ(WmTest::rects(a), (R{{0, 0, 10, 3}, {0, 3, 3, 6}, {6, 3, 10, 6}, {0, 6, 10, 10}}));
  EXPECT_EQ(GdPtInRegion(a, 0, 0), 1);
  EXPECT_EQ(GdPtInRegion(a, 4, 4), 0);
  EXPECT_EQ(GdPtInRegion(a, 10, 5), 0);  // right edge is exclusive
  EXPECT_EQ(GdPtInRegion(nullptr, 0, 0), 0);
  GdUnionRegion(a, a, b);
  EXPECT_EQ(WmTest::rects(a), (R{{0, 0, 10, 10}}));
  MWCLIPREGION* c = GdAllocRegion();
  EXPECT_EQ(c->num_rects, 0);
  GdCopyRegion(c, b);
  EXPECT_EQ(WmTest::rects(c), (R{{3, 3, 6, 6}}));
  GdSetRectRegion(c, 5, 5, 5, 9);  // degenerate: empty
  EXPECT_EQ(c->num_rects, 0);
  MWCLIPREGION* e = GdAllocRectRegion(4, 4, 4, 4);
  EXPECT_EQ(e->num_rects, 0);
  for (auto* r : {a, b, c, e}) GdDestroyRegion(r);
  GdDestroyRegion(nullptr);
}

class Regions : public WmTest {};

TEST_F(Regions, ChildHidesParentAndSiblingsStack) {
  solvane_window* root = make_root();
  solvane_window* c = new_window("c", 10, 10, 100, 50, 0, root, nullptr, &wm);
  show_window(c, &wm);
  recalc_regions(&wm);
  EXPECT_EQ(rects(c->visible_region), (R{{10, 10, 110, 60}}));
  EXPECT_EQ(rects(root->visible_region),
            (R{{0, 0, 640, 10}, {0, 10, 10, 60}, {110, 10, 640, 60}, {0, 60, 640, 480}}));

  // B over A: B whole, A without the overlap; B's child cut at B's edge.
  solvane_window* a = new_window("A", 200, 100, 100, 100, 0, root, nullptr, &wm);
  solvane_window* b = new_window("B", 250, 150, 100, 100, 0, root, nullptr, &wm);
  solvane_window* bc = new_window("bc", 80, 10, 50, 10, 0, b, nullptr, &wm);
  show_window(root, &wm);
  recalc_regions(&wm);
  EXPECT_EQ(b->abs_x, 250);
  EXPECT_EQ(bc->abs_x, 330);
  EXPECT_EQ(rects(bc->visible_region), (R{{330, 160, 350, 170}}));
  EXPECT_EQ(rects(a->visible_region), (R{{200, 100, 300, 150}, {200, 150, 250, 200}}));
  EXPECT_EQ(GdPtInRegion(b->visible_region, 260, 160), 1);
  EXPECT_EQ(GdPtInRegion(b->visible_region, 335, 165), 0);  // the child's part

  // Hidden subtree: no regions below it, even for shown children.
  hide_window(b, &wm);
  show_window(bc, &wm);
  recalc_regions(&wm);
  EXPECT_EQ(b->visible_region, nullptr);
  EXPECT_EQ(bc->visible_region, nullptr);
  EXPECT_EQ(rects(a->visible_region), (R{{200, 100, 300, 200}}));
}

TEST_F(Regions, WindowOutsideParentGetsEmptyRegion) {
  solvane_window* root = make_root();
  solvane_window* off = new_window("off", 700, 10, 50, 50, 0, root, nullptr, &wm);
  solvane_window* kid = new_window("kid", 0, 0, 5, 5, 0, off, nullptr, &wm);
  show_window(root, &wm);
  recalc_regions(&wm);
  ASSERT_NE(off->visible_region, nullptr);
  EXPECT_EQ(off->visible_region->num_rects, 0);
  EXPECT_EQ(kid->visible_region, nullptr);
}

TEST_F(Regions, PercentControllersFollowParent) {
  solvane_window* root = make_root();
  solvane_window* p = new_window("p", 0, 0, 300, 100, 0, root, nullptr, &wm);
  solvane_window* w = new_window("w", 0, 0, 1, 1, 0, p, nullptr, &wm);
  set_window_controller(w, 0, &wm, 10, CTL_END);
  set_window_controller(w, 2, &wm, CTL_PERCENT, 50, CTL_END);
  show_window(root, &wm);
  recalc_regions(&wm);
  EXPECT_EQ(w->x, 10);
  EXPECT_EQ(w->xsize, 140);
  p->xsize = 400;
  recalc_regions(&wm);
  EXPECT_EQ(w->xsize, 190);
  EXPECT_EQ(w->ctl_done, 1);
}

TEST_F(Regions, DialogButtonProgramSwapsEdges) {
  solvane_window* root = make_root();
  solvane_window* dlg = new_window("dlg", 0, 0, 200, 120, 0, root, nullptr, &wm);
  solvane_window* btn = new_window("ok", 10, 0, 60, 0, 0, dlg, nullptr, &wm);
  const int h = 8;
  set_window_controller(btn, 1, &wm, CTL_PERCENT, 100, CTL_SUB, 2, CTL_END);
  set_window_controller(btn, 3, &wm, CTL_PERCENT, 100, CTL_SUB, h + 14, CTL_END);
  show_window(root, &wm);
  recalc_regions(&wm);
  EXPECT_EQ(btn->ysize, h + 12);
  EXPECT_EQ(btn->y + btn->ysize, 118);
}

TEST_F(Regions, ReferenceWindowRunsFirst) {
  solvane_window* root = make_root();
  solvane_window* left = new_window("left", 0, 0, 30, 20, 0, root, nullptr, &wm);
  solvane_window* right = new_window("right", 0, 0, 50, 20, 0, root, nullptr, &wm);
  // `right` starts where `left` ends plus 5; the pass visits `right` first
  // (later siblings first), so the reference must lay out `left` early.
  set_window_controller(right, 0, &wm, CTL_WIN, left, CTL_X2, CTL_ADD, 5, CTL_END);
  // A pointer already cast to a pointer-sized integer is kept whole.
  set_window_controller(right, 2, &wm, CTL_WIN, reinterpret_cast<std::intptr_t>(left), CTL_X2,
                        CTL_ADD, 55u, CTL_END);
  set_window_controller(left, 0, &wm, 100, CTL_END);
  set_window_controller(left, 2, &wm, 130, CTL_END);
  show_window(root, &wm);
  recalc_regions(&wm);
  EXPECT_EQ(left->x, 100);
  EXPECT_EQ(right->x, 135);
  EXPECT_EQ(right->xsize, 50);
}

TEST_F(Regions, RunControllerWordTable) {
  solvane_window* root = make_root();
  solvane_window* ref = new_window("ref", 7, 9, 20, 30, 0, root, nullptr, &wm);
  ref->ctl_done = 1;
  const ctl_word r = reinterpret_cast<ctl_word>(ref);
  struct row {
    std::vector<ctl_word> program;
    std::int32_t start, parent, want;
  } rows[] = {
      {{CTL_PERCENT, -50, CTL_END}, 0, 3, -1},  // truncation toward zero
      {{CTL_AT_LEAST, 20, CTL_END}, 12, 0, 20},
      {{CTL_AT_LEAST, 20, CTL_END}, 25, 0, 25},
      {{CTL_AT_MOST, 20, CTL_END}, 25, 0, 20},
      {{CTL_ADD, 5, 6, CTL_END}, 1, 0, 6},  // mode returns to set after a number
      {{1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 8},  // 8 words, no end
      {{CTL_ADD, 1, CTL_ADD, 1, CTL_ADD, 1, CTL_ADD, 1}, 0, 0, 4},
      {{CTL_WIN, r, CTL_X2, CTL_SUB, CTL_Y1, CTL_END}, 0, 0, 18},  // mode kept after a coordinate
      {{CTL_WIN, r, CTL_SUB, CTL_Y2, CTL_Y2, CTL_END}, 100, 0, 22},
      {{CTL_PERCENT, CTL_ADD, 10, CTL_END}, 5, 200, 25},
      // The product wraps in 32 bits before the division.
      {{CTL_PERCENT, 100000, CTL_END}, 0, 30000, -12949672},
  };
  for (const row& t : rows) {
    ctl_word prog[8];
    for (int i = 0; i < 8; i++)
      prog[i] = i < static_cast<int>(t.program.size()) ? t.program[i] : ctl_word{CTL_END};
    std::int32_t v = t.start;
    run_controller(nullptr, prog, &v, t.parent, &wm);
    EXPECT_EQ(v, t.want) << "row " << (&t - rows);
    // A program of 32-bit words, exactly as long as written, gives the same
    // value when it names no window.
    if (t.program[0] == CTL_WIN) continue;
    std::vector<std::int32_t> narrow(t.program.begin(), t.program.end());
    v = t.start;
    run_controller(nullptr, narrow.data(), &v, t.parent, &wm);
    EXPECT_EQ(v, t.want) << "32-bit row " << (&t - rows);
  }
  // In 32-bit words CTL_WIN names no window: its coordinates read nothing.
  const std::int32_t no_ref[] = {CTL_WIN, 0x1234, CTL_X2, CTL_END};
  std::int32_t v = 3;
  run_controller(nullptr, no_ref, &v, 0, &wm);
  EXPECT_EQ(v, 3);
  const std::int32_t cut[] = {CTL_WIN, CTL_END};
  run_controller(nullptr, cut, &v, 0, &wm);
  EXPECT_EQ(v, 3);
}

TEST_F(Regions, SetControllerCopiesUpToEnd) {
  solvane_window* w = new_window("w", 0, 0, 1, 1, 0, nullptr, nullptr, &wm);
  set_window_controller(w, 4, &wm, 1, CTL_END);
  EXPECT_EQ(w->ctl_set, 1);  // flag set even for an unknown edge
  EXPECT_EQ(w->ctl_left[0], CTL_END);
  set_window_controller(w, 1, &wm, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  EXPECT_EQ(w->ctl_top[7], 8);
  set_window_controller(w, 1, &wm, 5, CTL_END);
  EXPECT_EQ(w->ctl_top[0], 5);
  EXPECT_EQ(w->ctl_top[1], CTL_END);
  EXPECT_EQ(w->ctl_top[2], 3);          // the rest keeps its old words
  set_window_controller(w, 1, &wm, 7);  // the end marker is implied
  EXPECT_EQ(w->ctl_top[0], 7);
  EXPECT_EQ(w->ctl_top[1], CTL_END);
  EXPECT_EQ(w->ctl_top[2], 3);
}

}  // namespace
