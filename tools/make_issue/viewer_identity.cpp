// The identity string a viewer program carries ("SOLVANE-VIEWER x11 1.1.0",
// engine/viewer_identity.h), found in the program's file by make_issue
// --bundle.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/viewer_identity.h"
#include "tools/make_issue/make_issue.h"

namespace make_issue {

// The identity a viewer's file carries ("SOLVANE-VIEWER x11 1.1.0"): its
// platform and version; false when the file has none.
bool read_viewer_identity(const std::string& file, std::string& platform, std::string& version) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> guard(f, std::fclose);
  const std::string_view prefix = SOLVANE_VIEWER_IDENTITY_PREFIX;
  constexpr std::size_t keep = 96;  // longer than any identity
  std::vector<char> buf(1 << 20);
  std::size_t have = 0;
  for (;;) {
    const std::size_t n = std::fread(buf.data() + have, 1, buf.size() - have, f);
    have += n;
    const std::string_view view(buf.data(), have);
    for (std::size_t at = view.find(prefix); at != std::string_view::npos;
         at = view.find(prefix, at + 1)) {
      const std::size_t end = view.find('\0', at);
      if (end == std::string_view::npos) {
        if (n == 0) break;
        continue;  // read on: the string may go on in the next block
      }
      const std::string_view rest = view.substr(at + prefix.size(), end - at - prefix.size());
      const std::size_t space = rest.find(' ');
      if (space == std::string_view::npos || space == 0 || space + 1 >= rest.size() ||
          rest.size() > keep)
        continue;
      platform = rest.substr(0, space);
      version = rest.substr(space + 1);
      return true;
    }
    if (n == 0) return false;
    if (have > keep) {
      std::memmove(buf.data(), buf.data() + have - keep, keep);
      have = keep;
    }
  }
}

}  // namespace make_issue
