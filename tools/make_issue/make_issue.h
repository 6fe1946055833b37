// make_issue: turns a folder of friendly sources (UTF-8 texts, PNG/JPEG
// pictures, a TrueType font, tracker modules) into the viewer's data/ folder,
// and checks a finished issue. Host tool: plain structs, free functions,
// failures as a false result plus a message in `report`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/issue/issue.h"
#include "engine/main_loop.h"

namespace make_issue {

// Findings and messages, printed one per line. Errors make the run fail.
struct report {
  std::vector<std::string> lines;
  int errors = 0;
  int warnings = 0;
  bool refused = false;  // nothing was done: bad folders or options (exit 2)
};
void report_error(report& r, const std::string& text);
void report_warning(report& r, const std::string& text);
void report_note(report& r, const std::string& text);

// ---- texts --------------------------------------------------------------
// Line and column (from 1) of a character in a source text.
struct text_position {
  int line = 0;
  int column = 0;
};
// UTF-8 to Windows-1251 with CR LF line ends. `name` is used in messages
// ("name:line:column: ..."). A character the code page cannot hold is an
// error, or with `replace` its transliteration ("?" where there is none) and
// a warning. Returns false on errors. `positions`, when given, receives the
// source place of every output byte.
bool utf8_to_cp1251(const std::string& utf8, const std::string& name, bool replace,
                    std::string& out, report& r, std::vector<text_position>* positions = nullptr);
// Unicode code point of each Windows-1251 byte (0 where the code page has
// no character: 0x98).
const std::uint32_t* cp1251_to_unicode_table();
// Windows-1251 bytes as UTF-8 (0x98 as U+FFFD).
std::string cp1251_to_utf8(const std::string& cp);

// ---- pictures -----------------------------------------------------------
struct picture {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> pixels;
};
// Reads a PNG or JPEG file (recognised by its first bytes) as RGBA. JPEGs
// in CMYK or YCCK are converted to RGB, and EXIF orientation is applied.
bool read_picture(const std::string& path, picture& out, report& r);
// EXIF orientation (1 to 8) of a JPEG file's bytes; 1 when it has none.
int jpeg_exif_orientation(const std::uint8_t* data, std::size_t size);
// Whether a JPEG file's bytes carry Adobe's APP14 marker.
bool jpeg_has_adobe_marker(const std::uint8_t* data, std::size_t size);
// Turns a picture upright by an EXIF orientation (1 to 8).
picture orient_picture(const picture& in, int orientation);
// How a picture of other proportions fills the screen: `cover` scales it
// to fill and crops the centre, `contain` shows all of it on black (alpha
// 0), `stretch` distorts it to the exact size.
enum class fit_mode { cover, contain, stretch };
// Resamples with pixman's separable convolution filters.
picture fit_picture(const picture& in, int width, int height, fit_mode mode);
picture scale_picture(const picture& in, int width, int height);  // stretch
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
  bool replace = false;       // unmappable characters are transliterated
  bool demo = false;          // generate what the source folder lacks
  bool input_cp1251 = false;  // source texts are Windows-1251, not UTF-8
  fit_mode fit = fit_mode::cover;
  std::string font_path;  // overrides SOURCE/font.ttf
  font_grid_options font;
};
// Builds into a temporary folder beside OUT_DIR, checks the result and only
// then puts it in place of OUT_DIR/data; on any error OUT_DIR is untouched.
bool build_issue(const std::string& source_dir, const std::string& out_dir,
                 const build_options& options, report& r);

// Where the files of an issue being built come from, so that the check's
// findings name the source file (and, for texts, its line and column).
struct source_origin {
  std::string path;
  std::vector<text_position> positions;  // texts: place of each byte
};
struct check_origins {
  std::string shown_dir;                       // OUT_DIR as the editor named it
  std::map<std::string, source_origin> files;  // by name inside data/ or "config.ini"
};
// Validates OUT_DIR (which holds data/ and config.ini).
bool check_issue(const std::string& out_dir, report& r, const check_origins* origins = nullptr);
// Findings about an option file as the viewer's option parser reads it;
// returns each option's value as the viewer stores it (0 where not given).
std::array<std::int32_t, OPTION_COUNT> check_config(const std::string& bytes,
                                                    const std::string& label, report& r);

