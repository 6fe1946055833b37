#include "app/viewer/viewer.h"

#include <cstdio>
#include <cstdlib>

#include "app/viewer/font.h"
#include "app/viewer/music.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#include "engine/debug_log.h"
#include "engine/issue_folder.h"
#include "engine/main_loop.h"
#include "engine/wm/wm.h"

float const_speed = 0;
float menu_yoffset = 0;
std::int32_t drag_y_start = 0;
float start_offset = 0;
std::int32_t viewer_ready = 0;
// Set when the viewer could not start; the program then ends in order and
// its exit status says so.
std::int32_t viewer_failed = 0;

namespace {

void cannot_start(const char* what, const char* path, window_manager* wm) {
  dprint("user_init(): %s %s, nothing can be drawn\n", what, path);
  std::fprintf(stderr, "viewer: %s %s\n", what, path);
#ifdef _WIN32
  report_missing_issue_folder("viewer_win32.exe");
#else
  report_missing_issue_folder("viewer_x11");
#endif
  viewer_failed = 1;
  wm->exit_request = 1;
}

void back_to_menu(window_manager* wm) {
  load_scene(SCENE_MENU, wm);
  yoffset = menu_yoffset;
}

void key_down(std::int32_t key, window_manager* wm) {
  switch (key & KEY_CODE_MASK) {
    case KEY_PAGEDOWN:
      if (key & KEY_SHIFT)
        page_down(wm);
      else
        const_speed = SPEED_PAGE;
      break;
    case KEY_PAGEUP:
      if (key & KEY_SHIFT)
        page_up(wm);
      else
        const_speed = -SPEED_PAGE;
      break;
    case KEY_DOWN:
      const_speed = SPEED_LINE;
      break;
    case KEY_UP:
      const_speed = -SPEED_LINE;
      break;
    case KEY_ESCAPE:
      if (current_scene < SCENE_MENU)
        back_to_menu(wm);
      else
        wm->exit_request = 1;
      break;
    default:
      break;
  }
  // The music keys compare the whole value: with a modifier they are no digits.
  if (key == '0') {
    change_track(255);
  } else if (key >= '1' && key <= '9') {
    change_track(key - '1');
  }
}

}  // namespace

std::int32_t desktop2_handler(solvane_event* event, window_manager* wm) {
  switch (event->type) {
    case EVT_DRAW:
      return 1;
    case EVT_RESIZE:
      if (event->window) {
        event->window->xsize = wm->screen_xsize;
        event->window->ysize = wm->screen_ysize;
        direct_draw_resize(event->window, wm->screen_xsize, wm->screen_ysize, wm);
      }
      return 1;
    default:
      return 0;
  }
}

void user_init(window_manager* wm) {
  // The device could not start (no display, said on standard error by the
  // device): there is nothing to show, so nothing is loaded.
  if (wm->exit_request != 0) {
    viewer_failed = 1;
    return;
  }
  solvane_window* root = new_window("desktop", 0, 0, wm->screen_xsize, wm->screen_ysize,
                                    0xFFFF0000u, nullptr, desktop2_handler, wm);
  if (!root) {
    cannot_start("cannot create the window", "desktop", wm);
    return;
  }
  show_window(root, wm);
  recalc_regions(wm);
  draw_window(root, wm);
  direct_draw_init(root, wm->screen_xsize, wm->screen_ysize, wm);
  direct_draw_set_current_window(root, wm);
  if (!root->fb) {
    cannot_start("cannot allocate the framebuffer for", "desktop", wm);
    return;
  }
  music_init();
  if (!load_font(FONT_PATH, FONT_COLUMNS, FONT_ROWS)) {
    cannot_start("cannot load the font picture", FONT_PATH, wm);
    return;
  }
  create_text_buffer();
  viewer_ready = 1;
  load_scene(SCENE_MENU, wm);
  draw_screen(wm);
}

std::int32_t user_event_handler(solvane_event* event, window_manager* wm) {
  if (viewer_failed) return 1;
  switch (event->type) {
    case EVT_KEY_UP:
      const_speed = 0;
      break;
    case EVT_KEY_DOWN:
      key_down(event->key, wm);
      break;
    case EVT_MOUSE_MOVE:
      if (event->button != BUTTON_LEFT) break;
      if (current_scene == SCENE_MENU) {
        font_select_y = event->y;
      } else {
        yoffset = start_offset - static_cast<float>(event->y - drag_y_start);
        const_speed = 0;
        y_speed = 0;
      }
      break;
    case EVT_BUTTON_DOWN:
      if (event->button == BUTTON_SCROLLDOWN) {
        page_down(wm);
      } else if (event->button == BUTTON_SCROLLUP) {
        page_up(wm);
      } else if (event->button == BUTTON_LEFT) {
        if (current_scene == SCENE_MENU) {
          font_select_y = event->y;
        } else {
          drag_y_start = event->y;
          start_offset = yoffset;
        }
        redraw_scene(wm);
      }
      break;
    case EVT_BUTTON_UP:
      if (event->button == BUTTON_RIGHT && current_scene < SCENE_MENU) {
        back_to_menu(wm);
      } else if (event->button == BUTTON_LEFT && current_scene == SCENE_MENU &&
                 selected_line >= 0) {
        font_select_y = -1;
        menu_yoffset = yoffset;
        load_scene(selected_line, wm);
      }
      break;
    default:
      break;
  }
  return 1;
}

void user_screen_redraw(window_manager* wm) {
  if (viewer_failed) return;
  if (const_speed != 0) y_speed = const_speed;
  music_control();
  redraw_scene(wm);
  draw_screen(wm);
}

void user_close(window_manager* /*wm*/) {
  music_close();
  // The program still shuts down in order; its exit status says it failed.
  if (viewer_failed) g_exit_status = 1;
}
