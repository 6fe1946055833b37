// make_issue SOURCE_DIR OUT_DIR   builds an issue
// make_issue --check OUT_DIR      checks a finished issue
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/make_issue/make_issue.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: make_issue [options] SOURCE_DIR OUT_DIR\n"
               "       make_issue --check OUT_DIR\n"
               "       make_issue --bundle ISSUE_DIR DIST_DIR [--viewer-x11 PATH]\n"
               "                          [--viewer-win32 PATH]\n"
               "options:\n"
               "  --demo             generate what SOURCE_DIR lacks: backgrounds, overlay,\n"
               "                     music, and the system's DejaVu Sans as the font\n"
               "  --replace          write \"?\" for characters Windows-1251 cannot hold\n"
               "  --font FILE        TrueType/OpenType font (default SOURCE_DIR/font.ttf)\n"
               "  --font-size N      glyph size in pixels (default 20)\n"
               "  --font-height N    height of the font picture (default 288: 36-pixel lines)\n"
               "  --cell-width N     width of the font's cells (default: the widest letter);\n"
               "                     the viewer's space is half a cell\n");
}

bool parse_int(const char* s, int& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < -1000000 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

int print(const make_issue::report& r) {
  for (const auto& l : r.lines) std::printf("%s\n", l.c_str());
  return r.errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  make_issue::build_options o;
  bool check = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "make_issue: %s needs a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--bundle") return make_issue::bundle_main(argc - i - 1, argv + i + 1);
    if (a == "--check") {
      check = true;
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--replace") {
      o.replace = true;
    } else if (a == "--font") {
      o.font_path = value("--font");
    } else if (a == "--font-size" || a == "--font-height" || a == "--cell-width") {
      const char* v = value(a.c_str());
      int& target = a == "--font-size"     ? o.font.pixel_size
                    : a == "--font-height" ? o.font.height
                                           : o.font.cell_width;
      if (!parse_int(v, target)) {
        std::fprintf(stderr, "make_issue: %s needs a number, not \"%s\"\n", a.c_str(), v);
        return 2;
      }
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "make_issue: unknown option %s\n", a.c_str());
      usage();
      return 2;
    } else {
      args.push_back(a);
    }
  }
  make_issue::report r;
  if (check) {
    if (args.size() != 1) {
      usage();
      return 2;
    }
    make_issue::check_issue(args[0], r);
    int rc = print(r);
    std::printf("check: %d %s, %d %s\n", r.errors, r.errors == 1 ? "error" : "errors", r.warnings,
                r.warnings == 1 ? "warning" : "warnings");
    return rc;
  }
  if (args.size() != 2) {
    usage();
    return 2;
  }
  make_issue::build_issue(args[0], args[1], o, r);
  int rc = print(r);
  if (rc == 0)
    std::printf("make_issue: issue written to %s\n", args[1].c_str());
  else
    std::printf("make_issue: %d %s; the issue in %s is incomplete\n", r.errors,
                r.errors == 1 ? "error" : "errors", args[1].c_str());
  return rc;
}
