// Building an issue: SOURCE_DIR in friendly formats to OUT_DIR/data/ and
// OUT_DIR/config.ini in the viewer's formats.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/make_issue/make_issue.h"
#include "tools/make_issue/temp_folder.h"

namespace make_issue {

namespace {

namespace fs = std::filesystem;

constexpr int screen_w = screen_width, screen_h = screen_height;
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

// The file in `dir` named `stem` plus one of the extensions. Two of them
// (back09.png and back09.jpg) are an error naming both, as is one that is
// not a regular file; `found` is then false and the result empty.
std::string find_source(const std::string& dir, const std::string& stem,
                        const std::vector<std::string>& exts, report& r, bool& found) {
  std::vector<std::string> hits;
  for (const auto& e : exts) {
    std::string p = dir + "/" + stem + e;
    if (!path_exists(p)) continue;
    // On a file system that ignores case, back09.png and back09.PNG are one.
    if (std::any_of(hits.begin(), hits.end(), [&](const std::string& h) {
          struct stat a, b;
          return ::stat(h.c_str(), &a) == 0 && ::stat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
                 a.st_ino == b.st_ino;
        }))
      continue;
    hits.push_back(p);
  }
  found = !hits.empty();
  if (hits.size() > 1) {
    std::string names;
    for (const auto& h : hits) names += (names.empty() ? "" : " and ") + h;
    report_error(r, names + ": more than one source for " + stem + "; keep one of them");
    return {};
  }
  if (hits.size() == 1 && not_a_file(hits[0])) {
    report_error(r, hits[0] + ": not a regular file (a device, pipe or folder); refused");
    return {};
  }
  return found ? hits[0] : std::string{};
}

// Extensions of the picture sources: PNG, JPEG, JPEG 2000 (codestream or JP2), BMP.
const std::vector<std::string> picture_extensions = {".png", ".jpg", ".jpeg", ".j2k", ".j2c",
                                                     ".jp2", ".bmp", ".PNG",  ".JPG", ".JPEG",
                                                     ".J2K", ".JP2", ".BMP"};
// Extensions of pictures this tool does not read, so that they are named
// rather than reported missing.
const std::vector<std::string> unread_extensions = {".gif", ".webp", ".tif", ".tiff",
                                                    ".GIF", ".WEBP", ".TIF", ".TIFF"};

// Whether a text that is valid UTF-8 with letters beyond ASCII was given
// as Windows-1251 (--input-encoding cp1251): it would come out as mojibake.
bool looks_like_utf8_letters(const std::string& s) {
  bool beyond_ascii = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x80) {
      i++;
      continue;
    }
    const std::size_t n = c >= 0xC2 && c < 0xE0   ? 1
                          : c >= 0xE0 && c < 0xF0 ? 2
                          : c >= 0xF0 && c < 0xF5 ? 3
                                                  : 0;
    if (n == 0 || i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; k++)
      if ((static_cast<std::uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    beyond_ascii = true;
    i += n + 1;
  }
  return beyond_ascii;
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
                 check_origins& origins, report& r) {
  bool ok = true;
  for (int n = 0; n <= page_count; n++) {
    const std::string name = page_text_name(n);
    const std::string in = src + "/" + name;
    std::string utf8, cp;
    if (not_a_file(in)) {
      report_error(r, in + ": not a regular file (a device, pipe or folder); refused");
      ok = false;
      continue;
    }
    if (!read_file(in, utf8)) {
      report_error(r, in + ": missing (" +
                          (n < page_count ? "text of page " + std::to_string(n) : "menu text") +
                          ")");
      ok = false;
      continue;
    }
    if (o.input_cp1251) {
      if (looks_like_utf8_letters(utf8))
        report_warning(r, in + ": reads as UTF-8 with letters beyond ASCII, but is taken as "
                               "Windows-1251 (--input-encoding cp1251); its letters would come "
                               "out garbled. Leave the option out for UTF-8 texts");
      utf8 = cp1251_to_utf8(utf8);
    }
    source_origin& origin = origins.files[name];
    origin.path = in;
    if (!utf8_to_cp1251(utf8, in, o.replace, cp, r, &origin.positions)) {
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
      report_error(r, data + "/" + name + ": cannot write the file (" + std::strerror(errno) + ")");
      ok = false;
    }
  }
  return ok;
}

bool build_backgrounds(const std::string& src, const std::string& data, const build_options& o,
                       check_origins& origins, report& r) {
  bool ok = true;
  for (int n = 0; n < page_count; n++) {
    // The source's name is the background's without its extension: "back09".
    const std::string name = page_background_name(n);
    const std::string stem = name.substr(0, name.rfind('.'));
    bool found = false;
    const std::string in = find_source(src, stem, picture_extensions, r, found);
    picture pic;
    if (found && in.empty()) {
      ok = false;
      continue;
    }
    if (in.empty()) {
      bool other = false;
      const std::string unread = find_source(src, stem, unread_extensions, r, other);
      if (other) {
        if (!unread.empty()) {
          picture ignored;
          read_picture(unread, ignored, r);  // names the format
        }
        ok = false;
        continue;
      }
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
        pic = fit_picture(pic, screen_w, screen_h, o.fit);
      pic = rgba_to_rgb(pic);
      origins.files[page_background_name(n)].path = in;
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
                   check_origins& origins, report& r) {
  picture rgba;
  const std::string in = src + "/overlay.png";
  if (not_a_file(in)) {
    report_error(r, in + ": not a regular file (a device, pipe or folder); refused");
    return false;
  }
  if (file_exists(in)) {
    if (!read_picture(in, rgba, r)) return false;
    if (rgba.width != screen_w || rgba.height != screen_h)
      rgba = fit_picture(rgba, screen_w, screen_h, o.fit);
    origins.files[overlay_color_name].path = in;
    origins.files[overlay_alpha_name].path = in;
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
  bool ok = write_jpeg(data + "/" + overlay_color_name, grey_of(rgba), 95, r);
  ok = write_jpeg(data + "/" + overlay_alpha_name, channel_of(rgba, 3), 100, r) && ok;
  return ok;
}

bool build_font(const std::string& src, const std::string& data, const build_options& o,
                check_origins& origins, report& r) {
  std::string path = o.font_path;
  bool found = false;
  if (path.empty()) path = find_source(src, "font", {".ttf", ".otf", ".TTF", ".OTF"}, r, found);
  if (found && path.empty()) return false;
  if (path.empty() && o.demo && file_exists(system_font)) path = system_font;
  if (path.empty()) {
    report_error(r, src + "/font.ttf: missing (TrueType or OpenType font; or give --font FILE)");
    return false;
  }
  font_grid grid;
  if (!render_font_grid(path, o.font, grid, r)) return false;
  origins.files[font_name].path = path;
  return write_jpeg(data + "/" + font_name, grid.image, 100, r);
}

bool build_music(const std::string& src, const std::string& data, const build_options& o,
                 check_origins& origins, report& r) {
  bool ok = true;
  for (int n = 0; n < track_count; n++) {
    const std::string out = data + "/" + track_name(n);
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
    } else if (not_a_file(in)) {
      report_error(r, in + ": not a regular file (a device, pipe or folder); refused");
      ok = false;
      continue;
    } else if (!read_file(in, bytes) || bytes.empty()) {
      report_error(r, in + ": cannot read the module (or it is empty)");
      ok = false;
      continue;
    } else {
      origins.files[track_name(n)].path = in;
    }
    if (!write_file(out, bytes.data(), bytes.size())) {
      report_error(r, out + ": cannot write the file (" + std::strerror(errno) + ")");
      ok = false;
    }
  }
  return ok;
}

// A path as the system resolves it: symbolic links followed as far as the
// path exists, no "." or "..", no trailing separator.
fs::path real_path(const std::string& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) r = fs::absolute(p, ec).lexically_normal();
  if (!r.has_filename() && r.has_parent_path() && r != r.root_path()) r = r.parent_path();
  return r;
}

// `inner` is `outer` or lies somewhere below it.
bool within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// Writing OUT_DIR/data and OUT_DIR/config.ini must not touch SOURCE_DIR.
bool folders_apart(const std::string& source_dir, const std::string& out_dir, report& r) {
  const fs::path src = real_path(source_dir), out = real_path(out_dir);
  const fs::path data = real_path(out_dir + "/" + data_name);
  std::string why;
  if (out == src || same_file(out, src))
    why = "OUT_DIR is the source folder";
  else if (data == src || same_file(data, src))
    why = out_dir + "/data is the source folder";
  else if (within(data, src))
    why = out_dir + "/data lies inside the source folder";
  else if (within(src, data))
    why = "the source folder lies inside " + out_dir + "/data";
  if (why.empty()) return true;
  report_error(r, why + " (" + src.string() +
                      "); building there would overwrite the sources. "
                      "Give an OUT_DIR outside " +
                      source_dir + "; nothing was written");
  r.refused = true;
  return false;
}

// Puts `from` in place of `to` in one step where the system can (an
// exchange of the two names, so readers see the old or the new folder,
// never none), else by two renames. `from` then holds the old folder.
bool swap_into_place(const std::string& from, const std::string& to) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0) return true;
#endif
  const std::string old = from + ".old";
  if (::rename(to.c_str(), old.c_str()) != 0 && errno != ENOENT) return false;
  const bool had_old = ::access(old.c_str(), F_OK) == 0;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    if (had_old) ::rename(old.c_str(), to.c_str());
    return false;
  }
  return !had_old || ::rename(old.c_str(), from.c_str()) == 0;
}

