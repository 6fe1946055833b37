// Building an issue: SOURCE_DIR in friendly formats to OUT_DIR/data/ and
// OUT_DIR/config.ini in the viewer's formats.
#include <dirent.h>
#include <sys/stat.h>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

constexpr int screen_w = 640, screen_h = 480;
constexpr std::size_t max_text_bytes = 63999;  // what the viewer's text buffer holds
constexpr const char* system_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// First file in `dir` named `stem` plus one of the extensions.
std::string find_source(const std::string& dir, const std::string& stem,
                        const std::vector<std::string>& exts) {
  for (const auto& e : exts) {
    std::string p = dir + "/" + stem + e;
    if (file_exists(p)) return p;
  }
  return {};
}

// A music source "m0N.<anything>" (any tracker module format).
std::string find_module(const std::string& dir, int n) {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on the
  // literal + string + literal form.
  std::string stem = "m";
  stem += two_digits(n);
  stem += '.';
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, stem.size(), stem) == 0 && name.size() > stem.size()) {
      if (found.empty() || name < found.substr(found.rfind('/') + 1)) found = dir + "/" + name;
    }
  }
  ::closedir(d);
  return found;
}

bool build_texts(const std::string& src, const std::string& data, const build_options& o,
                 report& r) {
  bool ok = true;
  for (int n = 0; n <= page_count; n++) {
    const std::string name = n < page_count ? two_digits(n) + ".txt" : "txt_.txt";
    const std::string in = src + "/" + name;
    std::string utf8, cp;
    if (!read_file(in, utf8)) {
      report_error(r, in + ": missing (" +
                          (n < page_count ? "text of page " + std::to_string(n) : "menu text") +
                          ")");
      ok = false;
      continue;
    }
    if (!utf8_to_cp1251(utf8, in, o.replace, cp, r)) {
      ok = false;
      continue;
    }
    if (n == page_count) {
      // The menu's last line must not be empty: the viewer would count an
      // empty last line as one more menu entry.
      while (cp.size() >= 2 && cp.compare(cp.size() - 2, 2, "\r\n") == 0) cp.resize(cp.size() - 2);
    }
    if (cp.size() > max_text_bytes) {
      report_error(r, in + ": " + std::to_string(cp.size()) +
                          " bytes in Windows-1251; the viewer reads at most " +
                          std::to_string(max_text_bytes));
      ok = false;
      continue;
    }
    if (!write_file(data + "/" + name, cp.data(), cp.size())) {
      report_error(r, data + "/" + name + ": cannot write the file");
      ok = false;
    }
  }
  return ok;
}

bool build_backgrounds(const std::string& src, const std::string& data, const build_options& o,
                       report& r) {
  bool ok = true;
  for (int n = 0; n < page_count; n++) {
    const std::string stem = "back" + two_digits(n);
    const std::string in = find_source(src, stem, {".png", ".jpg", ".jpeg", ".PNG", ".JPG"});
    picture pic;
    if (in.empty()) {
      if (!o.demo) {
        report_error(r, src + "/" + stem + ".png: missing (background of page " +
                            std::to_string(n) + "; PNG or JPEG)");
        ok = false;
        continue;
      }
      pic = demo_background(n);
    } else {
      if (!read_picture(in, pic, r)) {
        ok = false;
        continue;
      }
      if (pic.width != screen_w || pic.height != screen_h)
        pic = scale_picture(pic, screen_w, screen_h);
      pic = rgba_to_rgb(pic);
    }
    const std::string out = data + "/" + page_background_name(n);
    if (n == 17) {
      ok = write_jpeg(out, pic, 92, r) && ok;
    } else {
      ok = write_j2k(out, pic, 12.0f, r) && ok;
    }
  }
  return ok;
}

bool build_overlay(const std::string& src, const std::string& data, const build_options& o,
                   report& r) {
  picture rgba;
  const std::string in = src + "/overlay.png";
  if (file_exists(in)) {
    if (!read_picture(in, rgba, r)) return false;
    if (rgba.width != screen_w || rgba.height != screen_h)
      rgba = scale_picture(rgba, screen_w, screen_h);
  } else if (o.demo) {
    rgba = demo_overlay();
  } else {
    report_note(r, in + ": none; the overlay is fully transparent");
    rgba.width = screen_w;
    rgba.height = screen_h;
    rgba.channels = 4;
    rgba.pixels.assign(static_cast<std::size_t>(screen_w) * screen_h * 4, 0);
  }
  // The mask at full quality, so that transparent areas stay at 0.
  bool ok = write_jpeg(data + "/fg_color.jpg", grey_of(rgba), 95, r);
  ok = write_jpeg(data + "/fg_alpha.jpg", channel_of(rgba, 3), 100, r) && ok;
  return ok;
}

bool build_font(const std::string& src, const std::string& data, const build_options& o,
                report& r) {
  std::string path = o.font_path;
  if (path.empty()) path = find_source(src, "font", {".ttf", ".otf", ".TTF", ".OTF"});
  if (path.empty() && o.demo && file_exists(system_font)) path = system_font;
  if (path.empty()) {
    report_error(r, src + "/font.ttf: missing (TrueType or OpenType font; or give --font FILE)");
    return false;
  }
  font_grid grid;
  if (!render_font_grid(path, o.font, grid, r)) return false;
  return write_jpeg(data + "/font_288.jpg", grid.image, 100, r);
}

bool build_music(const std::string& src, const std::string& data, const build_options& o,
                 report& r) {
  bool ok = true;
  for (int n = 0; n < 6; n++) {
    const std::string out = data + "/m" + two_digits(n) + ".mo3";
    const std::string in = find_module(src, n);
    std::string bytes;
    if (in.empty()) {
      if (!o.demo) {
        report_error(r, src + "/m" + two_digits(n) + ".*: missing (music track " +
                            std::to_string(n) + ", any tracker module)");
        ok = false;
        continue;
      }
      std::vector<std::uint8_t> mod = compose_module(n);
      bytes.assign(mod.begin(), mod.end());
    } else if (!read_file(in, bytes) || bytes.empty()) {
      report_error(r, in + ": cannot read the module (or it is empty)");
      ok = false;
      continue;
    }
    if (!write_file(out, bytes.data(), bytes.size())) {
      report_error(r, out + ": cannot write the file");
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool build_issue(const std::string& source_dir, const std::string& out_dir, const build_options& o,
                 report& r) {
  if (!is_dir(source_dir)) {
    report_error(r, source_dir + ": source folder not found");
    return false;
  }
  const std::string data = out_dir + "/data";
  if (!make_dir(out_dir) || !make_dir(data)) {
    report_error(r, data + ": cannot create the folder");
    return false;
  }
  bool ok = build_texts(source_dir, data, o, r);
  ok = build_backgrounds(source_dir, data, o, r) && ok;
  ok = build_overlay(source_dir, data, o, r) && ok;
  ok = build_font(source_dir, data, o, r) && ok;
  ok = build_music(source_dir, data, o, r) && ok;
  const std::string config =
      "/ viewer options: window size in pixels\r\nwidth 640\r\nheight 480\r\n";
  if (!write_file(out_dir + "/config.ini", config.data(), config.size())) {
    report_error(r, out_dir + "/config.ini: cannot write the file");
    ok = false;
  }
  return ok && r.errors == 0;
}

}  // namespace make_issue
