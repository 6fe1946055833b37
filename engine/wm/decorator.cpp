// Window decorators.
#include "engine/wm/decorator.h"

#include "engine/time.h"

// Puts a window inside a frame that the user can move, resize and maximise with the mouse. The
// frame is made first and the content as its child; after that decorator_handler works from events
// alone. A press records the pointer, the frame's geometry and a drag mode in decorator_data, and
// later moves compute the new geometry from those records. Each change of geometry ends in
// relayout, which refits the content and redraws from the root. The frame takes its first child as
// the content and removes itself when drawn without one.
solvane_window* new_window_with_decorator(const char* name, std::int32_t x, std::int32_t y,
                                          std::int32_t xsize, std::int32_t ysize,
                                          std::uint32_t color, solvane_window* parent,
                                          win_handler handler, window_manager* wm) {
  // The frame adds 3 pixels left, right and below and 17 above, so a 100 by 50 content gets a 106
  // by 70 frame.
  solvane_window* dec = new_window("decorator", x - DECORATOR_LEFT, y - DECORATOR_TOP, xsize + 6,
                                   ysize + 20, wm->colors[8], parent, decorator_handler, wm);
  if (dec == nullptr) return nullptr;
  new_window(name, DECORATOR_LEFT, DECORATOR_TOP, xsize, ysize, color, dec, handler, wm);
  return dec;
}

namespace {

// Weights are out of 256: j = 4 mixes 128 parts of each, j = 7 leaves 32 parts white. Above 8 the
// unsigned 256 - 32 * j would wrap.
std::uint32_t fade(std::uint32_t white, std::uint32_t color, std::uint32_t j) {
  return blend_channels(white, 256 - 32 * j, color, 32 * j);
}

solvane_window* content_of(solvane_window* w) {
  return w->child_count > 0 ? w->children[0] : nullptr;
}

// `lower` is the height withheld from the content: 20 leaves 17 rows above it and 3 below, 17 lets
// it reach the frame's bottom edge. Set the frame's own size before calling.
void relayout(solvane_window* w, std::int32_t lower, window_manager* wm) {
  if (solvane_window* c = content_of(w)) {
    c->xsize = w->xsize - 6;
    c->ysize = w->ysize - lower;
  }
  recalc_regions(wm);
  draw_window(wm->root, wm);
}

}  // namespace

std::int32_t decorator_handler(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  auto* d = static_cast<decorator_data*>(w->data);
  // Comes before the null check so that it is answered even while the window has no data block.
  if (event->type == EVT_DATA_SIZE) return static_cast<std::int32_t>(sizeof(decorator_data));
  if (d == nullptr) return 0;
  const std::int32_t lx = event->x - w->abs_x;
  const std::int32_t ly = event->y - w->abs_y;
  switch (event->type) {
    case EVT_CREATE:
      // Zero stands for no press yet, so the first press cannot complete a double click. The
      // dec_normal_ fields stay unset here, as maximising writes them before restoring reads them.
      d->dec_last_click = 0;
      d->dec_maximized = 0;
      d->dec_mode = 0;
      d->dec_start_x = w->x;
      d->dec_start_y = w->y;
      d->dec_start_xsize = w->xsize;
      d->dec_start_ysize = w->ysize;
      d->dec_press_x = 0;
      d->dec_press_y = 0;
      return 0;
    case EVT_DRAW: {
      // Returning here also guarantees that content_of below does not yield null.
      if (w->child_count == 0) {
        remove_window(w, wm);
        recalc_regions(wm);
        draw_window(wm->root, wm);
        return 1;
      }
      win_draw_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
      for (std::uint32_t j = 0; j < 8; ++j) {
        const std::uint32_t c = j == 0 ? wm->white : fade(wm->white, w->color, j);
        win_draw_line(w, 0, static_cast<std::int32_t>(j), w->xsize, static_cast<std::int32_t>(j), c,
                      wm);
      }
      const solvane_window* content = content_of(w);
      if (content->name != nullptr)
        win_draw_string(w, content->name, 3, (14 - char_y_size(wm)) / 2, 0xFF000000u, w->color, wm);
      constexpr std::uint32_t border = 0xFF000000u;
      // The border is drawn last, so its top line covers row 0 of the gradient.
      win_draw_line(w, 0, 0, w->xsize, 0, border, wm);
      win_draw_line(w, w->xsize - 1, 0, w->xsize - 1, w->ysize, border, wm);
      win_draw_line(w, 0, 0, 0, w->ysize, border, wm);
      win_draw_line(w, 0, w->ysize - 1, w->xsize, w->ysize - 1, border, wm);
      return 1;
    }
    case EVT_BUTTON_DOWN: {
      if (!(event->button & BUTTON_LEFT)) return 1;
      const std::uint32_t now = time_ticks();
      // Elapsed ticks in wrapped arithmetic, so that the clock falling back
      // (midnight, a wrap) never turns every later press into a double click.
      const bool second =
          d->dec_last_click != 0 && now - d->dec_last_click < time_ticks_per_second() / 5;
      if (second && w->parent != nullptr) {
        if (d->dec_maximized) {
          w->x = d->dec_normal_x;
          w->y = d->dec_normal_y;
          w->xsize = d->dec_normal_xsize;
          w->ysize = d->dec_normal_ysize;
        } else {
          d->dec_normal_x = w->x;
          d->dec_normal_y = w->y;
          d->dec_normal_xsize = w->xsize;
          d->dec_normal_ysize = w->ysize;
          w->x = 0;
          w->y = 0;
          w->xsize = w->parent->xsize;
          w->ysize = w->parent->ysize;
        }
        d->dec_maximized = !d->dec_maximized;
        // The press and geometry of the first press stay: a move with the
        // button still held goes on from them.
        relayout(w, 17, wm);
        return 1;
      }
      d->dec_last_click = now;
      d->dec_press_x = event->x;
      d->dec_press_y = event->y;
      d->dec_start_x = w->x;
      d->dec_start_y = w->y;
      d->dec_start_xsize = w->xsize;
      d->dec_start_ysize = w->ysize;
      // The bits add up at corners: in a 206 by 120 frame a press at (200, 115) gives 2 + 8 = 10,
      // right and bottom together. A press away from title and edges gives 0, and moves then
      // change nothing.
      if (ly < 14)
        d->dec_mode = 16;
      else
        d->dec_mode =
            (lx <= 10 ? 1 : 0) + (lx >= w->xsize - 11 ? 2 : 0) + (ly >= w->ysize - 11 ? 8 : 0);
      draw_window(w, wm);
      return 1;
    }
    case EVT_MOUSE_MOVE: {
      if (!(event->button & BUTTON_LEFT)) return 1;
      // Offsets are taken from the press in screen coordinates, not from the previous move, so
      // they do not shift as the frame moves under the pointer.
      const std::int32_t dx = event->x - d->dec_press_x;
      const std::int32_t dy = event->y - d->dec_press_y;
      if (d->dec_mode == 16) {
        w->x = d->dec_start_x + dx;
        w->y = d->dec_start_y + dy;
      } else {
        if (d->dec_mode & 1) {
          // Position and width change by opposite amounts to hold the right edge: x 100, width 200
          // and dx 10 give x 110, width 190, still ending at 300.
          w->x = d->dec_start_x + dx;
          w->xsize = d->dec_start_xsize - dx;
        }
        if (d->dec_mode & 2) w->xsize = d->dec_start_xsize + dx;
        if (d->dec_mode & 8) w->ysize = d->dec_start_ysize + dy;
      }
      relayout(w, 20, wm);
      return 1;
    }
    default:
      return 0;
  }
}
