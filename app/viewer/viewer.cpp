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
void (*viewer_start_hint)(const char* what, const char* path) = nullptr;

namespace {

// The issue's own title, when it has one, names the window it opens.
const bool title_hook = (user_prepare = read_issue_title, true);

void cannot_start(const char* what, const char* path, window_manager* wm) {
  dprint("user_init(): %s %s, nothing can be drawn\n", what, path);
  std::fprintf(stderr, "viewer: %s %s\n", what, path);
  if (viewer_start_hint != nullptr) viewer_start_hint(what, path);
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

// ------------------------------------------------------------ menu keys
// With "menu_keys 1" Up and Down move the menu's highlight over its
// selectable lines and Return opens the highlighted page; Home and End go to
// the start and end of a page's text. The highlight is the mouse's: a
// pointer row inside the highlighted line, kept on it while the menu moves.

std::int32_t key_line = -1;   // selectable line highlighted by the keys, -1 none
std::int32_t menu_pages = 0;  // pages the menu opens (counted when it is loaded first)

bool menu_keys_on() {
  return get_option(OPTION_MENU_KEYS) == 1;
}

// Screen row of text line L in the frame about to be drawn.
std::int32_t line_row(std::int32_t L, const text_layout& lay) {
  return static_cast<std::int32_t>(static_cast<float>(TEXT_TOP) - yoffset) + L * lay.pitch;
}

void place_key_highlight(window_manager* wm) {
  const std::int32_t L = selectable_text_line(key_line);
  if (L < 0) return;
  const text_layout lay = current_layout(wm);
  font_select_y = line_row(L, lay) + lay.pitch / 2;
}

// The first (or last) selectable line wholly inside the text band; -1 none.
std::int32_t line_in_view(bool last, window_manager* wm) {
  const text_layout lay = current_layout(wm);
  std::int32_t found = -1;
  for (std::int32_t n = 0, count = selectable_count(); n < count; n++) {
    const std::int32_t y = line_row(selectable_text_line(n), lay);
    if (y < TEXT_TOP || y + lay.pitch > lay.bottom) continue;
    found = n;
    if (!last) break;
  }
  return found;
}

// Highlights selectable line n (limited to the menu's lines) and scrolls the
// menu so that the line is inside the band.
void highlight_line(std::int32_t n, window_manager* wm) {
  const std::int32_t count = selectable_count();
  if (count == 0) return;
  key_line = n < 0 ? 0 : (n >= count ? count - 1 : n);
  const text_layout lay = current_layout(wm);
  const float top = static_cast<float>(selectable_text_line(key_line) * lay.pitch);
  if (yoffset > top)
    yoffset = top;
  else if (yoffset < top + static_cast<float>(lay.pitch - lay.view))
    yoffset = top + static_cast<float>(lay.pitch - lay.view);
  position_control(wm);
  y_speed = 0;
  const_speed = 0;
  place_key_highlight(wm);
}

// The line the keys start from: the highlighted one, the mouse's, or none.
std::int32_t highlighted_line() {
  if (key_line >= 0) return key_line;
  return font_select_y >= 0 ? selected_line : -1;
}

void open_page(std::int32_t page, window_manager* wm) {
  font_select_y = -1;
  key_line = -1;
  menu_yoffset = yoffset;
  load_scene(page, wm);
}

// The menu keys; true when the key was one of them.
bool menu_key_down(std::int32_t code, window_manager* wm) {
  if (current_scene == SCENE_MENU) {
    const std::int32_t from = highlighted_line();
    switch (code) {
      case KEY_DOWN:
        highlight_line(from >= 0 ? from + 1 : line_in_view(false, wm), wm);
        return true;
      case KEY_UP:
        highlight_line(from >= 0 ? from - 1 : line_in_view(true, wm), wm);
        return true;
      case KEY_HOME:
        highlight_line(0, wm);
        return true;
      case KEY_END:
        highlight_line(selectable_count() - 1, wm);
        return true;
      case KEY_ENTER:
      case KEY_KP_ENTER:
        if (from >= 0) open_page(from, wm);
        return true;
      default:
        return false;
    }
  }
  if (current_scene < SCENE_PAGES && (code == KEY_HOME || code == KEY_END)) {
    y_speed = 0;
    const_speed = 0;
    yoffset = code == KEY_HOME ? 0.0f : static_cast<float>(current_layout(wm).max_offset);
    position_control(wm);
    return true;
  }
  return false;
}

void back_to_menu(window_manager* wm) {
  load_scene(SCENE_MENU, wm);
  yoffset = menu_yoffset;
}

void key_down(std::int32_t key, window_manager* wm) {
  if (menu_keys_on() && menu_key_down(key & KEY_CODE_MASK, wm)) return;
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
  // The menu keys take the keypad's Enter as Return: the devices tell it apart.
  g_keypad_enter = menu_keys_on() ? 1 : 0;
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
  key_line = -1;
  load_scene(SCENE_MENU, wm);
  menu_pages = selectable_count() < SCENE_PAGES ? selectable_count() : SCENE_PAGES;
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
        key_line = -1;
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
          key_line = -1;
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
        open_page(selected_line, wm);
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
  if (key_line >= 0 && current_scene == SCENE_MENU) place_key_highlight(wm);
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

std::int32_t viewer_page_count() {
  return menu_pages;
}

void viewer_heading(char* out, std::int32_t size) {
  if (out == nullptr || size <= 0) return;
  out[0] = 0;
  if (current_scene < 0 || current_scene >= SCENE_PAGES) return;
  std::int32_t n = 0;
  for (std::int32_t L = 0; L < lines; L++) {
    const std::uint8_t* line = txt_ptr + line_ptr[L];
    if (line[0] != CHAR_HIGHLIGHT) continue;
    // A heading's line may run on over several table lines; the first one
    // names it well enough.
    for (std::int32_t i = 0; i < line_size[L] && line[i] != 0 && n + 1 < size; i++) {
      if (line[i] == CHAR_HIGHLIGHT || line[i] == '\r' || line[i] == '\n') continue;
      out[n++] = static_cast<char>(line[i]);
    }
    break;
  }
  while (n > 0 && out[n - 1] == ' ') n--;
  out[n] = 0;
}

std::int32_t viewer_open_page(std::int32_t n, window_manager* wm) {
  if (viewer_failed || !viewer_ready) return 0;
  if (n < 0 || n >= menu_pages) return 0;
  g_at_rest = 0;
  if (current_scene < SCENE_MENU) back_to_menu(wm);
  open_page(n, wm);
  return 1;
}

void viewer_back_to_menu(window_manager* wm) {
  if (viewer_failed || !viewer_ready || current_scene >= SCENE_MENU || current_scene < 0) return;
  g_at_rest = 0;
  back_to_menu(wm);
}

void viewer_drag(bool start, std::int32_t y, window_manager* wm) {
  if (viewer_failed || !viewer_ready) return;
  g_at_rest = 0;
  if (start) {
    drag_y_start = y;
    start_offset = yoffset;
    return;
  }
  yoffset = start_offset - static_cast<float>(y - drag_y_start);
  const_speed = 0;
  y_speed = 0;
  position_control(wm);
}

void viewer_give_speed(float speed) {
  if (viewer_failed || !viewer_ready || !(speed == speed)) return;
  g_at_rest = 0;
  y_speed = speed;
}

void user_close(window_manager* /*wm*/) {
  music_close();
  if (frame_log_on())
    dprint("frames: %d presented, %d skipped\n", frames_presented, frames_skipped);
  // The program still shuts down in order; its exit status says it failed.
  if (viewer_failed) g_exit_status = 1;
}
