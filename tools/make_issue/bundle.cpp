// make_issue --bundle: a finished issue and the viewers packed into archives
// readers unpack and run. In order: the archive writer (fixed member order,
// times and owners, so that two bundles of one issue are byte-equal), the
// viewers' identity, the licence notices, the readers' notes, the issue's
// files, one function per target, and the table of targets with the choice
// of those to write (--targets, or every target whose viewer exists).
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/viewer/title.h"
#include "engine/viewer_identity.h"
#include "own_licence.h"
#include "tools/make_issue/bundle_web.h"
#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

namespace fs = std::filesystem;

// A file of the archive: its name below NAME/ and where its bytes come from
// (a file, or `text` when path is empty).
struct member {
  std::string name;
  fs::path path;
  std::string text;
  int mode = 0644;
  std::time_t mtime = 0;  // of `text`
};

// What every archive holds besides its viewer.
struct shipment {
  std::string name;  // the issue folder's own name: the archive's top folder
  fs::path issue;
  std::vector<member> files;  // config.ini and data/*, sorted
  fs::path temp;              // scratch folder for the stripped viewers
};

// Removes the scratch folder however the bundle ends.
struct temp_folder {
  fs::path path;
  ~temp_folder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// A member's time in the archive: its file's, no later than
// SOURCE_DATE_EPOCH when that is set.
std::time_t archive_time(std::time_t t) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == 0) return t;
  char* end = nullptr;
  const long long v = std::strtoll(epoch, &end, 10);
  if (*end != 0 || v < 0) return t;
  return std::min<std::time_t>(t, static_cast<std::time_t>(v));
}

void archive_fail(archive* a, const std::string& out, report& r) {
  const char* why = archive_error_string(a);
  report_error(r, "cannot write " + out + ": " + (why ? why : "libarchive failed"));
}

bool add_member(archive* a, const std::string& top, const member& m, const std::string& out,
                report& r) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                  archive_entry_free);
  struct stat st {};
  std::FILE* f = nullptr;
  if (!m.path.empty()) {
    f = std::fopen(m.path.c_str(), "rb");
    if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
      if (f) std::fclose(f);
      report_error(r, "cannot read " + m.path.string());
      return false;
    }
  } else {
    st.st_size = static_cast<off_t>(m.text.size());
    st.st_mtime = m.mtime;
  }
  std::unique_ptr<std::FILE, decltype(&std::fclose)> guard(f, std::fclose);
  archive_entry_set_pathname(e.get(), (top + "/" + m.name).c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), static_cast<mode_t>(m.mode));
  archive_entry_set_size(e.get(), st.st_size);
  archive_entry_set_mtime(e.get(), archive_time(st.st_mtime), 0);
  archive_entry_set_uid(e.get(), 0);
  archive_entry_set_gid(e.get(), 0);
  if (archive_write_header(a, e.get()) != ARCHIVE_OK) {
    archive_fail(a, out, r);
    return false;
  }
  if (!f) {
    if (archive_write_data(a, m.text.data(), m.text.size()) !=
        static_cast<la_ssize_t>(m.text.size())) {
      archive_fail(a, out, r);
      return false;
    }
    return true;
  }
  std::vector<char> buf(1 << 16);
  off_t left = st.st_size;
  while (left > 0) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) {
      report_error(r, "cannot read " + m.path.string());
      return false;
    }
    if (archive_write_data(a, buf.data(), n) != static_cast<la_ssize_t>(n)) {
      archive_fail(a, out, r);
      return false;
    }
    left -= static_cast<off_t>(n);
  }
  return true;
}

enum class container { zip, tar_gz };

