// make_issue --init DIR: a complete, small source folder to start from.
// 31 placeholder articles and a menu that opens them, the demo's
// backgrounds as PNG files, its music as ProTracker modules, the system's
// DejaVu Sans as the font, and a README for the editor. It builds and
// checks without a finding, so every page can be replaced one by one.
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

// Fills a new or empty folder with generated sources. init_source first settles what could stop it
// (a folder in use, no system font, a folder that cannot be created) and only then writes. From
// there a failed write does not end the run: it is reported, clears a shared ok flag and the rest
// still gets written, so one run names every file that failed. Texts, music and the font go
// through the put lambda, the backgrounds through write_png.
constexpr const char* system_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

constexpr const char* readme =
    "# This issue's sources\n"
    "\n"
    "Build:  make_issue THIS_FOLDER ISSUE_DIR\n"
    "Check:  make_issue --check ISSUE_DIR\n"
    "Read:   viewer_x11 ISSUE_DIR (or viewer_win32.exe ISSUE_DIR)\n"
    "Ship:   make_issue --bundle ISSUE_DIR DIST_DIR\n"
    "\n"
    "- 00.txt ... 30.txt: the 31 pages, UTF-8. A line starting with \"#\" is a heading;\n"
    "  every line is a paragraph of its own, an empty line stays empty.\n"
    "- txt_.txt: the menu. Lines starting with \"#\" are headings; every other line\n"
    "  that is not empty opens a page: the first such line page 0, the next page 1,\n"
    "  and so on (a line too long for the menu's column wraps and counts twice).\n"
    "- back00.png ... back30.png: the pages' backgrounds (PNG or JPEG, 640x480 is\n"
    "  used as it is; other sizes are scaled to cover it).\n"
    "- overlay.png (optional): a picture with alpha drawn over every page.\n"
    "- font.ttf: the font; m00.mod ... m05.mod: the music (any tracker module).\n"
    "- config.ini: the viewer's options (window size; \"pace 1\": one frame per\n"
    "  display refresh, which spares the processor).\n"
    "\n"
    "Replace the placeholders one by one, rebuild and check after each step.\n"
    "The whole format: tools/make_issue/README.md.\n";

// The viewer's options, copied into the issue as they are.
constexpr const char* skeleton_config =
    "/ viewer options: window size in pixels\r\nwidth 640\r\nheight 480\r\n"
    "/ the keyboard chooses menu lines: Up, Down, Return; Home and End on a page\r\n"
    "menu_keys 1\r\n"
    "/ draw at most one frame per display refresh\r\npace 1\r\n";

bool write_png(const std::string& path, const picture& rgb) {
  png_image img;
  // libpng's simplified API wants the struct zeroed and its version set before use.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(rgb.width);
  img.height = static_cast<png_uint_32>(rgb.height);
  img.format = PNG_FORMAT_RGB;
  // The first 0 asks for no 16-to-8-bit conversion, the second for tightly packed rows, so
  // rgb.pixels must hold width * height * 3 bytes.
  return png_image_write_to_file(&img, path.c_str(), 0, rgb.pixels.data(), 0, nullptr) != 0;
}

}  // namespace

bool init_source(const std::string& dir, report& r) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // is_directory comes first because is_empty is also true for a regular file of size zero. A
  // folder that cannot be listed counts as not empty and is refused.
  if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
    report_error(r, dir +
                        ": exists and is not an empty folder; --init writes only into a new "
                        "or empty folder, so that no work is overwritten");
    r.refused = true;
    return false;
  }
  // Tested before the folder is created, so a system without the font is left with no half-made
  // skeleton. refused stays false here, which makes main exit with 1.
  if (!file_exists(system_font)) {
    report_error(r, std::string(system_font) + ": not found (the skeleton's font)");
    return false;
  }
  fs::create_directories(dir, ec);
  if (ec) {
    report_error(r, dir + ": cannot create the folder (" + ec.message() + ")");
    r.refused = true;
    return false;
  }
  bool ok = true;
  const auto put = [&](const std::string& name, const std::string& text) {
    if (!write_file(dir + "/" + name, text.data(), text.size())) {
      report_error(r, dir + "/" + name + ": cannot write the file (" + std::strerror(errno) + ")");
      ok = false;
    }
  };
  // Menu lines are added in page order because the n-th selectable line opens page n; the heading
  // does not count.
  std::string menu = "#Contents\n";
  for (int n = 0; n < page_count; n++) {
    const std::string title = "Page " + std::to_string(n);
    put(page_text_name(n), "#" + title +
                               "\n\nThis is a placeholder. Replace it with the article of "
                               "page " +
                               std::to_string(n) + ".\n");
    // The last title gets no line end here; the final put adds it, so the file ends in exactly
    // one.
    menu += title + (n + 1 < page_count ? "\n" : "");
    const std::string back = dir + "/back" + two_digits(n) + ".png";
    if (!write_png(back, demo_background(n))) {
      report_error(r, back + ": cannot write the file (" + std::strerror(errno) + ")");
      ok = false;
    }
  }
  put(page_text_name(page_count), menu + "\n");
  for (int n = 0; n < track_count; n++) {
    const std::vector<std::uint8_t> mod = compose_module(n);
    // Built from iterators, not from a C string, since a module holds zero bytes that would cut it
    // short.
    put(std::string("m") + two_digits(n) + ".mod", std::string(mod.begin(), mod.end()));
  }
  std::string font;
  if (!read_file(system_font, font)) {
    report_error(r, std::string(system_font) + ": cannot read the file");
    ok = false;
  } else {
    put("font.ttf", font);
  }
  put(issue::config_file, skeleton_config);
  put("README.md", readme);
  return ok;
}

}  // namespace make_issue
