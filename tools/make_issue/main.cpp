// make_issue SOURCE_DIR OUT_DIR   builds an issue
// make_issue --check OUT_DIR      checks a finished issue
// make_issue --init DIR           writes a skeleton source folder
// make_issue --bundle ISSUE_DIR DIST_DIR [...]   archives an issue for readers
// Exit codes: 0 done, 1 the issue has errors, 2 bad usage (nothing done).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "app/viewer/title.h"
#include "tools/make_issue/make_issue.h"

namespace {

// Parses the command line, runs one of four jobs (build, check, init, bundle) and turns the
// outcome into an exit status. Options are gathered in a single pass before any work starts,
// except that --bundle, --help and --version act as soon as they are met. The jobs add their
// messages to one shared report, which is printed once; main then decides from its refused flag
// and error count, not from the jobs' return values. A build with --title has its title converted
// before the build and written after it, so a bad title stops the run early and a failed build
// leaves title.txt alone.
constexpr const char* version = "make_issue " SOLVANE_VERSION;

constexpr const char* usage_text =
    "usage: make_issue [options] SOURCE_DIR OUT_DIR   build OUT_DIR/data and OUT_DIR/config.ini\n"
    "       make_issue --check OUT_DIR               check a finished issue\n"
    "       make_issue --init DIR                    write a skeleton source folder\n"
    "       make_issue --bundle ISSUE_DIR DIST_DIR [--targets linux,windows,web]\n"
    "                          [--viewer-x11 PATH] [--viewer-win32 PATH] [--viewer-web DIR]\n"
    "                                                archives for readers (and a web folder)\n"
    "       make_issue --help | --version\n";

constexpr const char* help_text =
    "\n"
    "SOURCE_DIR holds 00.txt ... 30.txt (the 31 pages) and txt_.txt (the menu), UTF-8;\n"
    "back00 ... back30 (.png, .jpg, .jp2, .j2k or .bmp, any size: the page backgrounds),\n"
    "overlay.png (optional, with alpha), font.ttf (or .otf), m00 ... m05 (tracker\n"
    "modules, any extension) and optionally config.ini. The n-th selectable menu line\n"
    "opens page n. A build is written beside OUT_DIR, checked like --check, and only\n"
    "then replaces the issue in OUT_DIR (data/, config.ini and manifest.sha256 in one\n"
    "step); on any error the old issue stays as it was. --check verifies the files\n"
    "against manifest.sha256 too. See tools/make_issue/README.md.\n"
    "\n"
    "options:\n"
    "  --demo               generate what SOURCE_DIR lacks: backgrounds, overlay,\n"
    "                       music, and the system's DejaVu Sans as the font\n"
    "  --replace            transliterate characters Windows-1251 cannot hold\n"
    "                       (\"é\" becomes \"e\"; \"?\" where there is no such form)\n"
    "  --input-encoding E   the texts' encoding: utf-8 (default) or cp1251\n"
    "  --fit MODE           pictures of other proportions: cover (default: fill\n"
    "                       640x480, crop the centre), contain (all of it, on black)\n"
    "                       or stretch\n"
    "  --font FILE          TrueType/OpenType font (default SOURCE_DIR/font.ttf)\n"
    "  --font-size N        glyph size in pixels, 4 to 120 (default 20)\n"
    "  --font-height N      height of the font picture, a multiple of 8 from 64 to\n"
    "                       1016 (default 288: 36-pixel lines)\n"
    "  --cell-width N       width of the font's cells, 1 to 127 (default: the widest\n"
    "                       letter); the viewer's space is half a cell\n"
    "  --title TEXT         the issue's own title for the window (and the web page),\n"
    "                       written to OUT_DIR/title.txt; \"\" removes it (the\n"
    "                       built-in \"Kalmaris #4 (2007)\"); without the option\n"
    "                       an existing title.txt stays\n"
    "\n"
    "exit status: 0 done, 1 the issue has errors, 2 bad usage (nothing written)\n";

int usage_error() {
  std::fputs(usage_text, stderr);
  std::fputs("Try 'make_issue --help'.\n", stderr);
  return 2;
}

// Accepts a whole decimal number within a million either way. "12x" fails because end stops at the
// x, "" fails on the first test, and a number too big for long is clamped by strtol and then fails
// the range test. out keeps its old value on failure.
bool parse_int(const char* s, int& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < -1000000 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

// Findings to standard error, notes to standard output.
void print(const make_issue::report& r) {
  // The severity is read back from the text of the line, so the "error: " and "warning: " prefixes
  // must stay in step with what the report functions write.
  for (const auto& l : r.lines) {
    const bool finding = l.compare(0, 7, "error: ") == 0 || l.compare(0, 9, "warning: ") == 0;
    std::fprintf(finding ? stderr : stdout, "%s\n", l.c_str());
  }
  // Standard output may be buffered while standard error is not; flushing here puts the notes
  // before whatever main prints to standard error next.
  std::fflush(stdout);
}

std::string counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A path as a shell command line takes it: quoted when it holds anything
// but letters, digits and . _ - / + , : @ %.
std::string shell_word(const std::string& path) {
  // An empty path is not plain: it must come out as '' or the shell would drop the word.
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyz"
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789._-/+,:@%") == path.npos;
  if (plain) return path;
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// OUT_DIR/title.txt for --title TEXT: TEXT (UTF-8) in Windows-1251, one line;
// an empty TEXT removes the file. False (with a message) when TEXT is no title.
bool title_bytes(const std::string& text, bool replace, std::string& out, make_issue::report& r) {
  out.clear();
  if (text.empty()) return true;
  // The bytes are read as unsigned: with a signed char, every byte of a multi-byte UTF-8 character
  // would be negative and count as a control character. Testing single bytes is enough, since
  // those bytes are all 128 or more.
  for (unsigned char c : text)
    if (c < 32 || c == 127) {
      make_issue::report_error(r, "--title: a title is one line without control characters");
      return false;
    }
  // TEXT is read as UTF-8 whatever --input-encoding says; that option concerns the source texts.
  if (!make_issue::utf8_to_cp1251(text, "--title", replace, out, r)) return false;
  char parsed[TITLE_BYTES + 1];
  // Only the parser's verdict matters here; parsed is thrown away. The length is taken after
  // conversion, so a Cyrillic letter counts as one character although it takes two bytes in UTF-8.
  if (!parse_title(out.data(), out.size(), parsed)) {
    make_issue::report_error(r, "--title: at most " + std::to_string(TITLE_BYTES) +
                                    " characters, not " + std::to_string(out.size()));
    return false;
  }
  return true;
}

// Expects the converted bytes from title_bytes, where an empty string means removal. It runs after
// a successful build.
bool write_title(const std::string& out_dir, const std::string& bytes, make_issue::report& r) {
  const std::string path = out_dir + "/" + TITLE_PATH;
  if (bytes.empty()) {
    // When there was no title.txt to remove, nothing is noted and the call still succeeds.
    if (std::remove(path.c_str()) == 0) make_issue::report_note(r, path + ": removed");
    return true;
  }
  // Written under another name and then renamed, so a failed write leaves the old title.txt whole;
  // the partial file is removed.
  const std::string part = path + ".part";
  const std::string line = bytes + "\r\n";
  if (!make_issue::write_file(part, line.data(), line.size()) ||
      std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    make_issue::report_error(r, path + ": cannot write the file");
    return false;
  }
  return true;
}

bool is_dir(const std::string& path) {
  // stat follows links, so a link to a folder counts as a folder.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A number option and the range it must lie in.
struct number_option {
  const char* name;
  // A pointer to the member to set, which lets one branch in main handle every numeric option.
  int make_issue::font_grid_options::*field;
  int lo, hi, step;
};
// The last column is the step: a --font-height of 288 passes, while 100 leaves 4 when divided by 8
// and is refused. A --cell-width of 0, which stands for the automatic width, cannot be typed;
// leaving the option out gives it.
constexpr number_option number_options[] = {
    {"--font-size", &make_issue::font_grid_options::pixel_size, 4, 120, 1},
    {"--font-height", &make_issue::font_grid_options::height, 64, 1016, 8},
    {"--cell-width", &make_issue::font_grid_options::cell_width, 1, 127, 1},
};

}  // namespace

int main(int argc, char** argv) {
  make_issue::build_options o;
  bool check = false, init = false;
  bool titled = false;
  std::string title;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const char* v = nullptr;
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again. The value may start with a dash: "--cell-width -5" reaches the range check instead
    // of being taken for an unknown option. On failure it has already printed the message, so
    // callers just return 2.
    auto value = [&]() -> bool {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "make_issue: %s needs a value\n", a.c_str());
        return false;
      }
      v = argv[++i];
      return true;
    };
    // Hands over everything after --bundle unparsed, since bundling has options of its own. For
    // "make_issue --bundle A B", i is 1 and argc 4, so bundle_main gets 2 arguments starting at A.
    if (a == "--bundle") return make_issue::bundle_main(argc - i - 1, argv + i + 1);
    // Looked up before the chain of comparisons and used by its number branch; it stays null for
    // any other argument. It points into the constant table, so it remains valid after the loop.
    const number_option* number = nullptr;
    for (const auto& n : number_options)
      if (a == n.name) number = &n;
    if (a == "--check") {
      check = true;
    } else if (a == "--init") {
      init = true;
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--replace") {
      o.replace = true;
    } else if (a == "--title") {
      if (!value()) return 2;
      titled = true;
      title = v;
    } else if (a == "--font") {
      if (!value()) return 2;
      o.font_path = v;
    } else if (a == "--input-encoding") {
      if (!value()) return 2;
      const std::string e = v;
      if (e == "utf-8" || e == "utf8" || e == "UTF-8") {
        o.input_cp1251 = false;
      } else if (e == "cp1251" || e == "windows-1251" || e == "WINDOWS-1251") {
        o.input_cp1251 = true;
      } else {
        std::fprintf(stderr, "make_issue: --input-encoding is utf-8 or cp1251, not \"%s\"\n", v);
        return 2;
      }
    } else if (a == "--fit") {
      if (!value()) return 2;
      const std::string m = v;
      if (m == "cover") {
        o.fit = make_issue::fit_mode::cover;
      } else if (m == "contain") {
        o.fit = make_issue::fit_mode::contain;
      } else if (m == "stretch") {
        o.fit = make_issue::fit_mode::stretch;
      } else {
        std::fprintf(stderr, "make_issue: --fit is cover, contain or stretch, not \"%s\"\n", v);
        return 2;
      }
    } else if (number) {
      if (!value()) return 2;
      int n = 0;
      if (!parse_int(v, n)) {
        std::fprintf(stderr, "make_issue: %s needs a number, not \"%s\"\n", a.c_str(), v);
        return 2;
      }
      if (n < number->lo || n > number->hi || n % number->step != 0) {
        // The message spells out 8 because that is the only step above 1 in the table; another
        // step would need this text changed too.
        std::fprintf(stderr, "make_issue: %s %d must be %sbetween %d and %d\n", a.c_str(), n,
                     number->step > 1 ? "a multiple of 8 " : "", number->lo, number->hi);
        return 2;
      }
      o.font.*(number->field) = n;
    } else if (a == "-h" || a == "--help") {
      std::fputs(usage_text, stdout);
      std::fputs(help_text, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("%s\n", version);
      // Returns at once, so arguments after --version or --help are not examined.
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is not an option; it falls through and is taken as a folder name.
      std::fprintf(stderr, "make_issue: unknown option %s\n", a.c_str());
      return usage_error();
    } else {
      // "issue/" and "issue" alike: messages join names with one "/".
      std::string folder = a;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      // The loop above keeps at least one character, so "/" stays "/" while "issue//" becomes
      // "issue".
      args.push_back(folder);
    }
  }
  // The two flags add up as 0 or 1 each, so a sum of 2 means both modes were asked for. A title
  // belongs to a build only.
  if (check + init > 1 || (titled && (check || init))) return usage_error();
  make_issue::report r;
  if (init) {
    if (args.size() != 1) return usage_error();
    make_issue::init_source(args[0], r);
    print(r);
    // refused is tested first because a refusal is reported as an error too; it must give 2, not
    // 1.
    if (r.refused || r.errors) return r.refused ? 2 : 1;
    // The path appears twice: as it is for reading, and quoted so that the suggested command can
    // be pasted into a shell.
    std::printf("make_issue: source folder written to %s; build it with: make_issue %s ISSUE_DIR\n",
                args[0].c_str(), shell_word(args[0]).c_str());
    return 0;
  }
  if (check) {
    if (args.size() != 1) return usage_error();
    // A missing folder is bad usage and gives 2; a folder without data/ is a faulty issue and
    // gives 1.
    if (!is_dir(args[0])) {
      std::fprintf(stderr, "make_issue: %s: no such folder (the issue to check)\n",
                   args[0].c_str());
      return 2;
    }
    if (!is_dir(args[0] + "/data")) {
      std::fprintf(stderr,
                   "make_issue: %s/data: no such folder; --check takes the OUT_DIR of a build, "
                   "the folder that holds data/ and config.ini\n",
                   args[0].c_str());
      return 1;
    }
    make_issue::check_issue(args[0], r);
    print(r);
    std::printf("check: %s, %s\n", counted(r.errors, "error", "errors").c_str(),
                counted(r.warnings, "warning", "warnings").c_str());
    // Warnings are counted in the summary but do not fail the check.
    return r.errors ? 1 : 0;
  }
  if (args.size() != 2) return usage_error();
  // An OUT_DIR that holds no issue yet has none to keep unchanged.
  const bool had_issue = is_dir(args[1] + "/data");
  std::string title_file;
  // Converted before the build, so an unusable title ends the run with 2 while OUT_DIR is still
  // untouched.
  if (titled && !title_bytes(title, o.replace, title_file, r)) {
    print(r);
    return 2;
  }
  make_issue::build_issue(args[0], args[1], o, r);
  if (titled && !r.refused && !r.errors) write_title(args[1], title_file, r);
  print(r);
  if (r.refused) return 2;
  // had_issue was taken before the build because a build creates data/ itself; it picks the
  // wording here.
  if (r.errors) {
    if (had_issue)
      std::fprintf(stderr, "make_issue: %s, %s; the issue in %s is unchanged\n",
                   counted(r.errors, "error", "errors").c_str(),
                   counted(r.warnings, "warning", "warnings").c_str(), args[1].c_str());
    else
      std::fprintf(stderr, "make_issue: %s, %s; nothing was written to %s\n",
                   counted(r.errors, "error", "errors").c_str(),
                   counted(r.warnings, "warning", "warnings").c_str(), args[1].c_str());
    return 1;
  }
  std::printf("make_issue: issue written to %s (%s)\n", args[1].c_str(),
              counted(r.warnings, "warning", "warnings").c_str());
  return 0;
}
