// The page scripts' view of the issue format, written at build time into
// issue_facts.js (a --pre-js of the page's program, run here by node): the
// web folder's file list, the data folder, the option file and the
// viewer's tracks, so that loader.js keeps no
// copy of them.
#include <cstdio>
#include <string_view>

#include "app/issue/issue.h"

namespace {

// The names are written between single quotes as they are.
constexpr bool plain(std::string_view name) {
  for (const char c : name)
    if (c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 32) return false;
  return true;
}
static_assert(plain(issue::web_file_list) && plain(issue::data_folder) &&
              plain(issue::config_file));
static_assert([] {
  for (const char* t : issue::tracks)
    if (!plain(t)) return false;
  return true;
}());

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_issue_facts OUT.js\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Written by the build from app/issue (programs/web/write_issue_facts.cpp).\n"
               "var solvane_issue = {\n  list: '%s',\n  data: '%s',\n  config: '%s',\n  tracks: [",
               issue::web_file_list, issue::data_folder, issue::config_file);
  for (std::int32_t i = 0; i < issue::track_count; i++)
    std::fprintf(out, "%s'%s'", i > 0 ? ", " : "", issue::tracks[i]);
  std::fprintf(out, "]\n};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
