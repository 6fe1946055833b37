#include "app/viewer/viewer.h"

#include <cstdio>
#include <cstdlib>

#include "app/images/image.h"
#include "app/viewer/font.h"
#include "app/viewer/music.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#include "app/viewer/title.h"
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

// The issue's own title, when it has one, names the window it opens.
const bool title_hook = (user_prepare = read_issue_title, true);

void cannot_start(const char* what, const char* path, window_manager* wm) {
  dprint("user_init(): %s %s, nothing can be drawn\n", what, path);
  std::fprintf(stderr, "viewer: %s %s\n", what, path);
#if defined(_WIN32)
  report_missing_issue_folder("viewer_win32.exe");
#elif defined(__EMSCRIPTEN__)
  report_missing_issue_folder("viewer_web");
#else
  report_missing_issue_folder("viewer_x11");
#endif
  viewer_failed = 1;
  wm->exit_request = 1;
}

// ------------------------------------------------------------ frames at rest
// A page at rest draws the same frame again and again: its background (or
// black) covers the framebuffer, the text stands still and nothing is selected.
// Such a frame is neither drawn nor presented; anything that could change
// it (scene, offset, speed, selection, framebuffer, an expose) draws again.

struct frame_key {
  std::int32_t scene;
  float offset;
  std::int32_t select_y;
  std::int32_t page;
  const std::uint32_t* pixels;
  std::int32_t xsize, ysize;
  const image* back;
  const std::uint8_t* back_data;
  std::int32_t line_count;
  bool operator==(const frame_key&) const = default;
};

frame_key last_frame{};
bool have_last_frame = false;
bool screen_damaged = true;  // the window lost what was presented
// Test hook: SOLVANE_FRAME_LOG=1 logs how many frames were presented and skipped.
int frame_log = -1;
std::int32_t frames_presented = 0;
std::int32_t frames_skipped = 0;

frame_key current_frame_key(window_manager* wm) {
  return frame_key{current_scene, yoffset,       font_select_y,
                   page_size,     wm->dd_pixels, wm->dd_xsize,
                   wm->dd_ysize,  back_image,    back_image ? back_image->data : nullptr,
                   lines};
}

bool frame_would_repeat(window_manager* wm) {
  if (screen_damaged || !have_last_frame) return false;
  if (current_scene < 0 || current_scene >= SCENE_PAGES) return false;  // the menu animates
  // A page starts from its picture or from black; a picture record without
  // pixels would let the text blend into the last frame.
  if (back_image && !back_image->data) return false;
  if (y_speed != 0 || const_speed != 0) return false;
  return current_frame_key(wm) == last_frame;
}

bool frame_log_on() {
  if (frame_log < 0) {
    const char* v = std::getenv("SOLVANE_FRAME_LOG");
    frame_log = v != nullptr && v[0] == '1' && v[1] == 0 ? 1 : 0;
  }
  return frame_log == 1;
}

void count_skipped() {
  ++frames_skipped;
  if (!frame_log_on()) return;
  if (frames_skipped % 10 == 0)
    dprint("frames: %d presented, %d skipped\n", frames_presented, frames_skipped);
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
      screen_damaged = true;
      g_at_rest = 0;
      return 1;
    case EVT_RESIZE:
      screen_damaged = true;
      g_at_rest = 0;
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
  g_at_rest = 0;  // the next frames may change: the device polls every millisecond again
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
  if (frame_would_repeat(wm)) {
    frame_time_step();  // time goes on as if the frame had been drawn
    count_skipped();
    g_at_rest = 1;
    return;
  }
  g_at_rest = 0;
  redraw_scene(wm);
  draw_screen(wm);
  ++frames_presented;
  last_frame = current_frame_key(wm);
  have_last_frame = true;
  screen_damaged = false;
}

void user_close(window_manager* /*wm*/) {
  music_close();
  if (frame_log_on())
    dprint("frames: %d presented, %d skipped\n", frames_presented, frames_skipped);
  // The program still shuts down in order; its exit status says it failed.
  if (viewer_failed) g_exit_status = 1;
}