// Writes the archive beside its final name and renames it into place once it
// is complete, so that DIST_DIR never holds half an archive.
// `own`: the target's files, its viewer first, then what it carries.
bool write_archive(const shipment& s, container kind, const std::vector<member>& own,
                   const std::string& readme, const fs::path& out, report& r) {
  const std::string part = out.string() + ".part";
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  bool ok = a != nullptr;
  if (ok && kind == container::zip) {
    ok = archive_write_set_format_zip(a.get()) == ARCHIVE_OK &&
         archive_write_set_options(a.get(), "zip:compression=deflate") == ARCHIVE_OK;
  } else if (ok) {
    // No time stamp in the gzip header: the same members give the same bytes.
    ok = archive_write_set_format_pax_restricted(a.get()) == ARCHIVE_OK &&
         archive_write_add_filter_gzip(a.get()) == ARCHIVE_OK &&
         archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr) == ARCHIVE_OK;
  }
  if (!ok || archive_write_open_filename(a.get(), part.c_str()) != ARCHIVE_OK) {
    archive_fail(a.get(), out.string(), r);
    std::remove(part.c_str());
    return false;
  }
  std::vector<const member*> all{&own.front()};
  // The reader's notes carry the issue's date, the time of its config.ini.
  struct stat config {};
  stat((s.issue / config_name).c_str(), &config);
  member readme_member{"README.txt", {}, readme, 0644, config.st_mtime};
  all.push_back(&readme_member);
  for (std::size_t i = 1; i < own.size(); i++) all.push_back(&own[i]);
  for (const member& m : s.files) all.push_back(&m);
  for (const member* m : all) ok = ok && add_member(a.get(), s.name, *m, out.string(), r);
  if (archive_write_close(a.get()) != ARCHIVE_OK && ok) {
    archive_fail(a.get(), out.string(), r);
    ok = false;
  }
  std::error_code ec;
  if (ok) fs::rename(part, out, ec);
  if (!ok || ec) {
    if (ec) report_error(r, "cannot write " + out.string() + ": " + ec.message());
    fs::remove(part, ec);
    return false;
  }
  report_note(r, "bundle: wrote " + out.string());
  return true;
}

// Runs a program (searched in PATH) with the arguments; true on exit 0.
bool run_program(const std::vector<std::string>& args, report& r) {
  const int status = run_and_wait(args);
  if (status < 0) {
    report_error(r, "cannot run " + args[0] + " (scripts/deps/issue.txt lists its package)");
    return false;
  }
  if (status != 0) {
    report_error(r, args[0] + " failed on " + args.back());
    return false;
  }
  return true;
}

// A stripped copy of the viewer in the scratch folder; the original stays
// as the build left it.
bool stripped_copy(const shipment& s, const std::string& strip_tool, const fs::path& viewer,
                   const std::string& name, member& out, report& r) {
  const fs::path copy = s.temp / name;
  if (!run_program({strip_tool, "-p", "-o", copy.string(), viewer.string()}, r)) return false;
  out = member{name, copy, {}, 0755};
  return true;
}

// The first bytes of a file, to tell an ELF program from a Windows one.
bool starts_with(const fs::path& path, std::string_view magic) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[4] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return magic.size() <= sizeof buf && n >= magic.size() &&
         std::memcmp(buf, magic.data(), magic.size()) == 0;
}

// The Linux archive's lines on the music and its lib/ folder.
std::string carried_text(const std::vector<carried_library>& libs) {
  if (libs.empty()) return "";
  std::string t =
      "  With the line \"sound 1\" in config.ini it plays the issue's music; digit\n"
      "  keys 1 to 6 choose a piece, 0 pauses it. The music's libraries are in lib/,\n"
      "  unmodified Debian builds under their own licences (LICENSES/):\n";
  for (const carried_library& l : libs)
    t += "    " + l.name +
         (l.package.empty() ? ""
                            : " (" + l.package + (l.version.empty() ? "" : " " + l.version) + ")") +
         "\n";
  return t;
}

// The keyboard on the contents, which "menu_keys 1" in config.ini turns on.
const std::string menu_keys_text =
    "  with the line \"menu_keys 1\" in config.ini: Up / Down choose a line of\n"
    "  the contents, Return (or Enter on the keypad) opens it, Home / End go to\n"
    "  the start / end of a page\n";

