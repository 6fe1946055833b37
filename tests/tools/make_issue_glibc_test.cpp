// The oldest glibc a shipped Linux file runs on, read from its ELF version
// needs: the same answer as objdump -T, damaged files refused without a
// crash, and the readers' sentence naming the distributions that run it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/make_issue/make_issue.h"

namespace {

// The newest "GLIBC_x.y" objdump -T names for the file; "" when none.
std::string objdump_glibc(const std::string& file) {
  // The name goes to the shell inside single quotes, so it must not contain one itself.
  std::FILE* p = popen(("objdump -T '" + file + "' 2>/dev/null").c_str(), "r");
  // This text and the one at the end are no version numbers, so a failed objdump shows up as a
  // mismatch in the caller's comparison.
  if (!p) return "(objdump)";
  std::string newest;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    const std::string l = line;
    // One line can name several versions, so the search goes on one character past each hit.
    for (std::size_t at = l.find("GLIBC_"); at != std::string::npos;
         at = l.find("GLIBC_", at + 1)) {
      // Skips the six characters of "GLIBC_" and takes digits and dots: "GLIBC_2.2.5)" gives
      // "2.2.5", while "GLIBC_PRIVATE" gives "" and is passed over below.
      std::size_t end = at + 6;
      while (end < l.size() && (std::isdigit(static_cast<unsigned char>(l[end])) || l[end] == '.'))
        end++;
      const std::string v = l.substr(at + 6, end - at - 6);
      if (!v.empty() && (newest.empty() || make_issue::glibc_older(newest, v))) newest = v;
    }
  }
  return pclose(p) == 0 ? newest : "(objdump failed on " + file + ")";
}

}  // namespace

TEST(glibc_needed, matches_objdump_on_real_programs_and_libraries) {
  for (const char* file : {"/proc/self/exe", "/bin/sh", "/lib/x86_64-linux-gnu/libstdc++.so.6"}) {
    SCOPED_TRACE(file);
    std::string bytes, newest, why;
    ASSERT_TRUE(make_issue::read_file(file, bytes));
    ASSERT_TRUE(make_issue::elf_glibc_needed(bytes, newest, why)) << why;
    // Without this, two empty answers would compare equal below and prove nothing.
    EXPECT_FALSE(newest.empty());
    EXPECT_EQ(newest, objdump_glibc(file));
  }
}

TEST(glibc_needed, damaged_or_foreign_files_are_refused) {
  std::string program;
  ASSERT_TRUE(make_issue::read_file("/proc/self/exe", program));
  std::string wrong_class = program;
  wrong_class[4] = 1;  // 32-bit
  std::string far_sections = program;
  // The 64-bit ELF header keeps the section table's offset in eight little-endian bytes from 0x28,
  // so this sets the highest one and the offset becomes at least 0x7f00000000000000.
  far_sections[0x28 + 7] = 0x7f;  // section table beyond any file
  struct bad {
    const char* what;
    std::string bytes;
  };
  // The cut to 200 bytes keeps the whole 64-byte header, so that refusal has to come from what the
  // header points to.
  const bad cases[] = {
      {"empty", ""},
      {"text", "#!/bin/sh\necho hello\n"},
      {"32-bit", wrong_class},
      {"truncated", program.substr(0, 200)},
      {"section table out of the file", far_sections},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    std::string newest = "stale", why;
    EXPECT_FALSE(make_issue::elf_glibc_needed(c.bytes, newest, why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(glibc_needed, versions_compare_by_number) {
  // As text "2.31" sorts before "2.4"; as numbers 4 is less than 31.
  EXPECT_TRUE(make_issue::glibc_older("2.4", "2.31"));
  EXPECT_TRUE(make_issue::glibc_older("2.2.5", "2.3"));
  // Equal versions are not older: the comparison is strict.
  EXPECT_FALSE(make_issue::glibc_older("2.31", "2.31"));
  EXPECT_FALSE(make_issue::glibc_older("2.34", "2.29"));
}

TEST(glibc_needed, readers_sentence_names_the_first_releases_that_run_it) {
  struct row {
    const char* glibc;
    const char* says;
  };
  // 2.40 names no Ubuntu release, since 24.04 has glibc 2.39.
  const row rows[] = {
      {"2.29", "with glibc 2.29 or later\n  (Debian 11, Ubuntu 20.04 and newer); "},
      {"2.34", "with glibc 2.34 or later\n  (Debian 12, Ubuntu 22.04 and newer); "},
      {"2.40", "with glibc 2.40 or later\n  (Debian 13 and newer); "},
      {"2.50", "with glibc 2.50 or later\n  nothing else"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.glibc);
    const std::string t = make_issue::glibc_text(r.glibc);
    EXPECT_NE(t.find(r.says), std::string::npos) << t;
    // Measures each line that ends in a newline, without the newline itself.
    for (std::size_t start = 0, end; (end = t.find('\n', start)) != std::string::npos;
         start = end + 1)
      EXPECT_LE(end - start, 78u) << t;
  }
  EXPECT_EQ(make_issue::glibc_text(""), "  It runs on 64-bit Linux (x86-64) X desktops.\n");
}