// The manifest (manifest_name in OUT_DIR): SHA-256 of every file of data/
// the viewer reads, in sha256sum's format (config.ini, which editors and
// readers change, is not in it).
bool write_manifest(const std::string& out_dir, report& r);
// Verifies OUT_DIR's manifest, naming each changed or missing file; an
// issue without one gets a note.
void check_manifest(const std::string& out_dir, report& r);
std::string sha256_hex(const std::string& bytes);

// Writes a skeleton source folder that builds and checks clean.
bool init_source(const std::string& dir, report& r);

// ---- shipping ---------------------------------------------------------------
struct bundle_options {
  // Viewer program of each target by its option ("--viewer-x11" -> path);
  // a target without an entry takes the viewer built next to this tool.
  // "--viewer-web" names a web build folder (make web) and is only written
  // when named.
  std::map<std::string, std::string> viewers;
  // --targets: the targets to write ("linux", "windows", "web"); each needs
  // its viewer. Empty: every target whose viewer exists.
  std::vector<std::string> targets;
};
// Checks ISSUE_DIR and writes DIST_DIR/NAME-windows.zip and
// DIST_DIR/NAME-linux.tar.gz (NAME: ISSUE_DIR's folder name), each with its
// stripped viewer, data/, config.ini and a README.txt for readers; with
// --viewer-web also the folder DIST_DIR/NAME-web/ (page, viewer, issue,
// files.txt, README.txt) for any web server.
bool bundle_issue(const std::string& issue_dir, const std::string& dist_dir,
                  const bundle_options& options, report& r);
// make_issue --bundle ISSUE_DIR DIST_DIR [--viewer-x11 PATH] [--viewer-win32
// PATH] [--viewer-web DIR]: the arguments after --bundle; returns the exit
// status.
int bundle_main(int argc, char** argv);
// A library the Linux archive carries in lib/ for the music: its name there
// (its soname), the system's file, and the Debian package it comes from with
// the package's version and copyright file (empty where not known).
struct carried_library {
  std::string name;
  std::string path;
  std::string package;
  std::string version;
  std::string copyright;
};
// The system's libopenmpt.so.0 and, as ldd resolves them, those of the
// libraries it needs that a plain X desktop lacks. Nothing (and a warning)
// when this system has no libopenmpt.
std::vector<carried_library> find_carried_libraries(report& r);
// The platform and version of the identity a viewer's file carries
// ("SOLVANE-VIEWER x11 1.1.0"); false when the file has none.
bool read_viewer_identity(const std::string& file, std::string& platform, std::string& version);
// A library inside a shipped program or loaded by it, and the Debian package
// it comes from with its version and copyright file.
struct notice {
  std::string file;
  std::string package;
  std::string version;
  std::string copyright;
};
// The Linux viewer built for older systems (scripts/build-bullseye.sh):
// its file beside this tool's folder when that build is there, else empty.
// Such a viewer has notices.txt beside it, which names the libraries it
// carries in lib/ and the notices of everything it links and loads.
// A warning when the viewer built beside this tool is newer (the old build
// would ship old code).
std::filesystem::path prebuilt_linux_viewer(const std::filesystem::path& tool_folder, report& r);
bool is_prebuilt_linux(const std::filesystem::path& viewer);
bool read_prebuilt_linux(const std::filesystem::path& viewer, std::vector<carried_library>& libs,
                         std::vector<notice>& notices, report& r);
