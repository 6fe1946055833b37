// Helpers shared by the make_issue tests: reports as text, small files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/make_issue/make_issue.h"

namespace make_issue_test {

// Puts a newline after each report line, so a failed assertion can show the whole report as its
// message; an empty report gives an empty string.
inline std::string joined(const make_issue::report& r) {
  std::string s;
  for (const auto& l : r.lines) s += l + "\n";
  return s;
}

inline bool has_line(const make_issue::report& r, const std::string& part) {
  return std::any_of(r.lines.begin(), r.lines.end(),
                     [&](const std::string& l) { return l.find(part) != l.npos; });
}

inline void write_text(const std::string& path, const std::string& text) {
  // A fatal assertion leaves only this helper, so the calling test runs on after a failed write.
  ASSERT_TRUE(make_issue::write_file(path, text.data(), text.size())) << path;
}

inline std::string read_back(const std::string& path) {
  std::string b;
  // The result is dropped here; a test that must notice a failed read calls read_file itself.
  make_issue::read_file(path, b);
  return b;
}

}  // namespace make_issue_test
