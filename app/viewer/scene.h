// The magazine's scenes: the 31 article pages 0..30 and the menu 100. Each
// is a background, a text laid out in a column of fixed width, two line
// colours and a few layout switches; load_scene switches to one.
#pragma once

#include <cstdint>

struct window_manager;
struct image;

constexpr std::int32_t SCENE_PAGES = 31;
constexpr std::int32_t SCENE_MENU = 100;
constexpr std::int32_t MENU_COLUMN_WIDTH = 435;
constexpr std::uint32_t TEXT_BLACK = 0xFF000000u;
constexpr std::uint32_t TEXT_LIGHT_EVEN = 0xFFE6E6E6u;
constexpr std::uint32_t TEXT_LIGHT_ODD = 0xFFF0F0F0u;

struct scene_entry {
  const char* background;  // path of the background picture
  std::int32_t jpeg;       // 1: JPEG (colour), 0: JPEG 2000
  const char* text;        // path of the text
  std::int32_t width;      // column width in pixels
  std::int32_t light;      // 1: light grey lines
};

extern const scene_entry scene_table[SCENE_PAGES];
extern const char* const menu_text_path;      // "data/txt_.txt"
extern const char* const overlay_color_path;  // "data/fg_color.jpg"
extern const char* const overlay_alpha_path;  // "data/fg_alpha.jpg"

extern std::int32_t current_scene;
extern std::uint8_t first_load;
extern image* back_image;      // colour layout; null for the menu
extern image* fg_image_color;  // grayscale overlay
extern image* fg_image_alpha;  // its mask, same size
extern std::int32_t xoffset;   // left margin of left-aligned text
extern std::int32_t y_dec;     // line pitch is chary - y_dec
extern std::int32_t draw_page_num;
extern std::uint32_t white_text;  // colour of even lines
extern std::uint32_t black_text;  // colour of odd lines

// Switches to the scene (0..30 or 100): resets the reading state, reloads
// the overlay pair, replaces the background, lays out the text and draws the
// first frame. Any other number only resets the state and reloads the
// overlay.
void load_scene(std::int32_t scene, window_manager* wm);

// Forgets which missing files were already named in the log.
void reset_missing_reports();
