// make_issue: turns a folder of friendly sources (UTF-8 texts, PNG/JPEG
// pictures, a TrueType font, tracker modules) into the viewer's data/ folder,
// and checks a finished issue. Host tool: plain structs, free functions,
// failures as a false result plus a message in `report`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace make_issue {

// Findings and messages, printed one per line. Errors make the run fail.
struct report {
  std::vector<std::string> lines;
  int errors = 0;
  int warnings = 0;
};
void report_error(report& r, const std::string& text);
void report_warning(report& r, const std::string& text);
void report_note(report& r, const std::string& text);

// ---- texts --------------------------------------------------------------
// UTF-8 to Windows-1251 with CR LF line ends. `name` is used in messages
// ("name:line:column: ..."). A character the code page cannot hold is an
// error, or with `replace` a "?" and a warning. Returns false on errors.
bool utf8_to_cp1251(const std::string& utf8, const std::string& name, bool replace,
                    std::string& out, report& r);
// Unicode code point of each Windows-1251 byte (0 where the code page has
// no character: 0x98).
const std::uint32_t* cp1251_to_unicode_table();

// ---- pictures -----------------------------------------------------------
struct picture {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> pixels;
};
// Reads a PNG or JPEG file (recognised by its first bytes) as RGBA.
bool read_picture(const std::string& path, picture& out, report& r);
// Resamples to the given size (tent filter; area-like when shrinking).
picture scale_picture(const picture& in, int width, int height);
// Baseline JPEG, 8-bit; `in` must have 1 (grey) or 3 (RGB) channels.
bool write_jpeg(const std::string& path, const picture& in, int quality, report& r);
// Raw JPEG 2000 codestream (not JP2), three 8-bit components.
bool write_j2k(const std::string& path, const picture& rgb, float rate, report& r);
picture rgba_to_rgb(const picture& in);
picture channel_of(const picture& in, int channel);  // one channel as grey
picture grey_of(const picture& in);                  // (R + G + B) / 3

// ---- font grid ------------------------------------------------------------
struct font_grid_options {
  int pixel_size = 20;  // FreeType pixel size of the glyphs
  int height = 288;     // picture height: 8 rows of height / 8 pixels
  int cell_width = 0;   // 0: the widest letter or digit
};
struct font_grid {
  picture image;  // grey, 32 x 8 cells, white ink on black
  int cell_width = 0;
  int cell_height = 0;
  std::array<int, 256> widths{};  // ink width of each code as drawn (0: no ink)
  std::vector<int> missing;       // codes whose character the font lacks
};
bool render_font_grid(const std::string& font_path, const font_grid_options& options,
                      font_grid& out, report& r);

// ---- music ----------------------------------------------------------------
// A four-channel ProTracker module composed for demo track `index` (0 to 5).
std::vector<std::uint8_t> compose_module(int index);

// ---- demo artwork -------------------------------------------------------
picture demo_background(int page);  // 640 x 480 RGB
picture demo_overlay();             // 640 x 480 RGBA, soft frame

// ---- the issue ------------------------------------------------------------
struct build_options {
  bool replace = false;   // unmappable characters become "?"
  bool demo = false;      // generate what the source folder lacks
  std::string font_path;  // overrides SOURCE/font.ttf
  font_grid_options font;
};
bool build_issue(const std::string& source_dir, const std::string& out_dir,
                 const build_options& options, report& r);
// Validates OUT_DIR (which holds data/ and config.ini).
bool check_issue(const std::string& out_dir, report& r);

// ---- shipping ---------------------------------------------------------------
struct bundle_options {
  // Viewer program of each target by its option ("--viewer-x11" -> path);
  // a target without an entry takes the viewer built next to this tool.
  std::map<std::string, std::string> viewers;
};
// Checks ISSUE_DIR and writes DIST_DIR/NAME-windows.zip and
// DIST_DIR/NAME-linux.tar.gz (NAME: ISSUE_DIR's folder name), each with its
// stripped viewer, data/, config.ini and a README.txt for readers.
bool bundle_issue(const std::string& issue_dir, const std::string& dist_dir,
                  const bundle_options& options, report& r);
// make_issue --bundle ISSUE_DIR DIST_DIR [--viewer-x11 PATH] [--viewer-win32
// PATH]: the arguments after --bundle; returns the exit status.
int bundle_main(int argc, char** argv);

// Helpers shared by the pieces.
bool read_file(const std::string& path, std::string& out);
bool write_file(const std::string& path, const void* data, std::size_t size);
bool file_exists(const std::string& path);
std::string two_digits(int n);

// The viewer's pages: column width and background file of each page.
constexpr int page_count = 31;
constexpr int menu_column_width = 435;
int page_column_width(int page);
std::string page_background_name(int page);  // "back00.j2k" ... "back17.jpg"

}  // namespace make_issue