// fsync of a folder's entry list (so that its renames and new names last).
bool sync_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// fsync of every file and folder below `path` (links not followed).
bool sync_tree(const std::string& path) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) {
      if (!sync_folder(it->path().string())) return false;
    } else if (fs::is_regular_file(st)) {
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return false;
      const bool ok = ::fsync(fd) == 0;
      ::close(fd);
      if (!ok) return false;
    }
  }
  return !ec && sync_folder(path);
}

// The pid of a process of ours whose working folder is `folder` or lies
// inside it (a viewer left open on the issue, a shell, this tool); 0 when
// there is none. Such a process would stay in the old folder if OUT_DIR were
// exchanged as a whole.
long working_inside(const fs::path& folder) {
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  long found = 0;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(fs::path("/proc") / e->d_name / "cwd", ec);
    if (!ec && within(cwd, folder)) {
      found = pid;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Whether `name` at the top of an issue folder is the build's own.
bool built_entry(const std::string& name) {
  return name == data_name || name == config_name || name == manifest_name || name == temp_marker;
}

// Puts OUT_DIR's other entries (the editor's files, a kept config.ini) into
// the new issue's folder `to` as hard links: the same files, not copies.
// Folders are made anew, symbolic links copied as links. On failure `why`
// says what failed (empty: nothing to carry that could not be).
bool carry_entries(const std::string& from, const std::string& to, bool top, bool keep_config,
                   std::string& why) {
  DIR* d = ::opendir(from.c_str());
  if (!d) return why = from + ": " + std::strerror(errno), false;
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (top && built_entry(name) && !(keep_config && name == config_name)) continue;
    const std::string src = from + "/" + name, dst = to + "/" + name;
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) continue;           // gone meanwhile
    if (top && name == config_name) ::unlink(dst.c_str());  // the editor's own, kept as it is
    if (S_ISDIR(st.st_mode)) {
      ok = (::mkdir(dst.c_str(), st.st_mode & 07777) == 0 || errno == EEXIST) &&
           carry_entries(src, dst, false, false, why);
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
      ok = n >= 0 &&
           ::symlink(target.substr(0, static_cast<std::size_t>(n)).c_str(), dst.c_str()) == 0;
    } else {
      ok = ::link(src.c_str(), dst.c_str()) == 0;
    }
    if (!ok) {
      if (why.empty()) why = src + ": " + std::strerror(errno);
      break;
    }
  }
  ::closedir(d);
  return ok;
}

