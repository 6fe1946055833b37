// make_issue the program, end to end: exit codes and streams, refusals
// that keep sources safe, rebuilds that fail without touching the old
// issue, and pictures and texts as editors bring them, built from a
// skeleton source folder (--init) and read back with our loaders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/xvfb.h"
#include "tests/tools/make_issue_support.h"
#include "tools/make_issue/make_issue.h"

#if MAKE_ISSUE_WITH_IMAGES
#include "app/images/image.h"
#include "app/images/j2k.h"
#endif

namespace fs = std::filesystem;
using namespace make_issue;
using namespace make_issue_test;

namespace {

// The program's standard output and error together, unless `streams` says
// otherwise (e.g. "2> /dev/null").
int run(const std::string& args, std::string& output, const std::string& streams = "2>&1") {
  const std::string cmd = std::string(MAKE_ISSUE_PROGRAM) + " " + args + " " + streams;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  output.clear();
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(make_issue_program, exit_codes_and_messages) {
  struct row {
    const char* args;
    int code;
    const char* message;
  };
  const row rows[] = {
      {"", 2, "usage: make_issue"},
      {"--check", 2, "usage: make_issue"},
      {"--frobnicate a b", 2, "unknown option --frobnicate"},
      {"--font-size twenty src out", 2, "--font-size needs a number, not \"twenty\""},
      {"--font", 2, "--font needs a value"},
      {"--cell-width 0 src out", 2, "--cell-width 0 must be between 1 and 127"},
      {"--cell-width 128 src out", 2, "--cell-width 128 must be between 1 and 127"},
      {"--font-height 1024 src out", 2, "--font-height 1024 must be a multiple of 8 between 64"},
      {"--fit squash src out", 2, "--fit is cover, contain or stretch"},
      {"--input-encoding latin1 src out", 2, "--input-encoding is utf-8 or cp1251"},
      {"no_such_dir out", 2, "error: no_such_dir: no such folder"},
      {"--check no_such_issue", 2, "no_such_issue: no such folder"},
      {"--help", 0, "--font-height N"},
      {"--help", 0, "txt_.txt (the menu)"},
      {"--version", 0, "make_issue "},
      {"--bundle --help", 0, "usage: make_issue --bundle ISSUE_DIR DIST_DIR"},
      {"--bundle no_such_issue dist", 2, "error: no_such_issue: no such folder"},
      {"--bundle a", 2, "usage: make_issue --bundle"},
      {"--bundle a b --targets", 2, "--targets needs a value"},
      {"--bundle a b --targets ,", 2, "--targets needs a list such as linux,windows,web"},
      {"--title", 2, "--title needs a value"},
      {"--init dir --title T", 2, "usage: make_issue"},
      {"--check dir --title T", 2, "usage: make_issue"},
      {"--title 'a\tb' src out", 2, "--title: a title is one line without control characters"},
      {"--title '\xe2\x98\x83' src out", 2, "U+2603"},
  };
  for (const row& t : rows) {
    std::string out;
    EXPECT_EQ(run(t.args, out), t.code) << t.args << "\n" << out;
    EXPECT_NE(out.find(t.message), out.npos) << t.args << "\n" << out;
  }
  // Usage and results to standard output only on success; findings and
  // refusals to standard error.
  std::string out;
  EXPECT_EQ(run("--help", out, "2> /dev/null"), 0);
  EXPECT_NE(out.find("usage: make_issue"), out.npos);
  EXPECT_EQ(run("no_such_dir out", out, "2> /dev/null"), 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(run("--check no_such_issue", out, "2> /dev/null"), 2);
  EXPECT_EQ(out, "");
}

// ---- the program, end to end: a skeleton source folder built and checked

namespace {

using tree = std::map<std::string, std::string>;

// Every file below `dir` with its bytes.
tree snapshot(const std::string& dir) {
  tree t;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string b;
    read_file(e.path().string(), b);
    t[fs::relative(e.path(), dir).string()] = b;
  }
  return t;
}

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

// A folder of its own for each test, under the test's working directory.
std::string fresh(const std::string& name) {
  fs::remove_all(name);
  fs::create_directories(name);
  return fs::absolute(name).string();
}

// A fresh folder `name` holding a skeleton source folder "src".
std::string skeleton(const std::string& name) {
  const std::string dir = fresh(name);
  std::string out;
  EXPECT_EQ(run("--init " + quoted(dir + "/src"), out), 0) << out;
  return dir;
}

// A picture drawn by ImageMagick: convert ARGS PATH.
void magick(const std::string& args, const std::string& path) {
  ASSERT_EQ(std::system(("convert " + args + " " + quoted(path)).c_str()), 0) << args;
}

}  // namespace

TEST(make_issue_program, init_then_build_then_check_is_clean) {
  const std::string dir = fresh("init");
  std::string out;
  ASSERT_EQ(run("--init " + quoted(dir + "/src"), out), 0) << out;
  ASSERT_EQ(run(quoted(dir + "/src") + " " + quoted(dir + "/issue"), out), 0) << out;
  EXPECT_EQ(out.find("warning:"), out.npos) << out;
  // The skeleton's options reach the issue: the keyboard chooses menu lines.
  EXPECT_NE(read_back(dir + "/issue/config.ini").find("\r\nmenu_keys 1\r\n"), std::string::npos);
  EXPECT_NE(out.find("issue written to " + dir + "/issue (0 warnings)"), out.npos) << out;
  ASSERT_EQ(run("--check " + quoted(dir + "/issue"), out), 0) << out;
  EXPECT_NE(out.find("check: 0 errors, 0 warnings"), out.npos) << out;
  // The skeleton's issue draws one frame per display refresh.
  EXPECT_NE(read_back(dir + "/issue/config.ini").find("\r\npace 1\r\n"), std::string::npos);
  // --init never writes into a folder that holds work.
  EXPECT_EQ(run("--init " + quoted(dir + "/src"), out), 2) << out;
  EXPECT_NE(out.find("is not an empty folder"), out.npos) << out;
  // The command it suggests can be pasted as it is.
  ASSERT_EQ(run("--init " + quoted(dir + "/my issue"), out), 0) << out;
  EXPECT_NE(out.find("build it with: make_issue '" + dir + "/my issue' ISSUE_DIR"), out.npos)
      << out;
}

TEST(make_issue_program, refuses_output_that_would_touch_the_sources) {
  const std::string dir = fresh("overlap");
  const std::string src = dir + "/x";
  std::string out;
  ASSERT_EQ(run("--init " + quoted(src), out), 0) << out;
  fs::create_directory_symlink(src, dir + "/link");
  // Files where the build needs folders: the editor's, never replaced.
  write_text(dir + "/a file", "notes");
  fs::create_directories(dir + "/issue");
  write_text(dir + "/issue/data", "more notes");
  const tree before = snapshot(dir);
  struct row {
    std::string source, out, message;
  };
  const row rows[] = {
      {src, src, "OUT_DIR is the source folder"},
      {src, dir + "/link", "OUT_DIR is the source folder"},            // through a link
      {src + "/", dir + "/./x/../x", "OUT_DIR is the source folder"},  // other spellings
      {src, src + "/sub", "/data lies inside the source folder"},
      {src, src + "/../x/deeper/still", "/data lies inside the source folder"},
      {dir, dir + "/x/..", "OUT_DIR is the source folder"},
      {src, dir + "/a file", "/a file: a file, not a folder"},
      {src, dir + "/issue", "/issue/data: a file, not a folder"},
  };
  for (const row& t : rows) {
    EXPECT_EQ(run("--demo " + quoted(t.source) + " " + quoted(t.out), out), 2) << t.out << out;
    EXPECT_NE(out.find(t.message), out.npos) << t.out << "\n" << out;
    EXPECT_NE(out.find("nothing was written"), out.npos) << out;
  }
  // The source folder copied to OUT/data and built from there: refused.
  fs::create_directories(dir + "/y");
  fs::copy(src, dir + "/y/data", fs::copy_options::recursive);
  const tree copied = snapshot(dir + "/y");
  EXPECT_EQ(run("--demo " + quoted(dir + "/y/data") + " " + quoted(dir + "/y"), out), 2) << out;
  EXPECT_NE(out.find("/data is the source folder"), out.npos) << out;
  EXPECT_TRUE(snapshot(dir + "/y") == copied);
  fs::remove_all(dir + "/y");
  EXPECT_TRUE(snapshot(dir) == before) << "the sources and their folder are unchanged";
}

TEST(make_issue_program, a_failing_rebuild_leaves_the_old_issue_as_it_was) {
  const std::string dir = skeleton("rebuild");
  const std::string src = dir + "/src", issue = dir + "/issue";
  // A source folder without its own config.ini (the skeleton has one).
  fs::remove(src + "/config.ini");
  std::string out;
  ASSERT_EQ(run(quoted(src) + " " + quoted(issue), out), 0) << out;
  // Without a config.ini in the source folder the editor's own window size
  // stays, and the build says so.
  fs::remove(src + "/config.ini");
  write_text(issue + "/config.ini", "width 800\r\nheight 600\r\n");
  const tree before = snapshot(issue);
  const auto parent = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> folders = parent();

  struct row {
    const char* what;
    std::function<void()> damage, repair;
    const char* message;
  };
  const row rows[] = {
      // Found only by the check of what was written: no tracker module.
      {"not a module", [&] { write_text(src + "/m03.mod", "not music at all"); },
       [&] {
         write_text(src + "/m03.mod", [] {
           const auto m = compose_module(3);
           return std::string(m.begin(), m.end());
         }());
       },
       "src/m03.mod: not a tracker module"},
      {"missing text", [&] { fs::rename(src + "/12.txt", "12.txt"); },
       [&] { fs::rename("12.txt", src + "/12.txt"); }, "src/12.txt: missing"},
      {"broken picture", [&] { write_text(src + "/back04.png", "\x89PNG\r\n\x1a\nbroken"); },
       [&] {
         fs::copy_file(src + "/back05.png", src + "/back04.png",
                       fs::copy_options::overwrite_existing);
       },
       "src/back04.png: unreadable PNG"},
  };
  for (const row& t : rows) {
    t.damage();
    EXPECT_EQ(run(quoted(src) + " " + quoted(issue), out), 1) << t.what << "\n" << out;
    EXPECT_NE(out.find(t.message), out.npos) << t.what << "\n" << out;
    EXPECT_NE(out.find("the issue in " + issue + " is unchanged"), out.npos) << out;
    EXPECT_TRUE(snapshot(issue) == before) << t.what;
    EXPECT_EQ(parent(), folders) << t.what << ": the temporary folder is removed";
    t.repair();
  }
  EXPECT_EQ(run(quoted(src) + " " + quoted(issue), out), 0) << out;
  EXPECT_NE(out.find(issue + "/config.ini: kept"), out.npos) << out;
  std::string config;
  ASSERT_TRUE(read_file(issue + "/config.ini", config));
  EXPECT_EQ(config, "width 800\r\nheight 600\r\n");
  EXPECT_EQ(parent(), folders);
  // A config.ini of the source folder's own replaces it.
  write_text(src + "/config.ini", "width 1280\r\nheight 960\r\n");
  EXPECT_EQ(run(quoted(src) + " " + quoted(issue), out), 0) << out;
  ASSERT_TRUE(read_file(issue + "/config.ini", config));
  EXPECT_EQ(config, "width 1280\r\nheight 960\r\n");
}

// A failed first build wrote nothing (there was no issue to keep); names
// in any script are fine, a name too long for a folder is said to be so.
TEST(make_issue_program, first_builds_and_folder_names) {
  const std::string dir = fs::canonical(skeleton("names"));
  const std::string src = dir + "/src";
  std::string out;
  fs::rename(src + "/12.txt", dir + "/12.txt");
  EXPECT_EQ(run(quoted(src) + " " + quoted(dir + "/fresh"), out), 1) << out;
  EXPECT_NE(out.find("; nothing was written to " + dir + "/fresh\n"), out.npos) << out;
  EXPECT_EQ(out.find("unchanged"), out.npos) << out;
  fs::rename(dir + "/12.txt", src + "/12.txt");
  EXPECT_EQ(run(quoted(src) + " " + quoted(dir + "/Выпуск №4"), out), 0) << out;
  EXPECT_TRUE(fs::exists(dir + "/Выпуск №4/data/30.txt"));
  EXPECT_EQ(run(quoted(src) + " " + quoted(dir + "/" + std::string(250, 'a')), out), 2) << out;
  EXPECT_NE(out.find("the folder name is too long (250 bytes"), out.npos) << out;
}

TEST(make_issue_program, warnings_name_the_source_file_line_and_column) {
  const std::string dir = skeleton("warnings");
  const std::string src = dir + "/src";
  std::string out;
  // Soft hyphens are left out of the copy, so the copy's columns differ.
  const std::string word(60, 'm');
  write_text(src + "/22.txt",
             "#Title\n\nab\xC2\xAD"
             "cd\xC2\xAD"
             "ef " +
                 word + " end\n");
  std::string menu = "#Contents\n";
  for (int n = 0; n < 4; n++) menu += "Page " + std::to_string(n) + "\n";
  write_text(src + "/txt_.txt", menu);
  EXPECT_EQ(run(quoted(src) + " " + quoted(dir + "/issue"), out), 0) << out;
  EXPECT_NE(out.find("warning: " + src + "/22.txt:3:10: word \"" + word + "\" is"), out.npos)
      << out;
  EXPECT_NE(out.find("warning: " + src + "/txt_.txt: 4 selectable menu lines"), out.npos) << out;
  EXPECT_EQ(out.find("/data/"), out.npos) << "no finding names the output copy\n" << out;
  // Folders given with a trailing "/" read the same in messages.
  EXPECT_EQ(run(quoted(src + "/") + " " + quoted(dir + "/issue/"), out), 0) << out;
  EXPECT_NE(out.find("warning: " + src + "/22.txt:3:10: word"), out.npos) << out;
  EXPECT_EQ(run("--check " + quoted(dir + "/issue/"), out), 0) << out;
  EXPECT_NE(out.find("warning: " + dir + "/issue/data/22.txt:3:8: word"), out.npos) << out;
}

#if MAKE_ISSUE_WITH_IMAGES
namespace {

// Bounding box of the pixels darker than half grey in rows first_row to
// last_row of a decoded 640x480 background.
struct box {
  int x0 = 10000, y0 = 10000, x1 = -1, y1 = -1;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

box dark_box(const image* img, int channel, int first_row, int last_row) {
  box b;
  for (int y = first_row; y <= last_row; y++)
    for (int x = 0; x < img->xsize; x++)
      if (img->data[(static_cast<std::size_t>(y) * img->xsize + x) * 3 + channel] < 128)
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x), b.y0 = std::min(b.y0, y),
        b.y1 = std::max(b.y1, y);
  return b;
}

int pixel(const image* img, int x, int y, int channel) {
  return img->data[(static_cast<std::size_t>(y) * img->xsize + x) * 3 + channel];
}

}  // namespace

TEST(make_issue_program, pictures_keep_their_proportions) {
  const std::string dir = skeleton("aspect");
  const std::string src = dir + "/src";
  std::string out;
  // A black circle 800 pixels across on white, in a 1600x900 picture.
  magick("-size 1600x900 xc:white -fill black -draw 'circle 800,450 800,50'", src + "/back05.png");
  struct row {
    const char* fit;
    double diameter;          // 800 scaled to cover (480 / 900) or to fit (640 / 1600)
    int top, left;            // the circle's top and left edge
    int first_row, last_row;  // the picture without the black bands
  };
  const row rows[] = {
      {"", 800.0 * 480 / 900, 27, 107, 0, 479},
      {"--fit cover", 800.0 * 480 / 900, 27, 107, 0, 479},
      {"--fit contain", 800.0 * 640 / 1600, 80, 160, 64, 415},  // 640x360 from row 60
  };
  for (const row& t : rows) {
    ASSERT_EQ(run(std::string(t.fit) + " " + quoted(src) + " " + quoted(dir + "/issue"), out), 0)
        << out;
    image* img = load_j2k((dir + "/issue/data/back05.j2k").c_str(), 0);
    ASSERT_NE(img, nullptr);
    const box b = dark_box(img, 1, t.first_row, t.last_row);
    EXPECT_LE(std::abs(b.width() - b.height()), 1) << t.fit << ": a circle stays a circle";
    EXPECT_NEAR(b.width(), t.diameter, 2.0) << t.fit;
    EXPECT_NEAR(b.y0, t.top, 2.0) << t.fit;
    EXPECT_NEAR(b.x0, t.left, 2.0) << t.fit;
    if (std::string(t.fit) == "--fit contain") {
      EXPECT_LT(pixel(img, 320, 20, 1), 16) << "black band above";
      EXPECT_LT(pixel(img, 320, 470, 1), 16) << "black band below";
      EXPECT_GT(pixel(img, 20, 240, 1), 240) << "the picture's white reaches the sides";
    } else {
      EXPECT_GT(pixel(img, 320, 3, 1), 240) << "cropped: white to the top";
    }
    clear_image(img);
  }
}

TEST(make_issue_program, cmyk_and_rotated_jpegs_come_out_right) {
  const std::string dir = skeleton("cmyk");
  const std::string src = dir + "/src";
  std::string out;
  // A red disk on light blue, written by ImageMagick as an Adobe CMYK JPEG.
  magick(
      "-size 640x480 xc:'rgb(160,200,240)' -fill red -draw 'circle 320,240 320,140' "
      "-colorspace CMYK -quality 95",
      src + "/back06.jpg");
  std::string cmyk;
  ASSERT_TRUE(read_file(src + "/back06.jpg", cmyk));
  ASSERT_TRUE(
      jpeg_has_adobe_marker(reinterpret_cast<const std::uint8_t*>(cmyk.data()), cmyk.size()));
  fs::remove(src + "/back06.png");
  // A picture upright only after its EXIF orientation 6 (turn right) is
  // applied: stored as 480x640 with the dark half at the bottom.
  magick("-size 480x640 xc:white -fill black -draw 'rectangle 0,320 479,639'", dir + "/stored.jpg");
  std::string stored;
  ASSERT_TRUE(read_file(dir + "/stored.jpg", stored));
  const std::string exif = std::string(
      "\xFF\xE1\x00\x22"
      "Exif\0\0"
      "MM\0\x2A\0\0\0\x08"
      "\0\x01"
      "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"
      "\0\0\0\0",
      36);
  write_text(src + "/back07.jpg", stored.substr(0, 2) + exif + stored.substr(2));
  fs::remove(src + "/back07.png");

  ASSERT_EQ(run(quoted(src) + " " + quoted(dir + "/issue"), out), 0) << out;
  image* img = load_j2k((dir + "/issue/data/back06.j2k").c_str(), 0);
  ASSERT_NE(img, nullptr);
  const int disk[3] = {255, 0, 0}, ground[3] = {160, 200, 240};
  for (int k = 0; k < 3; k++) {
    EXPECT_NEAR(pixel(img, 320, 240, k), disk[k], 12) << "disk, channel " << k;
    EXPECT_NEAR(pixel(img, 20, 20, k), ground[k], 12) << "ground, channel " << k;
  }
  clear_image(img);
  img = load_j2k((dir + "/issue/data/back07.j2k").c_str(), 0);
  ASSERT_NE(img, nullptr);
  // Turned right, the bottom half lands on the left.
  EXPECT_LT(pixel(img, 100, 240, 1), 30);
  EXPECT_GT(pixel(img, 540, 240, 1), 225);
  clear_image(img);
}
#endif

TEST(make_issue_program, cp1251_texts_are_read_with_input_encoding) {
  const std::string dir = skeleton("cp1251");
  const std::string src = dir + "/src";
  std::string out;
  write_text(src + "/03.txt",
             "#\xD1\xF2\xE0\xF2\xFC\xFF\n\n\xD2\xE5\xEA\xF1\xF2.\n");  // Статья, Текст.
  EXPECT_EQ(run(quoted(src) + " " + quoted(dir + "/issue"), out), 1) << out;
  EXPECT_NE(out.find("--input-encoding cp1251"), out.npos) << out;
  EXPECT_EQ(run("--input-encoding cp1251 " + quoted(src) + " " + quoted(dir + "/issue"), out), 0)
      << out;
  std::string text;
  ASSERT_TRUE(read_file(dir + "/issue/data/03.txt", text));
  EXPECT_EQ(text, "#\xD1\xF2\xE0\xF2\xFC\xFF\r\n\r\n\xD2\xE5\xEA\xF1\xF2.\r\n");
}

// ---- builds cut short: their hidden folders beside OUT_DIR

namespace {

constexpr int wait_ms = 120000;

// Starts the program with `args` (stdout and stderr to `log`), with the
// interrupting signals at their defaults whatever this test inherited.
pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  dup2(fd, 2);
  std::vector<char*> argv{const_cast<char*>(MAKE_ISSUE_PROGRAM)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// The hidden build folders ".NAME.new-*" in `dir`.
std::vector<std::string> build_folders(const std::string& dir, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("." + name + ".new-", 0) == 0)
      found.push_back(e.path().string());
  std::sort(found.begin(), found.end());
  return found;
}

// A build of `held` (a copy of `src` whose menu is a pipe nobody writes to)
// into `issue`, caught while it waits on the menu with every page written.
// Never left running, whatever the test finds.
struct held_build {
  pid_t pid = -1;
  std::string folder;
  held_build() = default;
  held_build(const held_build&) = delete;
  ~held_build() {
    if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
  }
};
void start_held_build(const std::string& dir, const std::string& src, const std::string& issue,
                      held_build& b) {
  const std::string held = dir + "/held";
  if (!fs::exists(held)) {
    fs::copy(src, held, fs::copy_options::recursive);
    fs::remove(held + "/txt_.txt");
    EXPECT_EQ(mkfifo((held + "/txt_.txt").c_str(), 0644), 0);
  }
  b.pid = spawn({held, issue}, dir + "/held.log");
  const fs::path parent = fs::path(issue).parent_path();
  const std::string name = fs::path(issue).filename();
  EXPECT_TRUE(xvfb_wait_for(
      [&] {
        for (const auto& f : build_folders(parent, name))
          if (fs::exists(f + "/data/30.txt")) b.folder = f;
        return !b.folder.empty();
      },
      wait_ms))
      << read_back(dir + "/held.log");
}

}  // namespace

TEST(make_issue_program, interrupted_builds_leave_the_old_issue_and_no_leftovers) {
  const std::string dir = fs::canonical(skeleton("interrupted"));
  const std::string src = dir + "/src", issue = dir + "/issue";
  std::string out;
  ASSERT_EQ(run(quoted(src) + " " + quoted(issue), out), 0) << out;
  const tree before = snapshot(issue);
  for (int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    held_build held;
    start_held_build(dir, src, issue, held);
    ASSERT_FALSE(held.folder.empty());
    EXPECT_TRUE(fs::exists(held.folder + "/make_issue.lock"));
    // A build of the same OUT_DIR meanwhile leaves the running one's folder
    // alone (its lock is held) and cleans up after itself.
    ASSERT_EQ(run(quoted(src) + " " + quoted(issue), out), 0) << out;
    EXPECT_EQ(out.find("removed"), out.npos) << out;
    EXPECT_EQ(build_folders(dir, "issue"), std::vector<std::string>{held.folder});
    EXPECT_TRUE(fs::exists(held.folder + "/data/30.txt"));
    EXPECT_TRUE(snapshot(issue) == before);

    ASSERT_EQ(kill(held.pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(held.pid, &status, 0), held.pid);
    held.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << read_back(dir + "/held.log");
    EXPECT_EQ(WTERMSIG(status), sig) << "ended by the same signal";
    EXPECT_TRUE(snapshot(issue) == before) << "the old issue is intact";
    // Only SIGKILL leaves a folder; the next build removes it and says so.
    const bool killed = sig == SIGKILL;
    EXPECT_EQ(build_folders(dir, "issue").size(), killed ? 1u : 0u);
    EXPECT_EQ(run(quoted(src) + " " + quoted(issue), out, "2>&1 >/dev/null"), 0) << out;
    EXPECT_EQ(
        out, killed
                 ? "make_issue: removed the leftover of an interrupted build: " + held.folder + "\n"
                 : "");
    EXPECT_TRUE(build_folders(dir, "issue").empty());
    EXPECT_TRUE(snapshot(issue) == before);
  }
}

TEST(make_issue_program, only_dead_builds_folders_are_removed) {
  const std::string dir = fs::canonical(skeleton("leftovers"));
  const std::string src = dir + "/src";
  std::string out;
  ASSERT_EQ(run(quoted(src) + " " + quoted(dir + "/issue"), out), 0) << out;
  fs::create_directories(dir + "/elsewhere");
  write_text(dir + "/elsewhere/notes", "keep");
  // A dead build's folder: its lock file, which nobody holds, written on
  // `host`.
  char here[256] = "";
  gethostname(here, sizeof here - 1);
  const auto dead_on = [](const std::string& host) {
    return [host](const std::string& f) {
      fs::create_directories(f + "/data");
      write_text(f + "/make_issue.lock", "pid 1 on " + host + "\n");
      write_text(f + "/data/00.txt", "page");
    };
  };
  const auto dead = dead_on(here);
  struct row {
    const char* what;
    const char* out;   // the OUT_DIR built next ("first" has no data/ yet)
    const char* name;  // the folder beside it
    std::function<void(const std::string&)> make;
    bool removed;
  };
  const row rows[] = {
      {"dead", "issue", ".issue.new-Dead01", dead, true},
      {"dead, with links out of it", "issue", ".issue.new-Links1",
       [&](const std::string& f) {
         dead(f);
         fs::create_directory_symlink(dir + "/elsewhere", f + "/data/pictures");
         fs::create_symlink(dir + "/elsewhere/notes", f + "/notes");
       },
       true},
      {"no lock file: not ours", "issue", ".issue.new-NoLock",
       [](const std::string& f) {
         fs::create_directories(f);
         write_text(f + "/mine", "an editor's");
       },
       false},
      {"a link to a dead build's folder", "issue", ".issue.new-Link02",
       [&](const std::string& f) {
         dead(dir + "/elsewhere/build");
         fs::create_directory_symlink(dir + "/elsewhere/build", f);
       },
       false},
      {"another OUT_DIR's", "issue", ".issue2.new-Dead03", dead, false},
      {"another host's: its lock proves nothing here", "issue", ".issue.new-Host05",
       dead_on(std::string(here) + "-other"), false},
      {"not a name mkdtemp makes", "issue", ".issue.new-Dead04x", dead, false},
      {"the old data/ of a build cut short between two renames", "first", ".first.new-Old001",
       [&](const std::string& f) {
         dead(f);
         fs::create_directories(f + "/data.old");
       },
       false},
  };
  std::string expected;
  for (const row& t : rows) {
    t.make(dir + "/" + t.name);
    if (t.removed)
      expected +=
          "make_issue: removed the leftover of an interrupted build: " + dir + "/" + t.name + "\n";
  }
  const tree elsewhere = snapshot(dir + "/elsewhere");
  std::string logged;
  for (const char* o : {"issue", "first"}) {
    ASSERT_EQ(run(quoted(src) + " " + quoted(dir + "/" + o), out, "2>&1 >/dev/null"), 0) << out;
    logged += out;
  }
  EXPECT_EQ(logged, expected);
  for (const row& t : rows)
    EXPECT_EQ(fs::exists(fs::symlink_status(dir + "/" + t.name)), !t.removed) << t.what;
  EXPECT_TRUE(snapshot(dir + "/elsewhere") == elsewhere) << "nothing behind a link is touched";
  EXPECT_TRUE(fs::exists(dir + "/.issue.new-NoLock/mine"));
}

// A rebuild replaces the issue folder as a whole (data/, config.ini and the
// manifest in one step); the editor's other files in it stay the same files.
TEST(make_issue_program, a_rebuild_keeps_the_editors_files) {
  const std::string dir = fs::canonical(skeleton("rebuild"));
  const std::string src = dir + "/src", issue = dir + "/issue";
  std::string out;
  ASSERT_EQ(run(quoted(src) + " " + quoted(issue), out), 0) << out;
  EXPECT_FALSE(fs::exists(issue + "/make_issue.lock"));
  write_text(issue + "/notes.txt", "mine");
  fs::create_directories(issue + "/drafts/old");
  write_text(issue + "/drafts/old/a.txt", "draft");
  fs::create_symlink("drafts", issue + "/link");
  struct stat before;
  ASSERT_EQ(stat((issue + "/notes.txt").c_str(), &before), 0);
  write_text(src + "/config.ini", "width 800\r\nheight 600\r\n");
  write_text(src + "/05.txt", "New page five\n");
  ASSERT_EQ(run(quoted(src) + " " + quoted(issue), out), 0) << out;
  EXPECT_EQ(read_back(issue + "/config.ini"), "width 800\r\nheight 600\r\n");
  EXPECT_EQ(read_back(issue + "/data/05.txt"), "New page five\r\n");
  EXPECT_NE(read_back(issue + "/manifest.sha256").find("  data/05.txt\n"), std::string::npos);
  EXPECT_EQ(read_back(issue + "/drafts/old/a.txt"), "draft");
  EXPECT_EQ(fs::read_symlink(issue + "/link"), "drafts");
  struct stat after;
  ASSERT_EQ(stat((issue + "/notes.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a copy";
  // The folder keeps its permissions (the temporary one was the owner's alone).
  EXPECT_EQ(fs::status(issue).permissions() & fs::perms::others_read, fs::perms::others_read);
  EXPECT_FALSE(fs::exists(issue + "/make_issue.lock"));
  EXPECT_TRUE(build_folders(dir, "issue").empty());
  EXPECT_EQ(run("--check " + quoted(issue), out), 0) << out;

  // Built from inside OUT_DIR, the folder stays the one the shell is in.
  write_text(src + "/05.txt", "Page five once more\n");
  const std::string program = MAKE_ISSUE_PROGRAM;
  std::string log;
  EXPECT_EQ(
      std::system(("cd " + quoted(issue) + " && " + program + " ../src . >../inside.log 2>&1 && " +
                   program + " --check . >>../inside.log 2>&1")
                      .c_str()),
      0)
      << read_back(dir + "/inside.log");
  EXPECT_NE(read_back(dir + "/inside.log").find("is the working folder of a running program"),
            std::string::npos)
      << read_back(dir + "/inside.log");
  EXPECT_EQ(read_back(issue + "/data/05.txt"), "Page five once more\r\n");
  EXPECT_TRUE(build_folders(dir, "issue").empty());
}

// --title: the issue's own title in OUT_DIR/title.txt, Windows-1251 with CR
// LF; kept by a build without the option, removed by --title "".
TEST(make_issue_program, title_is_written_kept_and_removed) {
  std::string out;
  ASSERT_EQ(run("--init src", out), 0) << out;
  ASSERT_EQ(run("--title 'Кальмарис №5' src issue", out), 0) << out;
  EXPECT_EQ(read_back("issue/title.txt"),
            "\xCA\xE0\xEB\xFC\xEC\xE0\xF0\xE8\xF1 \xB9"
            "5\r\n");
  ASSERT_EQ(run("src issue", out), 0) << out;
  EXPECT_TRUE(fs::is_regular_file("issue/title.txt"));
  ASSERT_EQ(run("--title '' src issue", out), 0) << out;
  EXPECT_FALSE(fs::exists("issue/title.txt"));
  EXPECT_NE(out.find("issue/title.txt: removed"), std::string::npos) << out;
  // Too long: nothing built, nothing written.
  ASSERT_EQ(run("--title " + std::string(256, 'x') + " src other", out), 2) << out;
  EXPECT_NE(out.find("--title: at most 255 characters, not 256"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists("other"));
}
