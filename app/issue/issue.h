// The issue format in one place: the files of an issue (data/ and
// config.ini), the page table, the music tracks, the option file's names and
// the size limits. The viewer, make_issue and the benchmarks take every name
// and number of the format from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/options.h"

namespace issue {

// The issue folder: data/ with the files below, and the option file.
inline constexpr const char* data_folder = "data";
inline constexpr const char* config_file = "config.ini";
// Hashes of the issue's files written by make_issue; the viewer ignores it.
inline constexpr const char* manifest_file = "manifest.sha256";
// The web folder's list of the issue's files (make_issue --bundle writes
// it beside the page, which fetches every file it names).
inline constexpr const char* web_file_list = "files.txt";

// Paths as the viewer opens them, relative to the issue folder.
inline constexpr const char* font_file = "data/font_288.jpg";
inline constexpr const char* overlay_color_file = "data/fg_color.jpg";
inline constexpr const char* overlay_alpha_file = "data/fg_alpha.jpg";
inline constexpr const char* menu_text_file = "data/txt_.txt";

// A path's name inside data/ ("data/txt_.txt" -> "txt_.txt").
constexpr const char* in_data(const char* path) {
  return path + std::string_view(data_folder).size() + 1;
}
constexpr bool is_in_data(std::string_view path) {
  const std::string_view folder = data_folder;
  return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/';
}
static_assert(is_in_data(font_file) && is_in_data(overlay_color_file) &&
              is_in_data(overlay_alpha_file) && is_in_data(menu_text_file));

// The 31 article pages: background, its format, text, column width in
// pixels, and whether the lines are light grey.
struct page_entry {
  const char* background;
  bool jpeg;  // true: JPEG (colour); false: JPEG 2000 codestream
  const char* text;
  std::int32_t width;
  bool light;
};
constexpr std::int32_t page_count = 31;
// clang-format off
inline constexpr page_entry pages[page_count] = {
    {"data/back00.j2k", false, "data/00.txt", 435, false},
    {"data/back01.j2k", false, "data/01.txt", 435, false},
    {"data/back02.j2k", false, "data/02.txt", 435, false},
    {"data/back03.j2k", false, "data/03.txt", 435, false},
    {"data/back04.j2k", false, "data/04.txt", 435, true},
    {"data/back05.j2k", false, "data/05.txt", 435, false},
    {"data/back06.j2k", false, "data/06.txt", 435, false},
    {"data/back07.j2k", false, "data/07.txt", 435, false},
    {"data/back08.j2k", false, "data/08.txt", 377, false},
    {"data/back09.j2k", false, "data/09.txt", 435, false},
    {"data/back10.j2k", false, "data/10.txt", 445, true},
    {"data/back11.j2k", false, "data/11.txt", 435, false},
    {"data/back12.j2k", false, "data/12.txt", 435, false},
    {"data/back13.j2k", false, "data/13.txt", 377, false},
    {"data/back14.j2k", false, "data/14.txt", 425, false},
    {"data/back15.j2k", false, "data/15.txt", 377, false},
    {"data/back16.j2k", false, "data/16.txt", 435, false},
    {"data/back17.jpg", true,  "data/17.txt", 425, false},
    {"data/back18.j2k", false, "data/18.txt", 377, true},
    {"data/back19.j2k", false, "data/19.txt", 435, false},
    {"data/back20.j2k", false, "data/20.txt", 377, false},
    {"data/back21.j2k", false, "data/21.txt", 435, false},
    {"data/back22.j2k", false, "data/22.txt", 377, false},
    {"data/back23.j2k", false, "data/23.txt", 435, false},
    {"data/back24.j2k", false, "data/24.txt", 370, false},
    {"data/back25.j2k", false, "data/25.txt", 435, false},
    {"data/back26.j2k", false, "data/26.txt", 435, false},
    {"data/back27.j2k", false, "data/27.txt", 435, false},
    {"data/back28.j2k", false, "data/28.txt", 435, false},
    {"data/back29.j2k", false, "data/29.txt", 435, false},
    {"data/back30.j2k", false, "data/30.txt", 435, false},
};
// clang-format on
constexpr std::int32_t menu_column_width = 435;

// Page n's files (n outside 0..30: the menu's text, no background).
constexpr const char* page_text(std::int32_t n) {
  return n >= 0 && n < page_count ? pages[n].text : menu_text_file;
}
constexpr const char* page_background(std::int32_t n) {
  return n >= 0 && n < page_count ? pages[n].background : nullptr;
}
constexpr std::int32_t page_column_width(std::int32_t n) {
  return n >= 0 && n < page_count ? pages[n].width : menu_column_width;
}

// The music: six tracker modules, played one after another.
inline constexpr const char* track_extension = ".mo3";
constexpr std::int32_t track_count = 6;
inline constexpr const char* tracks[track_count] = {"data/m00.mo3", "data/m01.mo3", "data/m02.mo3",
                                                    "data/m03.mo3", "data/m04.mo3", "data/m05.mo3"};

// Every file of data/ the viewer opens, in a fixed order.
constexpr std::size_t file_count = 3 + 2 * page_count + 1 + track_count;
struct file_list {
  const char* names[file_count];
};
constexpr file_list files() {
  file_list l{};
  std::size_t k = 0;
  l.names[k++] = font_file;
  l.names[k++] = overlay_color_file;
  l.names[k++] = overlay_alpha_file;
  for (const page_entry& p : pages) l.names[k++] = p.background;
  for (const page_entry& p : pages) l.names[k++] = p.text;
  l.names[k++] = menu_text_file;
  for (const char* t : tracks) l.names[k++] = t;
  return l;
}

// The layout the pages are drawn for, and the limits of what the viewer reads.
constexpr std::int32_t screen_width = 640;
constexpr std::int32_t screen_height = 480;
constexpr std::int32_t max_window_size = MAX_WINDOW_SIZE;
constexpr std::size_t max_text_bytes = 63999;  // the text buffer holds this much
// Largest file an issue needs; anything bigger is damage or a mistake.
constexpr std::size_t max_data_file_bytes = 16u << 20;

// The option file's names, indices and ranges (the engine's table, which
// also parses the file).
inline constexpr std::span<const option_spec> options{OPTION_TABLE};

}  // namespace issue

namespace issue {

// config.ini's bytes through the option parser, as the viewer reads the
// file: at most OPTION_FILE_MAX_BYTES of them. `values` are reset to -1
// first. Returns true when bytes past that limit were left unread.
bool parse_config(std::string_view bytes, std::span<std::int32_t, OPTION_COUNT> values,
                  option_hook hook, void* hook_context);

}  // namespace issue