// Takes back what carry_entries put into `to` (before the two-step way).
void remove_carried(const std::string& from, const std::string& to) {
  DIR* d = ::opendir(from.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || built_entry(name)) continue;
    std::error_code ec;
    fs::remove_all(to + "/" + name, ec);
  }
  ::closedir(d);
}

constexpr const char* default_config =
    "/ viewer options: window size in pixels\r\nwidth 640\r\nheight 480\r\n";

}  // namespace

bool build_issue(const std::string& source_dir, const std::string& out_dir, const build_options& o,
                 report& r) {
  if (!is_dir(source_dir)) {
    report_error(r, source_dir + ": no such folder (the source folder)");
    r.refused = true;
    return false;
  }
  if (!folders_apart(source_dir, out_dir, r)) return false;
  // OUT_DIR and OUT_DIR/data must be folders (or not exist yet): data/ is
  // replaced as a whole, and a file of that name would go with it.
  for (const std::string& p : {out_dir, out_dir + "/" + data_name}) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      report_error(r, p + ": a file, not a folder; give an OUT_DIR whose data/ can be replaced "
                          "as a whole; nothing was written");
      r.refused = true;
      return false;
    }
  }
  // The new issue is written beside OUT_DIR, checked, and only then put in
  // place, so that a failed or interrupted build leaves the old one as it was.
  const fs::path out = real_path(out_dir);
  // The new issue is built in ".NAME.new-XXXXXX" beside OUT_DIR.
  const std::size_t longest = NAME_MAX - std::string(". .new-XXXXXX").size() + 1;
  if (out.filename().string().size() > longest) {
    report_error(r, out_dir + ": the folder name is too long (" +
                        std::to_string(out.filename().string().size()) + " bytes; at most " +
                        std::to_string(longest) + "); give a shorter name; nothing was written");
    r.refused = true;
    return false;
  }
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  remove_leftovers(out.string());
  const std::string templ =
      (out.parent_path() / ("." + out.filename().string() + ".new-XXXXXX")).string();
  temp_folder temp;
  std::string why;
  if (!open_temp_folder(templ, out_dir, temp, why)) {
    report_error(r, why);
    return false;
  }
  const std::string data = temp.path + "/" + data_name;
  if (!make_dir(data)) {
    report_error(r, data + ": cannot create the folder (" + std::strerror(errno) + ")");
    return false;
  }
  check_origins origins;
  origins.shown_dir = out_dir;
  bool ok = build_texts(source_dir, data, o, origins, r);
  ok = build_backgrounds(source_dir, data, o, origins, r) && ok;
  ok = build_overlay(source_dir, data, o, origins, r) && ok;
  ok = build_font(source_dir, data, o, origins, r) && ok;
  ok = build_music(source_dir, data, o, origins, r) && ok;

  // config.ini: the source folder's own, else the one the editor keeps in
  // OUT_DIR, else the viewer's size.
  const std::string src_config = source_dir + "/" + config_name;
  const std::string out_config = out_dir + "/" + config_name;
  std::string config = default_config;
  bool keep_config = false;
  for (const std::string& p : {src_config, out_config})
    if (not_a_file(p)) {
      report_error(r, p + ": not a regular file (a device, pipe or folder); refused");
      return false;
    }
  if (read_file(src_config, config)) {
    origins.files[config_name].path = src_config;
  } else if (read_file(out_config, config)) {
    keep_config = true;
    if (config != default_config)
      report_note(r, out_config + ": kept (the editor's own; put a config.ini in " + source_dir +
                         " to replace it)");
  } else {
    config = default_config;
  }
  if (!write_file(temp.path + "/" + config_name, config.data(), config.size())) {
    report_error(r, temp.path + "/" + config_name + ": cannot write the file (" +
                        std::strerror(errno) + ")");
    ok = false;
  }
  if (!ok || r.errors) return false;

  // The same checks as --check, on what was written.
  if (!check_issue(temp.path, r, &origins) || r.errors) return false;
  if (!write_manifest(temp.path, r)) return false;

  // From here on the old issue and the new one trade places: a signal waits
  // until that is done either way. What was written reaches the disk first,
  // so that after a power cut OUT_DIR holds the old issue or the new one.
  signals_held hold;
  if (!sync_tree(temp.path)) {
    report_error(
        r, temp.path + ": cannot write the new issue to the disk (" + std::strerror(errno) + ")");
    return false;
  }
  // The whole folder in one step: data/, config.ini and the manifest change
  // together. OUT_DIR's other files go along (hard links, the same files).
  std::string carry_why;
  const std::string lock_in_out = (out / temp_marker).string();
  // The temporary folder becomes OUT_DIR: it takes OUT_DIR's permissions,
  // or those of a new folder (mkdtemp made it for its owner alone).
  {
    struct stat st;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = ::stat(out.c_str(), &st) == 0 ? st.st_mode & 07777 : 0777 & ~mask;
    ::chmod(temp.path.c_str(), mode);
  }
  if (!is_dir(out.string())) {
    if (::rename(temp.path.c_str(), out.c_str()) == 0) {
      ::unlink(lock_in_out.c_str());
      sync_folder(out.parent_path().string());
      return true;
    }
    report_error(r, out_dir + ": cannot put the new issue in place (" + std::strerror(errno) + ")");
    return false;
  }
