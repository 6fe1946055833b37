// The region pass over the window tree and the edge controllers.
#include <algorithm>

#include "engine/wm/wm.h"
#include "engine/wrapping.h"

namespace {

// Set by a program word and applied to the number or window edge that follows; a run starts in
// MODE_SET, which replaces the value.
enum ctl_mode { MODE_SET, MODE_SUB, MODE_ADD, MODE_AT_MOST, MODE_AT_LEAST };

// With value 30 and v 50, MODE_SUB gives -20, MODE_ADD 80, MODE_AT_MOST 30, and MODE_AT_LEAST and
// MODE_SET give 50.
std::int32_t apply(std::int32_t value, std::int32_t v, ctl_mode mode) {
  switch (mode) {
    case MODE_SUB:
      return wrap_sub(value, v);
    case MODE_ADD:
      return wrap_add(value, v);
    case MODE_AT_MOST:
      return std::min(value, v);
    case MODE_AT_LEAST:
      return std::max(value, v);
    case MODE_SET:
      break;
  }
  return v;
}

// Runs the four programs of `w` and stores the resulting edges.
void run_window_controllers(solvane_window* w, window_manager* wm) {
  // Guards a CTL_WIN chain that leads back to a window being laid out.
  w->ctl_done = 1;
  if (!w->ctl_set) return;
  const solvane_window* p = w->parent;
  const std::int32_t pxs = p ? p->xsize : 0;
  const std::int32_t pys = p ? p->ysize : 0;
  // All four edges are taken from the old rectangle before any program runs, so an edge without a
  // program stays put. With x 10 and xsize 20, a left program that gives 5 leaves right at 30, and
  // the window grows to 25.
  std::int32_t left = w->x;
  std::int32_t right = wrap_add(w->x, w->xsize);
  std::int32_t top = w->y;
  std::int32_t bottom = wrap_add(w->y, w->ysize);
  run_controller(w, w->ctl_left, &left, pxs, wm);
  run_controller(w, w->ctl_right, &right, pxs, wm);
  run_controller(w, w->ctl_top, &top, pys, wm);
  run_controller(w, w->ctl_bottom, &bottom, pys, wm);
  // Crossed edges are exchanged so that the size is not negative: left 50 and right 20 become x
  // 20, xsize 30.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  w->x = left;
  w->y = top;
  w->xsize = wrap_sub(right, left);
  w->ysize = wrap_sub(bottom, top);
}

}  // namespace

// A program shorter than WM_CTL_WORDS must bring its own CTL_END, because words past the copied
// ones keep their former contents.
void set_window_controller_words(solvane_window* win, std::int32_t edge, const ctl_word* words,
                                 std::int32_t count, window_manager*) {
  if (!win) return;
  win->ctl_set = 1;
  ctl_word* program = nullptr;
  switch (edge) {
    case 0:
      program = win->ctl_left;
      break;
    case 1:
      program = win->ctl_top;
      break;
    case 2:
      program = win->ctl_right;
      break;
    case 3:
      program = win->ctl_bottom;
      break;
    default:
      return;
  }
  for (std::int32_t i = 0; i < WM_CTL_WORDS && i < count; i++) {
    program[i] = words[i];
    if (words[i] == CTL_END) break;
  }
}

// Runs the words left to right, each number or edge changing *value in turn. With parent_size 200,
// the program CTL_PERCENT, 100, CTL_SUB, 20 first sets 200 and then leaves 180. Command words are
// matched first, so a number equal to one of them cannot be used as a number.
void run_controller(solvane_window*, const ctl_word* program, std::int32_t* value,
                    std::int32_t parent_size, window_manager* wm) {
  ctl_mode mode = MODE_SET;
  bool percent = false;
  solvane_window* ref = nullptr;
  for (std::int32_t i = 0; i < WM_CTL_WORDS; i++) {
    const ctl_word word = program[i];
    if (word == CTL_END) break;
    switch (word) {
      case CTL_SUB:
        mode = MODE_SUB;
        break;
      case CTL_ADD:
        mode = MODE_ADD;
        break;
      case CTL_AT_MOST:
        mode = MODE_AT_MOST;
        break;
      case CTL_AT_LEAST:
        mode = MODE_AT_LEAST;
        break;
      case CTL_PERCENT:
        percent = true;
        break;
      case CTL_WIN:
        // The reference window is the next word; a program that ends here
        // has none.
        if (i + 1 >= WM_CTL_WORDS) return;
        ref = reinterpret_cast<solvane_window*>(program[++i]);
        // The reference window is laid out first so that its final edges are read. In a chain that
        // returns to a window still in progress, ctl_done is already set and that window's old
        // edges are used.
        if (ref && !ref->ctl_done) run_window_controllers(ref, wm);
        break;
      case CTL_X1:
      case CTL_X2:
      case CTL_Y1:
      case CTL_Y2: {
        if (!ref) break;  // no reference window: nothing to read
        std::int32_t v = 0;
        // These are the coordinates inside the reference window's own parent, not screen
        // positions.
        if (word == CTL_X1) v = ref->x;
        if (word == CTL_X2) v = wrap_add(ref->x, ref->xsize);
        if (word == CTL_Y1) v = ref->y;
        if (word == CTL_Y2) v = wrap_add(ref->y, ref->ysize);
        *value = apply(*value, v, mode);
        break;
      }
      default: {
        const std::int32_t n = static_cast<std::int32_t>(word);
        std::int32_t v = n;
        if (percent) {
          // 32-bit product (wrapping), then a division toward zero.
          v = static_cast<std::int32_t>(static_cast<std::uint32_t>(parent_size) *
                                        static_cast<std::uint32_t>(n)) /
              100;
        }
        *value = apply(*value, v, mode);
        // A number uses up the mode and the percent flag; the edge words above leave both as they
        // are.
        mode = MODE_SET;
        percent = false;
        break;
      }
    }
  }
}