std::string readme_text(const std::string& name, bool windows,
                        const std::vector<carried_library>& libs = {},
                        const std::string& glibc = "") {
  std::string t = name +
                  "\n"
                  "\n"
                  "To read this issue, keep the whole folder together (the program, data/\n"
                  "and config.ini) and start the program:\n";
  if (windows)
    t += "  double-click viewer_win32.exe, or from a command prompt anywhere:\n"
         "  C:\\path\\to\\" +
         name + "\\viewer_win32.exe\n";
  else
    t += "  ./viewer_x11 in this folder, or from anywhere:\n"
         "  /path/to/" +
         name + "/viewer_x11\n" + glibc_text(glibc) + carried_text(libs);
  t += "\n"
       "Reading:\n"
       "  a click on a line of the contents opens its page\n"
       "  arrow keys, Page Up / Page Down, the mouse wheel or dragging scroll the text\n"
       "  Escape or the right mouse button goes back to the contents\n"
       "  Escape on the contents closes the program\n" +
       menu_keys_text;
  if (windows) t += "  digit keys 1 to 6 choose a piece of music, 0 pauses it\n";
  t += "\n"
       "config.ini holds the window's size (lines such as \"width 800\", \"height 600\").\n"
       "With the line \"pace 1\" there the program draws at most one picture per\n"
       "refresh of the screen, which spares the processor.\n"
       "Every start writes log.txt into this folder: send it along when\n"
       "something does not work.\n"
       "\n"
       "The viewer is under the MIT licence; LICENSES/ holds it and the notices of\n"
       "the libraries inside the program (LICENSES/README.txt lists them).\n";
  if (!windows) return t;
  std::string crlf;
  for (char c : t) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// Names readers' unpackers take as one plain file name on every system: no
// separators of any system, no drive letters, no control characters.
bool portable_name(const std::string& name, bool spaces) {
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '#' || (spaces && c == ' ');
  });
}

// A file of the issue that is a link (or lies in a linked folder) leading
// out of the issue folder: it would ship a file from elsewhere to readers.
bool outside_issue(const fs::path& file, const fs::path& shown, const shipment& s, report& r) {
  std::error_code ec;
  const fs::path real = fs::canonical(file, ec);
  if (!ec && std::mismatch(s.issue.begin(), s.issue.end(), real.begin(), real.end()).first ==
                 s.issue.end())
    return false;
  report_error(r, shown.string() + ": leads to " + (ec ? ec.message() : real.string()) +
                      ", outside the issue folder; copy the file into the issue instead of "
                      "linking it");
  return true;
}

bool collect_issue(const std::string& issue_dir, shipment& s, report& r) {
  std::error_code ec;
  if (!fs::is_directory(issue_dir, ec)) {
    report_error(r, issue_dir + ": no such folder");
    r.refused = true;
    return false;
  }
  s.issue = fs::weakly_canonical(issue_dir, ec);
  s.name = s.issue.filename().string();
  if (ec || !portable_name(s.name, true)) {
    report_error(r, issue_dir +
                        ": the issue folder's name becomes the archives' name; use letters, "
                        "digits, spaces and . _ - # only");
    r.refused = true;
    return false;
  }
  const fs::path data = s.issue / issue::data_folder;
  if (!fs::is_directory(data, ec)) {
    report_error(r, issue_dir + ": no data/ folder; build the issue first (make_issue SOURCE_DIR " +
                        issue_dir + ")");
    return false;
  }
  if (!fs::is_regular_file(s.issue / config_name, ec)) {
    report_error(r, issue_dir + ": no config.ini; build the issue first (make_issue SOURCE_DIR " +
                        issue_dir + ")");
    return false;
  }
  bool inside = !outside_issue(s.issue / config_name, fs::path(issue_dir) / config_name, s, r);
  s.files.push_back(member{config_name, s.issue / config_name, {}, 0644});
  // The issue's own title (make_issue --title), when it has one.
  if (fs::is_regular_file(s.issue / TITLE_PATH, ec)) {
    inside = !outside_issue(s.issue / TITLE_PATH, fs::path(issue_dir) / TITLE_PATH, s, r) && inside;
    s.files.push_back(member{TITLE_PATH, s.issue / TITLE_PATH, {}, 0644});
  }
  std::vector<member> data_files;
  for (const fs::directory_entry& e : fs::directory_iterator(data, ec)) {
    const std::string file = e.path().filename().string();
    if (file.empty() || file[0] == '.') continue;  // editors' and systems' hidden files
    if (!portable_name(file, false)) {
      report_warning(r, (fs::path(issue_dir) / issue::data_folder).string() + ": \"" + file +
                            "\" is no plain file name for every system, left out");
      continue;
    }
    if (!e.is_regular_file(ec)) {
      report_warning(r, (fs::path(issue_dir) / issue::data_folder / file).string() +
                            ": not a regular file, left out");
      continue;
    }
    if (outside_issue(e.path(), fs::path(issue_dir) / issue::data_folder / file, s, r)) {
      inside = false;
      continue;
    }
    data_files.push_back(member{std::string(issue::data_folder) + "/" + file, e.path(), {}, 0644});
  }
  if (ec) {
    report_error(r, "cannot list " + data.string() + ": " + ec.message());
    return false;
  }
  if (!inside) return false;
  std::sort(data_files.begin(), data_files.end(),
            [](const member& a, const member& b) { return a.name < b.name; });
  s.files.insert(s.files.end(), data_files.begin(), data_files.end());
  return true;
}