#ifdef RENAME_EXCHANGE
  const long worker = working_inside(out);
  if (worker != 0) {
    report_note(r, out_dir + " is the working folder of a running program (pid " +
                       std::to_string(worker) +
                       "), which must see the new issue: data/ and config.ini are put in place "
                       "one after the other");
  } else if (carry_entries(out.string(), temp.path, true, keep_config, carry_why) &&
             sync_tree(temp.path) &&
             ::renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, out.c_str(), RENAME_EXCHANGE) ==
                 0) {
    // The lock file back to the old issue's folder, which goes with it.
    ::rename(lock_in_out.c_str(), (temp.path + "/" + temp_marker).c_str());
    sync_folder(out.parent_path().string());
    return true;
  }
  if (!carry_why.empty()) {
    report_error(r,
                 out_dir + ": cannot carry its other files into the new issue (" + carry_why + ")");
    return false;
  }
  // A file system without the exchange of names: data/ first, then the rest.
  if (worker == 0 && errno != EINVAL && errno != ENOSYS && errno != EXDEV) {
    report_error(r, out_dir + ": cannot put the new issue in place (" + std::strerror(errno) + ")");
    return false;
  }
  if (worker == 0) remove_carried(out.string(), temp.path);
#endif
  if (!swap_into_place(data, (out / data_name).string())) {
    report_error(
        r, out_dir + "/data: cannot put the new issue in place (" + std::strerror(errno) + ")");
    return false;
  }
  if (!keep_config &&
      ::rename((temp.path + "/" + config_name).c_str(), (out / config_name).c_str()) != 0) {
    report_error(r, out_config + ": cannot write the file (" + std::strerror(errno) + ")");
    swap_into_place(data, (out / data_name).string());  // the old data/ back
    return false;
  }
  if (::rename((temp.path + "/" + manifest_name).c_str(), (out / manifest_name).c_str()) != 0) {
    report_error(r, out_dir + "/" + manifest_name + ": cannot write the file (" +
                        std::strerror(errno) + ")");
    return false;
  }
  sync_folder(out.string());
  return true;
}

}  // namespace make_issue
