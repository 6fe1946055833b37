// The magazine's scenes: the 31 article pages 0..30 and the menu 100. Each
// is a background, a text laid out in a column of fixed width, two line
// colours and a few layout switches; load_scene switches to one.
#pragma once

#include <cstdint>

#include "app/issue/issue.h"

struct window_manager;
struct image;

constexpr std::int32_t SCENE_PAGES = 31;
constexpr std::int32_t SCENE_MENU = 100;
constexpr std::int32_t MENU_COLUMN_WIDTH = 435;
constexpr std::int32_t TEXT_LEFT = 10;  // left margin of the pages' text (xoffset)
constexpr std::uint32_t TEXT_BLACK = 0xFF000000u;
constexpr std::uint32_t TEXT_LIGHT_EVEN = 0xFFE6E6E6u;
constexpr std::uint32_t TEXT_LIGHT_ODD = 0xFFF0F0F0u;

// The page table and the files of a scene come from the issue format.
using scene_entry = issue::page_entry;
inline constexpr const auto& scene_table = issue::pages;
inline constexpr const char* menu_text_path = issue::menu_text_file;
inline constexpr const char* overlay_color_path = issue::overlay_color_file;
inline constexpr const char* overlay_alpha_path = issue::overlay_alpha_file;
static_assert(SCENE_PAGES == issue::page_count);
static_assert(MENU_COLUMN_WIDTH == issue::menu_column_width);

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