// ---- licence notices ----------------------------------------------------------

// LICENSES/ as archive members.
std::vector<member> licence_members(
    const std::vector<std::pair<std::string, std::vector<notice>>>& programs, std::time_t when) {
  std::vector<member> out;
  for (const licence_file& f : licence_files(programs, OWN_LICENCE))
    out.push_back(member{"LICENSES/" + f.name, f.path, f.text, 0644, when});
  return out;
}

// The link map the build writes beside a program.
std::string link_map_of(const fs::path& program) {
  return program.string() + ".map";
}

// ---- the targets ------------------------------------------------------------

// The date of the issue: the time of its config.ini.
std::time_t issue_time(const shipment& s) {
  struct stat config {};
  stat((s.issue / config_name).c_str(), &config);
  return config.st_mtime;
}

// The DLLs a Windows program imports that lie beside it rather than in the
// system (libmpg123-0.dll, a library readers may replace), by the program's
// import table.
std::vector<fs::path> dlls_beside(const fs::path& exe, report& r) {
  std::string dump;
  std::vector<fs::path> out;
  if (run_and_wait({"x86_64-w64-mingw32-objdump", "-p", exe.string()}, &dump) != 0) {
    report_warning(r, "bundle: cannot read the import table of " + exe.string() +
                          " (x86_64-w64-mingw32-objdump); no DLLs carried");
    return out;
  }
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("DLL Name: ");
    if (at == std::string::npos) continue;
    const fs::path dll = exe.parent_path() / line.substr(at + 10);
    std::error_code ec;
    if (fs::is_regular_file(dll, ec) && std::find(out.begin(), out.end(), dll) == out.end())
      out.push_back(dll);
  }
  return out;
}

bool write_windows_zip(const shipment& s, const fs::path& viewer, const fs::path& dist, report& r) {
  std::vector<member> own(1);
  std::vector<std::string> carried;
  // Stripped copies too: the same code, without the debug sections.
  for (const fs::path& dll : dlls_beside(viewer, r)) {
    member m;
    if (!stripped_copy(s, "x86_64-w64-mingw32-strip", dll, dll.filename().string(), m, r))
      return false;
    m.mode = 0644;
    own.push_back(m);
    carried.push_back(dll.string());
  }
  std::vector<notice> notices;
  if (!program_notices(viewer.string(), link_map_of(viewer), false, carried, notices, r))
    return false;
  const std::vector<member> licences =
      licence_members({{"viewer_win32.exe", notices}}, issue_time(s));
  own.insert(own.end(), licences.begin(), licences.end());
  return stripped_copy(s, "x86_64-w64-mingw32-strip", viewer, "viewer_win32.exe", own[0], r) &&
         write_archive(s, container::zip, own, readme_text(s.name, true),
                       dist / (s.name + "-windows.zip"), r);
}

