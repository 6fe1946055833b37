#include "app/viewer/scene.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "app/images/image.h"
#include "app/images/j2k.h"
#include "app/images/jpeg.h"
#include "app/viewer/background.h"
#include "app/viewer/font.h"
#include "app/viewer/render.h"
#include "app/viewer/text.h"
#include "engine/debug_log.h"
#include "engine/memory.h"
#include "engine/time.h"

std::int32_t current_scene = 0;
std::uint8_t first_load = 0;
image* back_image = nullptr;
image* fg_image_color = nullptr;
image* fg_image_alpha = nullptr;
std::int32_t xoffset = 0;
std::int32_t y_dec = 1;
std::int32_t draw_page_num = 1;
std::uint32_t white_text = 0xFFFFFFFFu;
std::uint32_t black_text = 0xFFFFFFFFu;

namespace {

// Files that were missing or unusable are named once in the log, so that
// the maker of an issue can see what is missing without a flood of lines.
enum : std::int32_t {
  REPORT_BACKGROUND = 0,
  REPORT_TEXT = REPORT_BACKGROUND + SCENE_PAGES,
  REPORT_MENU_TEXT = REPORT_TEXT + SCENE_PAGES,
  REPORT_OVERLAY_COLOR,
  REPORT_OVERLAY_ALPHA,
  REPORT_OVERLAY_SIZE,
  REPORT_SLOTS
};
std::array<bool, REPORT_SLOTS> reported{};

void report_once(std::int32_t slot, const char* what, const char* path) {
  if (reported[slot]) return;
  reported[slot] = true;
  dprint("load_scene(): %s %s\n", what, path);
}

// A picture whose size and pixel block agree; anything else is released.
image* usable(image* img, std::int32_t bytes_per_pixel) {
  if (!img) return nullptr;
  const bool ok = img->data && img->xsize > 0 && img->ysize > 0 &&
                  static_cast<std::uint64_t>(img->xsize) * static_cast<std::uint64_t>(img->ysize) *
                          static_cast<std::uint64_t>(bytes_per_pixel) <=
                      mem_get_size(img->data);
  if (ok) return img;
  clear_image(img);
  return nullptr;
}

image* load_overlay(const char* path, std::int32_t slot) {
  image* img = usable(load_jpeg(path, 1), 1);
  if (!img) report_once(slot, "no picture from", path);
  return img;
}

// The overlay pair is the same two files for every scene: a picture is
// decoded again only when its file has changed (size or time of the last
// write) or the picture in use is not the one decoded from it.
struct overlay_stamp {
  const image* picture = nullptr;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type written{};
};
overlay_stamp color_stamp, alpha_stamp;

// The file's stamp for `picture`; false when the file cannot be examined.
bool stamp_of(const char* path, const image* picture, overlay_stamp* out) {
  std::error_code ec;
  out->picture = picture;
  out->size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  out->written = std::filesystem::last_write_time(path, ec);
  return !ec;
}

bool unchanged(const char* path, const image* picture, const overlay_stamp& kept) {
  overlay_stamp now;
  return picture != nullptr && kept.picture == picture && stamp_of(path, picture, &now) &&
         now.size == kept.size && now.written == kept.written;
}

void load_text_reported(const char* path, std::int32_t slot) {
  if (!load_text(path)) report_once(slot, "cannot read", path);
}

}  // namespace

void reset_missing_reports() {
  reported.fill(false);
}

void load_scene(std::int32_t scene, window_manager* wm) {
  y_speed = 0;
  draw_page_num = 1;
  y_dec = 1;
  black_text = TEXT_BLACK;
  white_text = TEXT_BLACK;
  yoffset = 0;
  text_center = 0;
  current_scene = scene;

  const bool overlay_kept = first_load &&
                            unchanged(overlay_color_path, fg_image_color, color_stamp) &&
                            unchanged(overlay_alpha_path, fg_image_alpha, alpha_stamp);
  if (first_load) {
    if (!overlay_kept) {
      clear_image(fg_image_color);
      clear_image(fg_image_alpha);
      fg_image_color = nullptr;
      fg_image_alpha = nullptr;
    }
  } else {
    xoffset = TEXT_LEFT;
    first_load = 1;
  }
  if (!overlay_kept) {
    // Stamped before the decode: a file replaced meanwhile is read again next time.
    overlay_stamp color_now, alpha_now;
    const bool color_stamped = stamp_of(overlay_color_path, nullptr, &color_now);
    const bool alpha_stamped = stamp_of(overlay_alpha_path, nullptr, &alpha_now);
    fg_image_color = load_overlay(overlay_color_path, REPORT_OVERLAY_COLOR);
    fg_image_alpha = load_overlay(overlay_alpha_path, REPORT_OVERLAY_ALPHA);
    color_now.picture = color_stamped ? fg_image_color : nullptr;
    alpha_now.picture = alpha_stamped ? fg_image_alpha : nullptr;
    color_stamp = color_now;
    alpha_stamp = alpha_now;
    if (fg_image_color && fg_image_alpha &&
        (fg_image_color->xsize != fg_image_alpha->xsize ||
         fg_image_color->ysize != fg_image_alpha->ysize)) {
      // The mask is read pixel for pixel with the picture: sizes must agree.
      report_once(REPORT_OVERLAY_SIZE, "sizes differ, overlay not drawn:", overlay_alpha_path);
    }
  }

  if (scene >= 0 && scene < SCENE_PAGES) {
    const scene_entry& e = scene_table[scene];
    if (e.light) {
      black_text = TEXT_LIGHT_ODD;
      white_text = TEXT_LIGHT_EVEN;
    }
    clear_image(back_image);
    back_image = nullptr;
    image* img = e.jpeg ? load_jpeg(e.background, 0) : load_j2k(e.background, 0);
    back_image = usable(img, 3);
    if (!back_image) report_once(REPORT_BACKGROUND + scene, "no picture from", e.background);
    load_text_reported(e.text, REPORT_TEXT + scene);
    prepare_text(temp_text, e.width, wm);
    redraw_scene(wm);
  } else if (scene == SCENE_MENU) {
    build_palette(wm);
    y_dec = 3;
    draw_page_num = 0;
    text_center = 1;
    clear_image(back_image);
    back_image = nullptr;
    load_text_reported(menu_text_path, REPORT_MENU_TEXT);
    prepare_text(temp_text, MENU_COLUMN_WIDTH, wm);
    prev_time = time_ticks();
    redraw_scene(wm);
  }
}