// The newest glibc version ("2.31") an ELF file's version needs name; ""
// when it names none. False (and `why`) when the bytes are no 64-bit ELF
// file or its version section is damaged.
bool elf_glibc_needed(const std::string& bytes, std::string& newest, std::string& why);
bool glibc_older(const std::string& a, const std::string& b);
// The newest glibc any of the files needs (a warning for a file that cannot
// be read), and the README's sentence on the systems that run them.
std::string glibc_needed(const std::vector<std::filesystem::path>& files, report& r);
std::string glibc_text(const std::string& glibc);
// The absolute paths of the libraries and objects a link map (GNU ld's or
// lld's) names as linked; the build's own (relative paths) are left out.
std::vector<std::string> link_map_libraries(const std::string& map_text);
// The notice of a library file: the dpkg package holding it, or for a file
// of a dependency prefix (scripts/build-deps.sh) the copyright file of the
// source package its FILES.txt names, kept in the prefix (else that of an
// installed binary package of the same source package and version).
bool find_notice(const std::string& file, notice& out);
// The notices of everything linked into `program` (its link map) and, for
// an ELF program, everything it and the `carried` libraries load (ldd).
// An error for each library without a notice.
bool program_notices(const std::string& program, const std::string& link_map, bool elf,
                     const std::vector<std::string>& carried, std::vector<notice>& out,
                     report& r);
// A file of an archive's LICENSES/ folder: its name there and its bytes (a
// file's, or `text` when path is empty).
struct licence_file {
  std::string name;
  std::string path;
  std::string text;
};
// LICENSES/ for programs and their notices: README.txt (for every program
// each library file, its package, version and notice file), our licence as
// solvane.LICENSE, each distinct copyright file once (named after its first
// package) and the common licence texts they refer to.
std::vector<licence_file> licence_files(
    const std::vector<std::pair<std::string, std::vector<notice>>>& programs,
    const std::string& own_licence);
// Runs a program (searched in PATH) and waits for it; its standard output
// goes into *out when given (its standard error then to /dev/null). Returns
// the exit status (128 + the signal when killed), -1 when it could not run.
int run_and_wait(const std::vector<std::string>& args, std::string* out = nullptr);

// Helpers shared by the pieces. read_file reads regular files and pipes,
// up to max_read_bytes; anything else (a device, a folder) fails with EINVAL.
constexpr std::size_t max_read_bytes = std::size_t{1} << 30;
bool read_file(const std::string& path, std::string& out);
// The path is there but is neither a regular file nor a pipe (a device such
// as /dev/zero, a folder, a socket).
bool not_a_file(const std::string& path);
bool write_file(const std::string& path, const void* data, std::size_t size);
bool file_exists(const std::string& path);  // a regular file (links followed)
bool path_exists(const std::string& path);  // anything, even a dangling link
std::string two_digits(int n);

// The issue format (app/issue): pages, files and limits.
constexpr int page_count = issue::page_count;
constexpr int track_count = issue::track_count;
constexpr int screen_width = issue::screen_width, screen_height = issue::screen_height;
constexpr int max_window_size = issue::max_window_size;
constexpr std::size_t max_data_file_bytes = issue::max_data_file_bytes;
constexpr int menu_column_width = issue::menu_column_width;
inline int page_column_width(int page) {
  return issue::page_column_width(page);
}
// Names inside data/: "back00.j2k" ... "back17.jpg", "00.txt" ... "txt_.txt"
// (page_count: the menu), "m00.mo3" ...
inline std::string page_background_name(int page) {
  return issue::in_data(issue::pages[page].background);
}
inline std::string page_text_name(int n) {
  return issue::in_data(issue::page_text(n));
}
inline std::string track_name(int n) {
  return issue::in_data(issue::tracks[n]);
}
inline const std::string font_name = issue::in_data(issue::font_file);
inline const std::string overlay_color_name = issue::in_data(issue::overlay_color_file);
inline const std::string overlay_alpha_name = issue::in_data(issue::overlay_alpha_file);
inline const std::string config_name = issue::config_file;
inline const std::string data_name = issue::data_folder;
inline const std::string manifest_name = issue::manifest_file;

}  // namespace make_issue