// viewer_x11 with libopenmpt and the libraries it needs beyond a plain
// desktop in lib/, each under its soname; the notices in LICENSES/.
// A viewer built for older systems (scripts/build-bullseye.sh) brings its
// lib/ and notices along; any other takes this system's.
bool write_linux_tar(const shipment& s, const fs::path& viewer, const fs::path& dist, report& r) {
  std::vector<member> own(1);
  if (!stripped_copy(s, "strip", viewer, "viewer_x11", own[0], r)) return false;
  const bool prebuilt = is_prebuilt_linux(viewer);
  std::vector<carried_library> libs;
  std::vector<notice> notices;
  if (prebuilt && !read_prebuilt_linux(viewer, libs, notices, r)) return false;
  if (!prebuilt) libs = find_carried_libraries(r);
  std::vector<std::string> carried;
  std::vector<fs::path> shipped{own[0].path};
  for (const carried_library& l : libs) {
    own.push_back(member{"lib/" + l.name, l.path, {}, 0644});
    carried.push_back(l.path);
    shipped.push_back(l.path);
  }
  if (!prebuilt &&
      !program_notices(viewer.string(), link_map_of(viewer), true, carried, notices, r))
    return false;
  const std::string glibc = glibc_needed(shipped, r);
  report_note(
      r, "bundle: linux archive needs " +
             (glibc.empty() ? std::string("no versioned glibc") : "glibc " + glibc + " or later") +
             (prebuilt ? " (viewer and lib/ from " + viewer.parent_path().string() + ")" : ""));
  const std::vector<member> licences = licence_members({{"viewer_x11", notices}}, issue_time(s));
  own.insert(own.end(), licences.begin(), licences.end());
  if (!libs.empty()) {
    std::string names;
    for (const carried_library& l : libs) names += " " + l.name;
    report_note(r, "bundle: lib/ carries" + names);
  }
  return write_archive(s, container::tar_gz, own, readme_text(s.name, false, libs, glibc),
                       dist / (s.name + "-linux.tar.gz"), r);
}

// The web edition: DIST_DIR/NAME-web/, a folder of static files any web
// server can serve: the page and the viewer from the web build, the issue
// and files.txt, the list the page fetches. The music and the web build's
// module player go along only when the issue plays its music ("sound 1"):
// the page fetches every listed file before it starts.
constexpr const char* WEB_FILES[] = {"index.html", "viewer_web.js", "viewer_web.wasm"};
constexpr const char* WEB_PLAYER_FILES[] = {"openmpt_web.js", "openmpt_web.wasm"};

