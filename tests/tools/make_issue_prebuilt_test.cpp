// make_issue --bundle with a Linux viewer built for older systems
// (scripts/build-bullseye.sh): a viewer with notices.txt beside it ships its
// own lib/ and notices instead of this system's, the glibc it needs is named
// on standard output and in README.txt, and a damaged list is an error that
// writes nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/make_issue/make_issue.h"

namespace {

namespace fs = std::filesystem;

// Gives the exit code, or -1 when the shell could not be started or did not exit normally.
// Standard error is merged into `out`, so the tests can look for messages without caring which
// stream they came from.
int run(const std::string& command, std::string* out = nullptr) {
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  // Reads to the end before pclose, so a command with much output is neither blocked on a full
  // pipe nor cut off by a closed one.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string text_of(const std::string& path) {
  std::string out;
  make_issue::read_file(path, out);
  return out;
}

// The newest need among the files is the one that counts, as a program and its libraries load into
// one process. A file that can't be read fails the test but does not stop the loop, and one
// without a glibc need is passed over.
std::string newest_glibc(const std::vector<std::string>& files) {
  std::string newest;
  for (const std::string& f : files) {
    std::string bytes, v, why;
    EXPECT_TRUE(make_issue::read_file(f, bytes) && make_issue::elf_glibc_needed(bytes, v, why))
        << f << ": " << why;
    if (!v.empty() && (newest.empty() || make_issue::glibc_older(newest, v))) newest = v;
  }
  return newest;
}

// ship/: the real viewer, a stand-in libopenmpt.so.0 that needs a recent
// glibc call, one notice, and the list naming them.
class prebuilt_bundle : public testing::Test {
 protected:
  // All paths are relative to the working directory, and copy_file throws if ship/viewer_x11 is
  // already there, so each test has to start in a folder without it. The list itself is left out:
  // a test calls list() before bundle().
  void SetUp() override {
    make_issue::build_options o;
    o.demo = true;
    make_issue::report r;
    ASSERT_TRUE(make_issue::build_issue(SOLVANE_SOURCE_DIR "/demo/issue", "kalmaris4", o, r));
    fs::create_directories("ship/lib");
    fs::create_directories("ship/notices");
    fs::copy_file(VIEWER_X11_PROGRAM, "ship/viewer_x11");
    std::string out;
    // The call to memcpy gives the library a glibc symbol to import, and so a version need of its
    // own. The soname matches the file name, as in a real library.
    ASSERT_EQ(run("printf '#include <string.h>\\nvoid* f(void* d, const void* s, size_t n) { "
                  "return memcpy(d, s, n); }\\n' > fake.c && cc -O0 -shared -fPIC "
                  "-Wl,-soname,libopenmpt.so.0 -o ship/lib/libopenmpt.so.0 fake.c",
                  &out),
              0)
        << out;
    // The two notices differ in text, so the test can tell which one ended up under which name.
    std::ofstream("ship/notices/fakempt.copyright") << "Fake player, for the test.\n";
    std::ofstream("ship/notices/openjp2.copyright") << "OpenJPEG, for the test.\n";
  }
  // Replaces any earlier list; the temporary stream is closed at the end of the statement, before
  // the program reads the file.
  void list(const std::string& text) { std::ofstream("ship/notices.txt") << text; }
  // Tabs separate file, package, version and notice. The lib/ row is a library to carry along; the
  // row with an absolute path only brings in a notice, and its archive is not expected in lib/.
  static constexpr const char* good =
      "lib/libopenmpt.so.0\tfakempt\t1.0-1\tfakempt.copyright\n"
      "/usr/lib/x86_64-linux-gnu/libopenjp2.a\tlibopenjp2-7-dev\t2.4.0-3\topenjp2.copyright\n";
  // Returns the exit code as text, "0" for success and "-1" if the run itself failed.
  std::string bundle(std::string* out) {
    return std::to_string(run(std::string(MAKE_ISSUE_PROGRAM) +
                                  " --bundle kalmaris4 dist --targets linux --viewer-x11 " +
                                  fs::absolute("ship/viewer_x11").string(),
                              out));
  }
};

}  // namespace