#if INTPTR_MAX != INT32_MAX
// Widens a program of 32-bit words for the overload above. The word after CTL_WIN becomes a null
// reference, so edge words that follow it change nothing, while plain numbers still work.
void run_controller(solvane_window* win, const std::int32_t* program, std::int32_t* value,
                    std::int32_t parent_size, window_manager* wm) {
  ctl_word words[WM_CTL_WORDS];
  std::int32_t i = 0;
  // Read no further than the end marker: the program may be shorter than 8.
  for (; i < WM_CTL_WORDS; i++) {
    words[i] = program[i];
    if (program[i] == CTL_END) break;
    if (program[i] == CTL_WIN && i + 1 < WM_CTL_WORDS) {
      words[++i] = 0;  // no window fits in 32 bits
      if (program[i] == CTL_END) {
        i++;
        break;
      }
    }
  }
  for (; i < WM_CTL_WORDS; i++) words[i] = CTL_END;
  run_controller(win, words, value, parent_size, wm);
}
#endif

void recalc_controllers(solvane_window* win, window_manager* wm) {
  if (!win || win->ctl_done) return;
  run_window_controllers(win, wm);
}

// Clears ctl_done in the whole subtree, which lets the controllers run again in the next pass.
void clean_regions(solvane_window* win, window_manager* wm) {
  if (!win) return;
  GdDestroyRegion(win->visible_region);
  win->visible_region = nullptr;
  win->ctl_done = 0;
  for (std::int32_t i = 0; i < win->child_count; i++) clean_regions(win->children[i], wm);
}

// Everything is cleared before the first window is laid out, since a CTL_WIN word may reach into a
// branch not visited yet, where an old ctl_done would keep stale edges. If acc cannot be
// allocated, the former regions stay in use.
void recalc_regions(window_manager* wm) {
  MWCLIPREGION* acc = GdAllocRegion();
  if (!acc) return;
  solvane_window* root = wm->root;
  if (root) {
    for (std::int32_t i = 0; i < root->child_count; i++) clean_regions(root->children[i], wm);
    GdDestroyRegion(root->visible_region);
    root->visible_region = nullptr;
    root->ctl_done = 0;
    recalc_region(root, acc, 0, 0, wm->screen_xsize, wm->screen_ysize, 0, 0, wm);
  }
  GdDestroyRegion(acc);
}

// Works from front to back: acc holds the pixels already claimed, and a window gets its clipped
// rectangle minus acc. Children go before their parent and the last child goes first, so later
// siblings lie on top. If the first child spans columns 0 to 10 and the second 5 to 15 in the same
// rows, the second keeps all of its columns and the first only 0 to 5.
void recalc_region(solvane_window* win, MWCLIPREGION* acc, std::int32_t x1, std::int32_t y1,
                   std::int32_t x2, std::int32_t y2, std::int32_t ox, std::int32_t oy,
                   window_manager* wm) {
  if (!win) return;
  if (!win->visible) {
    GdDestroyRegion(win->visible_region);
    win->visible_region = nullptr;
    return;
  }
  // Must come before the absolute position is taken, as the programs change x and y; a CTL_WIN
  // reference may have done it already.
  if (win->ctl_set && !win->ctl_done) run_window_controllers(win, wm);
  win->abs_x = wrap_add(ox, win->x);
  win->abs_y = wrap_add(oy, win->y);
  const std::int32_t cx1 = std::max(x1, win->abs_x);
  const std::int32_t cy1 = std::max(y1, win->abs_y);
  const std::int32_t cx2 = std::min(x2, wrap_add(win->abs_x, win->xsize));
  const std::int32_t cy2 = std::min(y2, wrap_add(win->abs_y, win->ysize));
  const bool inside = cx1 <= cx2 && cy1 <= cy2;
  if (win->child_count > 0 && inside) {
    for (std::int32_t i = win->child_count - 1; i >= 0; i--) {
      recalc_region(win->children[i], acc, cx1, cy1, cx2, cy2, win->abs_x, win->abs_y, wm);
    }
  }
  MWCLIPREGION* region = inside ? GdAllocRectRegion(cx1, cy1, cx2, cy2) : GdAllocRegion();
  if (region) GdSubtractRegion(region, region, acc);
  GdDestroyRegion(win->visible_region);
  win->visible_region = region;
  // Claimed only when the region exists: after a failed allocation the window is not drawn, and
  // windows behind it may show in its place.
  if (region) GdUnionRegion(acc, acc, region);
}