bool is_music(const std::string& name) {
  const std::string_view ext = issue::track_extension;
  return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

// Whether the viewer plays the music: the viewer's own option reader
// decides, on the issue's config.ini; the options are cleared again after.
bool plays_music(const shipment& s) {
  std::string config;
  if (!read_file((s.issue / config_name).string(), config)) return false;
  report ignored;
  return check_config(config, config_name, ignored)[OPTION_SOUND] > 0;
}

std::string web_readme_text(const std::string& name, bool music) {
  return name +
         "\n"
         "\n"
         "This folder is the issue as a web page: index.html with the viewer\n"
         "(viewer_web.js, viewer_web.wasm) and the issue's files (config.ini, data/,\n"
         "listed in " +
         issue::web_file_list +
         "). Put the folder on any web server, or read it on this\n"
         "computer: in this folder run\n"
         "  python3 -m http.server 8000\n"
         "and open http://localhost:8000/ in a browser. (Opened straight from the\n"
         "disk, the page cannot load its files: browsers load them from a server.)\n"
         "The page needs JavaScript.\n"
         "\n"
         "Offline: served from a server (or localhost), the page keeps the whole\n"
         "issue in the browser after one visit (music included) and reads with the\n"
         "network off; a rebuilt issue replaces the kept copy at the next visit.\n"
         "A phone can put the issue on its home screen (the browser's menu: Add to\n"
         "Home screen / Install). hashes.txt lists every file with its SHA-256\n"
         "(sha256sum -c hashes.txt checks the folder).\n"
         "\n"
         "Reading:\n"
         "  a click on a line of the contents opens its page\n"
         "  arrow keys, Page Up / Page Down, the mouse wheel or dragging scroll the text\n"
         "  Escape or the right mouse button goes back to the contents\n"
         "  Escape on the contents closes the issue (reload the page to read again)\n" +
         menu_keys_text +
         "  on a phone or tablet: tap a line, drag or flick the text; swipe right or\n"
         "  tap \"Contents\" to go back\n"
         "  the address of an open page (ending in #page-N) opens that page; the\n"
         "  browser's Back and Forward go between the contents and the page\n"
         "  Tab reaches the contents as links (Enter opens one); the text can be\n"
         "  selected, searched (Ctrl+F) and copied, and screen readers read it\n" +
         (music ? "  the music starts at the first click or key (browsers ask for one);\n"
                  "  0 pauses it, 1 to 6 choose a track\n"
                : "") +
         "\n"
         "config.ini holds the page's size (lines such as \"width 800\", \"height 600\")\n"
         "and \"scale N\" for a fixed enlargement.\n"
         "\n"
         "The viewer is under the MIT licence; LICENSES/ holds it and the notices of\n"
         "the libraries inside the page's programs (LICENSES/README.txt lists them).\n";
}

bool write_web_folder(const shipment& s, const fs::path& web, const fs::path& dist, report& r) {
  // Built in the scratch folder, then moved into place in one step.
  const fs::path part = s.temp / (s.name + "-web");
  const fs::path out = dist / (s.name + "-web");
  std::error_code ec;
  fs::create_directories(part / issue::data_folder, ec);
  auto copy = [&](const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
      report_error(r, "cannot copy " + from.string() + " to " + out.string() + ": " + ec.message());
    return !ec;
  };
  const bool music = plays_music(s);
  for (const char* f : WEB_FILES) {
    if (!copy(web / f, part / f)) return false;
  }
  if (music) {
    for (const char* f : WEB_PLAYER_FILES)
      if (!copy(web / f, part / f)) return false;
  }
  std::string list;
  for (const member& m : s.files) {
    if (!music && is_music(m.name)) continue;
    if (!copy(m.path, part / m.name)) return false;
    list += m.name + "\n";
  }
  auto write = [&](const fs::path& to, const std::string& text) {
    std::ofstream f(to, std::ios::binary);
    f << text;
    f.close();
    if (!f) report_error(r, "cannot write " + to.string());
    return static_cast<bool>(f);
  };
  if (!write(part / issue::web_file_list, list) ||
      !write(part / "README.txt", web_readme_text(s.name, music)))
    return false;
  // The notices of the page's programs (the player's only when it goes along).
  std::vector<std::pair<std::string, std::vector<notice>>> programs;
  for (const char* program : {"viewer_web.wasm", "openmpt_web.wasm"}) {
    if (!music && std::strcmp(program, "openmpt_web.wasm") == 0) continue;
    std::vector<notice> notices;
    if (!program_notices((web / program).string(), link_map_of(web / program), false, {}, notices,
                         r))
      return false;
    programs.emplace_back(program, notices);
  }
  fs::create_directories(part / "LICENSES", ec);
  for (const member& m : licence_members(programs, issue_time(s)))
    if (!(m.path.empty() ? write(part / m.name, m.text) : copy(m.path, part / m.name)))
      return false;
  // Last: hashes.txt lists every file the folder holds.
  if (!write_web_offline(web, part, web_issue_title(s.issue), r)) return false;
  fs::remove_all(out, ec);
  fs::rename(part, out, ec);
  if (ec) {
    report_error(r, "cannot write " + out.string() + ": " + ec.message());
    return false;
  }
  report_note(r, "bundle: wrote " + out.string() + "/");
  return true;
}

struct target {
  const char* name;            // in --targets
  const char* option;          // the option naming the viewer
  const char* platform;        // in the viewer's identity
  const char* default_viewer;  // relative to this tool's folder
  const char* build_hint;      // how to build the default one
  const char* inside;          // a folder's file that carries the identity; null: a file
  std::string_view magic;      // the viewer file's first bytes
  const char* kind;            // what the viewer is, for messages
  bool (*write)(const shipment&, const fs::path&, const fs::path&, report&);
};

constexpr target targets[] = {
    {"linux", "--viewer-x11", "x11", MAKE_ISSUE_DEFAULT_VIEWER_X11, "make build builds it", nullptr,
     "\177ELF", "a Linux program", write_linux_tar},
    {"windows", "--viewer-win32", "win32", MAKE_ISSUE_DEFAULT_VIEWER_WIN32,
     "scripts/test-win32.sh builds it in build-mingw/", nullptr, "MZ", "a Windows program",
     write_windows_zip},
    {"web", "--viewer-web", "web", MAKE_ISSUE_DEFAULT_VIEWER_WEB,
     "make web builds it in build-web/", "viewer_web.wasm", std::string_view("\0asm", 4),
     "a web build (index.html, viewer_web.js, viewer_web.wasm)", write_web_folder},
};

fs::path own_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : exe.parent_path();
}