TEST_F(prebuilt_bundle, ships_its_own_lib_folder_and_notices_and_names_its_glibc) {
  list(good);
  std::string out;
  ASSERT_EQ(bundle(&out), "0") << out;
  // The expected version is worked out from the shipped files rather than written down, because it
  // depends on the system that compiled them.
  const std::string glibc = newest_glibc({"ship/viewer_x11", "ship/lib/libopenmpt.so.0"});
  ASSERT_FALSE(glibc.empty());
  // The message names the folder with links resolved, hence canonical here.
  EXPECT_NE(out.find("bundle: linux archive needs glibc " + glibc +
                     " or later (viewer and lib/ from " + fs::canonical("ship").string() + ")\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("bundle: lib/ carries libopenmpt.so.0\n"), std::string::npos) << out;
  ASSERT_EQ(run("mkdir x && tar xzf dist/kalmaris4-linux.tar.gz -C x", &out), 0) << out;
  const std::string folder = "x/kalmaris4/";
  // lib/ is the shipment's, nothing of this system's.
  std::vector<std::string> libs;
  for (const fs::directory_entry& e : fs::directory_iterator(folder + "lib"))
    libs.push_back(e.path().filename().string());
  EXPECT_EQ(libs, std::vector<std::string>{"libopenmpt.so.0"});
  EXPECT_EQ(text_of(folder + "lib/libopenmpt.so.0"), text_of("ship/lib/libopenmpt.so.0"));
  const std::string readme = text_of(folder + "README.txt");
  EXPECT_NE(readme.find("X desktops with glibc " + glibc + " or later\n"), std::string::npos)
      << readme;
  EXPECT_NE(readme.find("    libopenmpt.so.0 (fakempt 1.0-1)\n"), std::string::npos) << readme;
  const std::string index = text_of(folder + "LICENSES/README.txt");
  EXPECT_NE(index.find("\nviewer_x11:\n"
                       "  libopenjp2.a  libopenjp2-7-dev 2.4.0-3  libopenjp2-7-dev.copyright\n"
                       "  libopenmpt.so.0  fakempt 1.0-1  fakempt.copyright\n"),
            std::string::npos)
      << index;
  EXPECT_EQ(text_of(folder + "LICENSES/fakempt.copyright"), "Fake player, for the test.\n");
  EXPECT_EQ(text_of(folder + "LICENSES/libopenjp2-7-dev.copyright"), "OpenJPEG, for the test.\n");
}

TEST_F(prebuilt_bundle, a_damaged_list_is_an_error_and_nothing_is_written) {
  struct bad {
    const char* what;
    std::string list;
    const char* message;
  };
  const std::string row_error =
      ": not FILE, PACKAGE, VERSION and a notice in notices/ (scripts/build-bullseye.sh writes it)";
  // Each message pins the row at fault: `good` has two rows, so the one added to it is row 3. The
  // path ../notices.txt leads to the list itself, which exists, so that row must be refused for
  // where it points and not for a missing file.
  const bad cases[] = {
      {"three fields", "lib/libopenmpt.so.0\tfakempt\t1.0-1\n", "notices.txt:1"},
      {"a notice that is not there", std::string(good) + "/x.a\tp\t1\tnosuch.copyright\n",
       "notices.txt:3"},
      {"a notice outside notices/", "/x.a\tp\t1\t../notices.txt\n", "notices.txt:1"},
      {"a carried file that is not there", "lib/libnosuch.so.1\tp\t1\tfakempt.copyright\n",
       "notices.txt:1: no file "},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    list(c.list);
    std::string out;
    EXPECT_EQ(bundle(&out), "1") << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // A missing carried file has its own message, so the general one about the four fields is
    // expected only in the other cases.
    if (std::string(c.message).find("no file") == std::string::npos) {
      EXPECT_NE(out.find(row_error), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists("dist/kalmaris4-linux.tar.gz"));
  }
}