// What is wrong with viewer `v` of target `t`; "" when it is one of ours
// (its version then in `version`).
std::string viewer_fault(const target& t, const fs::path& v, const shipment& s,
                         std::string& version) {
  std::error_code ec;
  const std::string named = std::string(t.option) + " " + v.string();
  fs::path carrier = v;
  if (t.inside != nullptr) {
    bool complete = fs::is_directory(v, ec);
    for (const char* f : WEB_FILES) complete = complete && fs::is_regular_file(v / f, ec);
    if (!complete || !starts_with(v / t.inside, t.magic)) return named + " is not " + t.kind;
    // The module player, for an issue that plays its music.
    if (t.write == write_web_folder && plays_music(s)) {
      bool player = true;
      for (const char* f : WEB_PLAYER_FILES) player = player && fs::is_regular_file(v / f, ec);
      if (!player)
        return named +
               " has no module player (openmpt_web.js, openmpt_web.wasm) for the issue's music "
               "(\"sound 1\" in config.ini); " +
               t.build_hint;
    }
    carrier = v / t.inside;
  } else {
    if (!fs::is_regular_file(v, ec)) return named + ": no such file";
    if (!starts_with(v, t.magic)) return v.string() + " is not " + t.kind + " (" + t.option + ")";
  }
  std::string platform;
  if (!read_viewer_identity(carrier.string(), platform, version) || platform != t.platform)
    return named + " is no Solvane viewer: it lacks the identity \"" +
           SOLVANE_VIEWER_IDENTITY_PREFIX + t.platform + " VERSION\" (" + t.build_hint + ")";
  return "";
}

// Each target to write with its viewer: those named by --targets (each
// must have its viewer), else every target whose viewer exists; a viewer
// named by its option must be there. Empty on errors (reported).
std::vector<std::pair<const target*, fs::path>> choose_targets(const bundle_options& options,
                                                               const shipment& s, report& r) {
  std::vector<std::pair<const target*, fs::path>> out;
  for (const std::string& name : options.targets)
    if (std::none_of(std::begin(targets), std::end(targets),
                     [&](const target& t) { return name == t.name; }))
      report_error(r, "--targets: no target \"" + name + "\" (linux, windows, web)");
  // Without --targets, the web build named alone means the web folder alone.
  const bool web_only = options.targets.empty() && options.viewers.size() == 1 &&
                        options.viewers.count("--viewer-web") == 1;
  for (const target& t : targets) {
    const bool wanted =
        std::find(options.targets.begin(), options.targets.end(), t.name) != options.targets.end();
    if (!options.targets.empty() && !wanted) continue;
    const auto given = options.viewers.find(t.option);
    if (web_only && given == options.viewers.end()) continue;
    fs::path v =
        given != options.viewers.end() ? fs::path(given->second) : own_folder() / t.default_viewer;
    if (given == options.viewers.end() && t.write == write_linux_tar) {
      const fs::path prebuilt = prebuilt_linux_viewer(own_folder(), r);
      if (!prebuilt.empty()) v = prebuilt;
    }
    std::error_code ec;
    if (given == options.viewers.end() && !wanted && !fs::exists(v, ec)) {
      report_note(r, std::string("bundle: no ") + t.name + " edition: no viewer at " +
                         fs::weakly_canonical(v, ec).string() + " (" + t.build_hint +
                         "; or name one with " + t.option + ")");
      continue;
    }
    if (given == options.viewers.end() && !fs::exists(v, ec)) {
      report_error(r, std::string("no viewer at ") + fs::weakly_canonical(v, ec).string() + " (" +
                          t.build_hint + "); name one with " + t.option + " PATH");
      continue;
    }
    std::string version;
    const std::string fault = viewer_fault(t, v, s, version);
    if (!fault.empty() && given == options.viewers.end() && !wanted) {
      report_note(r, std::string("bundle: no ") + t.name + " edition: " + fault);
      continue;
    }
    if (!fault.empty()) {
      report_error(r, fault);
      continue;
    }
    if (version != SOLVANE_VERSION)
      report_warning(r, "bundle: " + v.string() + " is viewer version " + version +
                            ", this make_issue " + SOLVANE_VERSION);
    out.emplace_back(&t, v);
  }
  if (out.empty() && r.errors == 0)
    report_error(r,
                 "no viewer to bundle: name one with --viewer-x11, --viewer-win32 or "
                 "--viewer-web");
  if (r.errors) out.clear();
  return out;
}

}  // namespace

bool bundle_issue(const std::string& issue_dir, const std::string& dist_dir,
                  const bundle_options& options, report& r) {
  shipment s;
  if (!collect_issue(issue_dir, s, r)) return false;
  const std::vector<std::pair<const target*, fs::path>> chosen = choose_targets(options, s, r);
  if (chosen.empty()) {
    r.refused = true;  // the viewers are arguments (or their defaults): bad usage
    return false;
  }

  // Ship only what the checker passes.
  report checked;
  check_issue(s.issue.string(), checked);
  if (checked.errors) {
    for (const std::string& l : checked.lines) r.lines.push_back(l);
    r.errors += checked.errors;
    report_error(r, issue_dir + " has errors (make_issue --check); nothing bundled");
    return false;
  }
  // A missing track is skipped by the viewer: the bundle goes ahead and says so.
  for (const std::string& l : checked.lines)
    if (l.rfind("warning: ", 0) == 0 && l.find("(music track ") != l.npos) {
      r.lines.push_back(l);
      r.warnings++;
    }

  // Archives inside data/ would be packed into the next bundle.
  std::error_code ec;
  const fs::path dist = fs::weakly_canonical(dist_dir, ec);
  const fs::path data = s.issue / issue::data_folder;
  if (!ec &&
      std::mismatch(data.begin(), data.end(), dist.begin(), dist.end()).first == data.end()) {
    report_error(r, "DIST_DIR " + dist_dir + " lies in the issue's data/ folder");
    r.refused = true;
    return false;
  }
  fs::create_directories(dist_dir, ec);
  if (!fs::is_directory(dist_dir, ec)) {
    report_error(r, "cannot create " + dist_dir);
    return false;
  }
  std::string pattern = (fs::path(dist_dir) / ("." + s.name + "-bundle-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    report_error(r, "cannot create a scratch folder in " + dist_dir);
    return false;
  }
  temp_folder scratch{pattern};
  s.temp = scratch.path;
  bool ok = true;
  for (const auto& [t, viewer] : chosen) ok = t->write(s, viewer, dist_dir, r) && ok;
  return ok;
}

constexpr const char* bundle_usage =
    "usage: make_issue --bundle ISSUE_DIR DIST_DIR [--targets linux,windows,web]\n"
    "                  [--viewer-x11 PATH] [--viewer-win32 PATH] [--viewer-web DIR]\n";

int bundle_main(int argc, char** argv) {
  bundle_options o;
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) {
    const std::string a = argv[i];
    const bool viewer_option = std::any_of(std::begin(targets), std::end(targets),
                                           [&](const target& t) { return a == t.option; });
    if (viewer_option || a == "--targets") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "make_issue: %s needs a value\n", a.c_str());
        return 2;
      }
      const std::string v = argv[++i];
      if (viewer_option) {
        o.viewers[a] = v;
        continue;
      }
      std::size_t start = 0;
      for (std::size_t comma; start <= v.size(); start = comma + 1) {
        comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        const std::string name = v.substr(start, comma - start);
        if (!name.empty() && std::find(o.targets.begin(), o.targets.end(), name) == o.targets.end())
          o.targets.push_back(name);
      }
      if (o.targets.empty()) {
        std::fprintf(stderr, "make_issue: --targets needs a list such as linux,windows,web\n");
        return 2;
      }
    } else if (a == "-h" || a == "--help") {
      std::fputs(bundle_usage, stdout);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "make_issue: unknown option %s for --bundle\n", a.c_str());
      return 2;
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 2) {
    std::fputs(bundle_usage, stderr);
    return 2;
  }
  report r;
  const bool ok = bundle_issue(args[0], args[1], o, r);
  for (const std::string& l : r.lines) {
    const bool finding = l.rfind("error: ", 0) == 0 || l.rfind("warning: ", 0) == 0;
    std::fprintf(finding ? stderr : stdout, "%s\n", l.c_str());
  }
  return ok ? 0 : r.refused ? 2 : 1;
}

}  // namespace make_issue
