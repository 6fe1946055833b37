// make_issue --bundle end to end: the demo issue packed with the real
// viewer_x11, unpacked into a fresh folder and started from elsewhere on a
// virtual X server; the archive's members, the unpacked program's libraries,
// its window class and icon, and the errors for missing viewers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/log_lines.h"
#include "tests/support/xvfb.h"
#include "tests/tools/issue_screen.h"
#include "tools/make_issue/make_issue.h"

namespace {

namespace fs = std::filesystem;

// Runs `sh -c command`; standard output and error into *out. Returns the
// exit status.
int run(const std::string& command, std::string* out = nullptr) {
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string absolute(const std::string& path) {
  return fs::absolute(path).string();
}

// A real Windows program for the archive's other half (the host tests have
// no MinGW build of the viewer), with a viewer's identity and its link map:
// empty when the cross compiler is missing.
std::string tiny_windows_program() {
  if (run("printf '__attribute__((used)) const char id[] = \"SOLVANE-VIEWER win32 "
          "" SOLVANE_VERSION "\";\\nint main(void){return 0;}\\n' > tiny.c && "
          "x86_64-w64-mingw32-gcc -g -c -o tiny.o tiny.c && "
          "x86_64-w64-mingw32-gcc -Wl,-Map=tiny.exe.map -o tiny.exe tiny.o") != 0)
    return "";
  return absolute("tiny.exe");
}

// The lines of LICENSES/README.txt that name a library: "  FILE  PACKAGE
// VERSION  NOTICE"; each notice must be in the folder.
std::vector<std::string> listed_notices(const std::string& licences) {
  std::vector<std::string> out;
  std::istringstream lines(xvfb_read_text(licences + "/README.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0) continue;
    out.push_back(line.substr(2, line.find("  ", 2) - 2));
    const std::string notice = line.substr(line.rfind("  ") + 2);
    EXPECT_TRUE(fs::is_regular_file(licences + "/" + notice)) << line;
  }
  return out;
}

// Waits until the window shows the demo issue's menu: the dark letters of
// "A reader's guide" over the light fractal.
bool menu_shows(const xvfb_server& x, const std::string& win) {
  for (int i = 0; i < 300; i++) {
    xvfb_image img;
    if (xvfb_screenshot(x, win, &img) && img.width == 640 && img.height == 480 &&
        dark_pixels(img, 150, 220, 490, 253, 80) > 150)
      return true;
    xvfb_xdotool(x, "sleep 0.1");
  }
  return false;
}

// The Windows icon 101 as make_icon.py writes it, decoded to 0xAARRGGBB
// words, rows top to bottom (transparent where the mask is set).
std::vector<unsigned long> windows_icon() {
  if (run("python3 " SOLVANE_SOURCE_DIR "/engine/device/win32/make_icon.py icon.ico") != 0)
    return {};
  const std::vector<std::uint8_t> ico = xvfb_read_bytes("icon.ico");
  constexpr int size = 32;
  const std::size_t image = 6 + 16, palette = image + 40, pixels = palette + 16 * 4,
                    mask = pixels + size * size / 2;
  if (ico.size() < mask + size * 4) return {};
  std::vector<unsigned long> out;
  for (int y = 0; y < size; y++) {
    const int row = size - 1 - y;  // stored bottom-up
    for (int x = 0; x < size; x++) {
      const std::uint8_t pair = ico[pixels + row * size / 2 + x / 2];
      const int index = x % 2 ? pair & 15 : pair >> 4;
      const bool clear = (ico[mask + row * 4 + x / 8] >> (7 - x % 8)) & 1;
      const std::uint8_t* bgr = &ico[palette + index * 4];
      const unsigned long rgb = (static_cast<unsigned long>(bgr[2]) << 16) |
                                (static_cast<unsigned long>(bgr[1]) << 8) | bgr[0];
      out.push_back(clear ? 0 : 0xFF000000ul | rgb);
    }
  }
  return out;
}

// The libraries a program or library names as NEEDED.
std::vector<std::string> needed(const std::string& file) {
  std::string out;
  std::vector<std::string> names;
  if (run("readelf -d " + file, &out) != 0) return {"(readelf failed on " + file + ")"};
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("(NEEDED)");
    const std::size_t open = line.find('[', at), close = line.find(']', open);
    if (at != std::string::npos && close != std::string::npos)
      names.push_back(line.substr(open + 1, close - open - 1));
  }
  return names;
}

// A desktop's own libraries: the X libraries, the C and C++ runtimes.
bool on_every_desktop(const std::string& lib) {
  for (const char* base :
       {"libX11.so.", "libXext.so.", "libc.so.", "libm.so.", "libstdc++.so.", "libgcc_s.so.",
        "libz.so.", "ld-linux-x86-64.so.", "libdl.so.", "libpthread.so."})
    if (lib.rfind(base, 0) == 0) return true;
  return false;
}

// argv run in a mount namespace where this system's libopenmpt and the
// libraries the bundle carries with it read as empty files, as on a desktop
// without them; empty when user namespaces are not available.
std::vector<std::string> without_system_libopenmpt(const std::vector<std::string>& argv) {
  std::string unshare;
  if (run("unshare -rm true && command -v unshare", &unshare) != 0 || unshare.empty()) return {};
  unshare.pop_back();  // the line's end
  make_issue::report r;
  std::string mounts;
  for (const make_issue::carried_library& l : make_issue::find_carried_libraries(r))
    mounts += "mount --bind /dev/null '" + fs::canonical(l.path).string() + "' && ";
  if (mounts.empty()) return {};
  std::vector<std::string> out = {unshare, "-rm", "sh", "-c", mounts + "exec \"$0\" \"$@\""};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

class bundle_e2e : public testing::Test {
 protected:
  void SetUp() override {
    make_issue::build_options o;
    o.demo = true;
    make_issue::report r;
    ASSERT_TRUE(make_issue::build_issue(SOLVANE_SOURCE_DIR "/demo/issue", "kalmaris4", o, r));
    windows_ = tiny_windows_program();
    // The Windows half needs the cross compiler, which SOLVANE_SKIP=win32
    // leaves out on purpose; otherwise its absence fails the test.
    const char* skip = std::getenv("SOLVANE_SKIP");
    if (windows_.empty() && skip &&
        ("," + std::string(skip) + ",").find(",win32,") != std::string::npos)
      GTEST_SKIP() << "skipped (SOLVANE_SKIP=" << skip << "): no x86_64-w64-mingw32-gcc";
    ASSERT_FALSE(windows_.empty()) << "x86_64-w64-mingw32-gcc is missing (scripts/deps/win32.txt; "
                                      "SOLVANE_SKIP=win32 leaves it out)";
  }
  std::string windows_;
};

}  // namespace

TEST_F(bundle_e2e, unpacked_linux_viewer_shows_the_menu_from_anywhere) {
  const auto build_size = fs::file_size(VIEWER_X11_PROGRAM);
  const auto build_time = fs::last_write_time(VIEWER_X11_PROGRAM);
  std::string out;
  ASSERT_EQ(run(std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 dist --viewer-x11 " +
                    VIEWER_X11_PROGRAM + " --viewer-win32 " + windows_ + " --targets linux,windows",
                &out),
            0)
      << out;
  ASSERT_TRUE(fs::is_regular_file("dist/kalmaris4-windows.zip"));
  ASSERT_TRUE(fs::is_regular_file("dist/kalmaris4-linux.tar.gz"));
  // The build's own program is left as it was; the archive has a stripped copy.
  EXPECT_EQ(fs::file_size(VIEWER_X11_PROGRAM), build_size);
  EXPECT_EQ(fs::last_write_time(VIEWER_X11_PROGRAM), build_time);

  // Every member a regular file below kalmaris4/, the program executable.
  ASSERT_EQ(run("tar tvzf dist/kalmaris4-linux.tar.gz", &out), 0) << out;
  std::istringstream lines(out);
  std::string line;
  int members = 0, carried = 0;
  while (std::getline(lines, line)) {
    members++;
    const std::string name = line.substr(line.rfind(' ') + 1);
    carried += name.rfind("kalmaris4/lib/", 0) == 0 || name.rfind("kalmaris4/LICENSES/", 0) == 0;
    EXPECT_EQ(line[0], '-') << line;
    EXPECT_EQ(name.rfind("kalmaris4/", 0), 0u) << line;
    EXPECT_EQ(name.find(".."), std::string::npos) << line;
    EXPECT_EQ(line.substr(0, 10), name == "kalmaris4/viewer_x11" ? "-rwxr-xr-x" : "-rw-r--r--")
        << line;
  }
  EXPECT_EQ(members, 3 + carried +
                         static_cast<int>(std::distance(fs::directory_iterator("kalmaris4/data"),
                                                        fs::directory_iterator{})));

  ASSERT_EQ(run("mkdir fresh && tar xzf dist/kalmaris4-linux.tar.gz -C fresh", &out), 0) << out;
  const std::string folder = absolute("fresh/kalmaris4");
  const std::string program = folder + "/viewer_x11";
  for (const char* f : {"/viewer_x11", "/README.txt", "/config.ini", "/data/txt_.txt"})
    EXPECT_TRUE(fs::is_regular_file(folder + f)) << f;
  EXPECT_LT(fs::file_size(program), build_size);

  // Only the X libraries and the C and C++ runtimes: OpenJPEG and pixman are
  // inside the program, libopenmpt and libasound are opened with "sound 1".
  ASSERT_EQ(run("LD_LIBRARY_PATH= ldd " + program, &out), 0) << out;
  EXPECT_EQ(out.find("not found"), std::string::npos) << out;
  for (const std::string& lib : needed(program))
    EXPECT_TRUE(on_every_desktop(lib)) << "viewer_x11 needs " << lib;
  // lib/: libopenmpt and what it needs beyond that, found in lib/ itself.
  EXPECT_TRUE(fs::is_regular_file(folder + "/lib/libopenmpt.so.0"));
  for (const fs::directory_entry& e : fs::directory_iterator(folder + "/lib")) {
    const std::string name = e.path().filename().string();
    if (name.find(".so") == std::string::npos) continue;
    for (const std::string& lib : needed(e.path().string()))
      EXPECT_TRUE(on_every_desktop(lib) || fs::is_regular_file(folder + "/lib/" + lib))
          << name << " needs " << lib;
    EXPECT_FALSE(on_every_desktop(name)) << name << " is on every desktop";
  }
  ASSERT_TRUE(fs::is_regular_file(folder + "/LICENSES/LGPL-2.1"));  // libmpg123's licence
  EXPECT_NE(xvfb_read_text(folder + "/README.txt")
                .find("unmodified Debian builds under their own licences (LICENSES/):\n"
                      "    libopenmpt.so.0 (libopenmpt0 "),
            std::string::npos)
      << xvfb_read_text(folder + "/README.txt");
  // A notice for every library linked into the program (its link map), every
  // library it loads and every library of lib/ with what that loads.
  EXPECT_EQ(xvfb_read_text(folder + "/LICENSES/solvane.LICENSE").rfind("MIT License", 0), 0u);
  const std::vector<std::string> noticed = listed_notices(folder + "/LICENSES");
  std::vector<std::string> linked =
      make_issue::link_map_libraries(xvfb_read_text(std::string(VIEWER_X11_PROGRAM) + ".map"));
  ASSERT_EQ(run("ldd " + program + " " + folder + "/lib/*.so*", &out), 0) << out;
  std::istringstream loaded(out);
  for (std::string l; std::getline(loaded, l);)
    if (l.find(" => /") != std::string::npos) linked.push_back(l.substr(l.find(" => ") + 4));
  for (const char* archive : {"libopenjp2.a", "libpixman-1.a"})
    EXPECT_NE(std::find(noticed.begin(), noticed.end(), archive), noticed.end()) << archive;
  for (std::string lib : linked) {
    lib = fs::path(lib.substr(0, lib.find(" ("))).filename().string();
    EXPECT_NE(std::find(noticed.begin(), noticed.end(), lib), noticed.end())
        << lib << " has no notice";
  }

  // The command line: --help and --version end at once; a folder that is
  // missing, or has no data/, is named with the way to start the program.
  ASSERT_EQ(run(program + " --help", &out), 0) << out;
  EXPECT_EQ(out.rfind("usage: viewer_x11 [--desktop] [ISSUE_DIR]\n", 0), 0u) << out;
  ASSERT_EQ(run(program + " --version", &out), 0) << out;
  EXPECT_EQ(out.rfind("viewer_x11 (Solvane Engine) ", 0), 0u) << out;
  EXPECT_EQ(run(program + " nosuch", &out), 1);
  EXPECT_EQ(out, "viewer_x11: cannot open the issue folder nosuch\n");

  xvfb_guard g;
  ASSERT_TRUE(xvfb_start(&g.server, 640, 480, 24));
  fs::create_directory("elsewhere");
  const pid_t lost =
      xvfb_spawn(g.server, {program, absolute("elsewhere")}, ".", "lost.out", {}, "lost.err");
  ASSERT_GT(lost, 0);
  EXPECT_EQ(xvfb_wait(lost, 30000), 1);
  EXPECT_NE(xvfb_read_text("lost.err")
                .find("viewer_x11: no data folder in " + absolute("elsewhere") +
                      ": start the program as \"viewer_x11 ISSUE_DIR\""),
            std::string::npos)
      << xvfb_read_text("lost.err");
  fs::remove("elsewhere/log.txt");
  struct start {
    std::vector<std::string> argv;
    const char* what;
  };
  const start starts[] = {
      {{program}, "cd elsewhere; /path/kalmaris4/viewer_x11"},
      {{program, folder}, "viewer_x11 /path/kalmaris4"},
  };
  for (const start& s : starts) {
    SCOPED_TRACE(s.what);
    fs::remove(folder + "/log.txt");
    const pid_t viewer =
        xvfb_spawn(g.server, s.argv, "elsewhere", "out.txt", {"LD_LIBRARY_PATH="}, "err.txt");
    ASSERT_GT(viewer, 0);
    const std::string win = xvfb_find_window(g.server, "Kalmaris #4 (2007)", 30000);
    ASSERT_FALSE(win.empty()) << xvfb_read_text("elsewhere/err.txt");
    EXPECT_TRUE(menu_shows(g.server, win));

    // Desktops group the window by its class and show the Windows icon.
    ASSERT_EQ(xvfb_run(g.server, "xprop -id " + win + " WM_CLASS", &out), 0);
    EXPECT_EQ(out, "WM_CLASS(STRING) = \"viewer_x11\", \"Solvane\"\n");
    ASSERT_EQ(xvfb_run(g.server, "xprop -id " + win + " _NET_WM_PID", &out), 0);
    EXPECT_EQ(out, "_NET_WM_PID(CARDINAL) = " + std::to_string(viewer) + "\n");
    ASSERT_EQ(
        xvfb_run(g.server, "xprop -id " + win + " -f _NET_WM_ICON 32c '=$0+' _NET_WM_ICON", &out),
        0);
    const std::vector<unsigned long> icon = windows_icon();
    ASSERT_EQ(icon.size(), 32u * 32u);
    ASSERT_EQ(out.rfind("_NET_WM_ICON(CARDINAL)=32, 32, ", 0), 0u) << out.substr(0, 80);
    std::istringstream words(out.substr(out.find('=') + 1));
    std::vector<unsigned long> shown;
    for (std::string w; std::getline(words, w, ',');) shown.push_back(std::stoul(w));
    ASSERT_EQ(shown.size(), 2 + icon.size());
    int differ = 0;
    for (std::size_t i = 0; i < icon.size(); i++) differ += shown[2 + i] != icon[i];
    EXPECT_EQ(differ, 0) << "pixels differ from the Windows icon";

    ASSERT_TRUE(xvfb_xdotool(g.server, "windowfocus --sync " + win + " key Escape"));
    EXPECT_EQ(xvfb_wait(viewer, 30000), 0) << xvfb_read_text("elsewhere/err.txt");
    // The log is the issue folder's, not the starting folder's.
    EXPECT_NE(xvfb_read_text(folder + "/log.txt").find("BYE !"), std::string::npos);
    EXPECT_FALSE(fs::exists("elsewhere/log.txt"));
  }
}

// "sound 1" (the demo issue's config.ini) on ALSA's null device: the
// unpacked viewer plays from its own lib/ on a system whose libopenmpt is
// hidden; with a lib/ copy that lacks entry points, or without lib/, it says
// once that libopenmpt cannot be loaded and runs on silently.
TEST_F(bundle_e2e, unpacked_linux_viewer_plays_music_from_its_lib_folder) {
  std::string out;
  ASSERT_EQ(run(std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 dist --viewer-x11 " +
                    VIEWER_X11_PROGRAM + " --viewer-win32 " + windows_ + " --targets linux,windows",
                &out),
            0)
      << out;
  ASSERT_EQ(run("mkdir fresh && tar xzf dist/kalmaris4-linux.tar.gz -C fresh", &out), 0) << out;
  const std::string folder = absolute("fresh/kalmaris4");
  ASSERT_NE(xvfb_read_text(folder + "/config.ini").find("sound 1"), std::string::npos);
  std::ofstream("asound.conf") << "pcm.!default {\n  type null\n}\n";
  const std::string alsa = "ALSA_CONFIG_PATH=" + absolute("asound.conf");
  const std::vector<std::string> hidden = without_system_libopenmpt({folder + "/viewer_x11"});
  if (hidden.empty())
    std::printf("bundle_e2e: no user namespaces; the system's libopenmpt stays visible\n");

  xvfb_guard g;
  ASSERT_TRUE(xvfb_start(&g.server, 640, 480, 24));
  // A libopenmpt.so.0 that lacks the player's entry points.
  ASSERT_EQ(run("printf 'void openmpt_module_destroy(void* m) { (void)m; }' > fake.c && "
                "cc -shared -fPIC -Wl,-soname,libopenmpt.so.0 -o fake.so fake.c",
                &out),
            0)
      << out;
  enum class lib_folder { carried, lacking, removed };
  struct music_run {
    const char* what;
    lib_folder lib;
    std::vector<std::string> first_lines;
  };
  const std::string lacking = "audio: cannot load libopenmpt.so.0 (" + folder +
                              "/lib/libopenmpt.so.0: undefined symbol: "
                              "openmpt_module_create_from_memory2); music stays silent";
  const music_run runs[] = {
      {"lib/ in place",
       lib_folder::carried,
       {"audio: sound output started", "audio: loaded data/m00.mo3"}},
      {"lib/libopenmpt.so.0 lacks calls", lib_folder::lacking, {lacking}},
      {"lib/ removed", lib_folder::removed, {"audio: cannot load libopenmpt.so.0 ("}},
  };
  for (const music_run& m : runs) {
    SCOPED_TRACE(m.what);
    if (m.lib != lib_folder::carried) {
      ASSERT_FALSE(hidden.empty()) << "the system's libopenmpt cannot be hidden: `unshare -rm` "
                                      "(user namespaces, util-linux) is not available";
    }
    if (m.lib == lib_folder::lacking)
      fs::copy_file("fake.so", folder + "/lib/libopenmpt.so.0",
                    fs::copy_options::overwrite_existing);
    if (m.lib == lib_folder::removed) fs::remove_all(folder + "/lib");
    fs::remove(folder + "/log.txt");
    const std::vector<std::string> argv =
        hidden.empty() ? std::vector<std::string>{folder + "/viewer_x11"} : hidden;
    const pid_t viewer = xvfb_spawn(
        g.server, argv, ".", "out.txt",
        {alsa, m.lib == lib_folder::removed ? "LD_LIBRARY_PATH=/nowhere" : "LD_LIBRARY_PATH"},
        "err.txt");
    ASSERT_GT(viewer, 0);
    const std::string win = xvfb_find_window(g.server, "Kalmaris #4 (2007)", 30000);
    ASSERT_FALSE(win.empty()) << xvfb_read_text("err.txt");
    EXPECT_TRUE(menu_shows(g.server, win));
    const std::string log = folder + "/log.txt";
    if (m.lib == lib_folder::carried) {
      ASSERT_TRUE(xvfb_wait_for_text(log, "audio: loaded data/m00.mo3", 30000))
          << xvfb_read_text(log);
      // Every library of lib/ is the one the running viewer has mapped.
      const std::string maps = xvfb_read_text("/proc/" + std::to_string(viewer) + "/maps");
      for (const fs::directory_entry& e : fs::directory_iterator(folder + "/lib")) {
        if (e.path().filename().string().find(".so") != std::string::npos) {
          EXPECT_NE(maps.find(e.path().string()), std::string::npos) << e.path();
        }
      }
    }
    ASSERT_TRUE(xvfb_xdotool(g.server, "windowfocus --sync " + win + " key Escape"));
    EXPECT_EQ(xvfb_wait(viewer, 30000), 0) << xvfb_read_text("err.txt");
    EXPECT_NE(xvfb_read_text(log).find("BYE !"), std::string::npos) << xvfb_read_text(log);
    const std::vector<std::string> lines = log_messages_starting(log, "audio: ");
    ASSERT_EQ(lines.size(), m.first_lines.size()) << xvfb_read_text(log);
    for (std::size_t i = 0; i < lines.size(); i++)
      EXPECT_EQ(lines[i].rfind(m.first_lines[i], 0), 0u) << lines[i];
    if (m.lib == lib_folder::removed) {
      EXPECT_NE(lines[0].find("); music stays silent"), std::string::npos) << lines[0];
    }
  }
}

TEST_F(bundle_e2e, missing_or_wrong_viewers_are_named_and_nothing_is_written) {
  const std::string x11 = VIEWER_X11_PROGRAM;
  struct bad_case {
    std::string options;
    const char* message;
  };
  const bad_case cases[] = {
      {"--viewer-x11 nosuch --viewer-win32 " + windows_, "--viewer-x11 nosuch: no such file"},
      // Programs that are not ours are refused by their missing identity.
      {"--viewer-x11 /bin/ls --viewer-win32 " + windows_,
       "--viewer-x11 /bin/ls is no Solvane viewer: it lacks the identity \"SOLVANE-VIEWER x11 "},
      {"--targets linux,windows --viewer-x11 " + x11 + " --viewer-win32 " + absolute("plain.exe"),
       "plain.exe is no Solvane viewer: it lacks the identity \"SOLVANE-VIEWER win32 "},
      // A named target needs its viewer; an unknown target is named.
      {"--targets linux,windows --viewer-x11 " + x11 + " --viewer-win32 nosuch.exe",
       "--viewer-win32 nosuch.exe: no such file"},
      {"--targets linux,mac --viewer-x11 " + x11, "--targets: no target \"mac\""},
      {"--viewer-x11 " + x11 + " --viewer-win32 nosuch.exe",
       "--viewer-win32 nosuch.exe: no such file"},
      {"--viewer-x11 " + x11 + " --viewer-win32 " + x11,
       "is not a Windows program (--viewer-win32)"},
      {"--viewer-x11 " + windows_ + " --viewer-win32 " + windows_,
       "is not a Linux program (--viewer-x11)"},
  };
  ASSERT_EQ(run("printf 'int main(void){return 0;}' > plain.c && "
                "x86_64-w64-mingw32-gcc -c -o plain.o plain.c && "
                "x86_64-w64-mingw32-gcc -Wl,-Map=plain.exe.map -o plain.exe plain.o"),
            0);
  for (const bad_case& c : cases) {
    std::string out;
    EXPECT_EQ(run(std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 dist " + c.options, &out),
              2)
        << c.options;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.options << "\n" << out;
    EXPECT_TRUE(!fs::exists("dist") || fs::is_empty("dist")) << c.options;
  }

  // The defaults: the viewers built beside the tool. A copy of the tool in a
  // folder of its own finds neither and names both options; with the viewers
  // laid out as the build lays them out, it needs no option.
  fs::create_directories("tree/build/tools");
  fs::copy_file(MAKE_ISSUE_PROGRAM, "tree/build/tools/make_issue");
  fs::permissions("tree/build/tools/make_issue", fs::perms::owner_all);
  std::string out;
  EXPECT_EQ(run("tree/build/tools/make_issue --bundle kalmaris4 dist2", &out), 2);
  EXPECT_NE(out.find("bundle: no linux edition: no viewer at "), std::string::npos) << out;
  EXPECT_NE(out.find("or name one with --viewer-win32)"), std::string::npos) << out;
  EXPECT_NE(out.find("no viewer to bundle"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists("dist2/kalmaris4-linux.tar.gz"));
  EXPECT_EQ(run("tree/build/tools/make_issue --bundle kalmaris4 dist2 --targets windows", &out), 2);
  EXPECT_NE(out.find("name one with --viewer-win32 PATH"), std::string::npos) << out;
  const fs::path x11_default = fs::path("tree/build/tools") / MAKE_ISSUE_DEFAULT_VIEWER_X11;
  const fs::path win32_default = fs::path("tree/build/tools") / MAKE_ISSUE_DEFAULT_VIEWER_WIN32;
  fs::create_directories(x11_default.parent_path());
  fs::create_directories(win32_default.parent_path());
  fs::copy_file(x11, x11_default);
  fs::copy_file(x11 + ".map", x11_default.string() + ".map");
  // Without --targets, every target whose viewer is there: one line for each
  // left out.
  EXPECT_EQ(run("tree/build/tools/make_issue --bundle kalmaris4 dist2", &out), 0) << out;
  EXPECT_TRUE(fs::is_regular_file("dist2/kalmaris4-linux.tar.gz"));
  EXPECT_FALSE(fs::exists("dist2/kalmaris4-windows.zip"));
  EXPECT_NE(out.find("bundle: no windows edition: no viewer at "), std::string::npos) << out;
  EXPECT_NE(out.find("bundle: no web edition: no viewer at "), std::string::npos) << out;
  fs::copy_file(windows_, win32_default);
  fs::copy_file(windows_ + ".map", win32_default.string() + ".map");
  EXPECT_EQ(run("tree/build/tools/make_issue --bundle kalmaris4 dist2", &out), 0) << out;
  EXPECT_TRUE(fs::is_regular_file("dist2/kalmaris4-windows.zip"));
}

TEST_F(bundle_e2e, an_issue_with_errors_is_not_bundled) {
  fs::remove("kalmaris4/data/txt_.txt");
  std::string out;
  EXPECT_EQ(run(std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 dist --viewer-x11 " +
                    VIEWER_X11_PROGRAM + " --viewer-win32 " + windows_ + " --targets linux,windows",
                &out),
            1);
  EXPECT_NE(out.find("nothing bundled"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists("dist/kalmaris4-linux.tar.gz"));
  EXPECT_EQ(run(std::string(MAKE_ISSUE_PROGRAM) + " --bundle nosuch dist", &out), 2);
  EXPECT_NE(out.find("nosuch: no such folder"), std::string::npos) << out;
}

// The viewer skips a missing track: the issue is bundled with a warning.
TEST_F(bundle_e2e, an_issue_with_five_tracks_is_bundled_with_a_warning) {
  fs::remove("kalmaris4/data/m04.mo3");
  std::string out;
  EXPECT_EQ(run(std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 dist --viewer-x11 " +
                    VIEWER_X11_PROGRAM + " --viewer-win32 " + windows_ + " --targets linux,windows",
                &out),
            0)
      << out;
  EXPECT_NE(out.find("kalmaris4/data/m04.mo3: missing (music track 4); the viewer skips it"),
            std::string::npos)
      << out;
  EXPECT_TRUE(fs::exists("dist/kalmaris4-linux.tar.gz"));
}

TEST_F(bundle_e2e, names_readers_unpack_as_paths_stay_out) {
  const std::string bundle = std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 ";
  const std::string viewers = std::string(" --targets linux,windows --viewer-x11 ") +
                              VIEWER_X11_PROGRAM + " --viewer-win32 " + windows_;
  std::string out;
  // A backslash is a folder separator on Windows: this one would climb out.
  make_issue::write_file("kalmaris4/data/page\\..\\..\\evil.txt", "x", 1);
  ASSERT_EQ(run(bundle + "dist" + viewers, &out), 0) << out;
  EXPECT_NE(out.find("is no plain file name for every system, left out"), std::string::npos) << out;
  ASSERT_EQ(run("unzip -Z1 dist/kalmaris4-windows.zip", &out), 0) << out;
  EXPECT_EQ(out.find("evil"), std::string::npos) << out;
  EXPECT_NE(out.find("kalmaris4/data/txt_.txt"), std::string::npos) << out;

  // An archive written into data/ would be packed into the next one.
  EXPECT_EQ(run(bundle + "kalmaris4/data/dist" + viewers, &out), 2);
  EXPECT_NE(out.find("lies in the issue's data/ folder"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists("kalmaris4/data/dist"));

  // A link out of the issue folder would ship a file from elsewhere.
  make_issue::write_file("secret.txt", "secret", 6);
  fs::create_symlink(absolute("secret.txt"), "kalmaris4/data/notes.txt");
  EXPECT_EQ(run(bundle + "dist3" + viewers, &out), 1);
  EXPECT_NE(out.find("kalmaris4/data/notes.txt: leads to " + absolute("secret.txt") +
                     ", outside the issue folder"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists("dist3/kalmaris4-linux.tar.gz"));
}

// Stand-ins for the web build's programs in web/: the viewer with its
// identity, the module player, and link maps that name no library beyond the
// build's own.
namespace {
void write_web_programs() {
  make_issue::write_file("web/viewer_web.js", "var Module;", 11);
  const std::string wasm = std::string("\0asm\1\0\0\0", 8) + "SOLVANE-VIEWER web " SOLVANE_VERSION;
  make_issue::write_file("web/viewer_web.wasm", wasm.data(), wasm.size() + 1);
  make_issue::write_file("web/viewer_web.wasm.map", "", 0);
  make_issue::write_file("web/openmpt_web.wasm.map", "", 0);
  make_issue::write_file("web/openmpt_web.js", "var solvaneOpenmpt;", 19);
  make_issue::write_file("web/openmpt_web.wasm", "\0asm\1\0\0\1", 8);
}
}  // namespace

// --viewer-web: the web build's page and viewer beside the issue in
// DIST_DIR/NAME-web/, with the list the page fetches; written only when
// named, and again from scratch on the next bundle. The music and the
// module player go along only for an issue that plays its music.
TEST_F(bundle_e2e, web_folder_beside_the_archives) {
  fs::create_directories("web");
  make_issue::write_file("web/index.html", "<canvas id=\"screen\"></canvas>", 29);
  write_web_programs();
  const std::string bundle = std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 dist" +
                             " --viewer-x11 " + VIEWER_X11_PROGRAM + " --viewer-win32 " + windows_;
  std::string out;
  ASSERT_EQ(run(bundle + " --targets linux,windows", &out), 0) << out;
  EXPECT_FALSE(fs::exists("dist/kalmaris4-web"));

  const std::string config = xvfb_read_text("kalmaris4/config.ini");
  ASSERT_NE(config.find("\nsound 1"), std::string::npos) << "the demo issue plays its music";
  struct {
    const char* config;  // of the issue
    bool music;          // the web edition plays it
  } const cases[] = {{nullptr, true},
                     {"width 640\nheight 480\nsound 0\n", false},
                     {"sound 1 / comment\n", true},
                     {"width 640\n", false},
                     // As the viewer reads them: a comment, the last value,
                     // 32-bit values, the end mark, a tab.
                     {"/ sound 1\n", false},
                     {"sound 1\nsound 0\n", false},
                     {"sound 4294967296\n", false},
                     {"sound 4294967297\n", true},
                     {"@\nsound 1\n", false},
                     {"sound\t2\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "the demo's config.ini");
    make_issue::write_file("kalmaris4/config.ini", c.config ? c.config : config.data(),
                           c.config ? std::strlen(c.config) : config.size());
    ASSERT_EQ(run(bundle + " --viewer-web web", &out), 0) << out;
    std::vector<const char*> page = {"index.html", "viewer_web.js", "viewer_web.wasm"};
    if (c.music) page.insert(page.end(), {"openmpt_web.js", "openmpt_web.wasm"});
    for (const char* f : page)
      EXPECT_EQ(xvfb_read_bytes(std::string("dist/kalmaris4-web/") + f),
                xvfb_read_bytes(std::string("web/") + f))
          << f;
    EXPECT_EQ(fs::exists("dist/kalmaris4-web/openmpt_web.wasm"), c.music);
    // Every file of the issue (the music only where it plays), each listed once.
    std::vector<std::string> want{"config.ini"};
    for (const fs::directory_entry& e : fs::directory_iterator("kalmaris4/data"))
      if (c.music || e.path().extension() != ".mo3")
        want.push_back("data/" + e.path().filename().string());
    std::sort(want.begin() + 1, want.end());
    std::vector<std::string> listed;
    std::istringstream lines(xvfb_read_text("dist/kalmaris4-web/files.txt"));
    for (std::string l; std::getline(lines, l);) listed.push_back(l);
    EXPECT_EQ(listed, want);
    for (const std::string& f : listed)
      EXPECT_EQ(xvfb_read_bytes("dist/kalmaris4-web/" + f), xvfb_read_bytes("kalmaris4/" + f)) << f;
    EXPECT_EQ(fs::exists("dist/kalmaris4-web/data/m00.mo3"), c.music);
    const std::string readme = xvfb_read_text("dist/kalmaris4-web/README.txt");
    EXPECT_NE(readme.find("python3 -m http.server"), std::string::npos);
    EXPECT_EQ(readme.find("the music starts at the first click or key") != std::string::npos,
              c.music);
  }
  make_issue::write_file("kalmaris4/config.ini", config.data(), config.size());

  // Only the web build named: the web folder alone, no archives.
  ASSERT_EQ(
      run(std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 web-only --viewer-web web", &out),
      0)
      << out;
  std::vector<std::string> written;
  for (const fs::directory_entry& e : fs::directory_iterator("web-only"))
    written.push_back(e.path().filename().string());
  EXPECT_EQ(written, std::vector<std::string>{"kalmaris4-web"});
  EXPECT_EQ(xvfb_read_text("web-only/kalmaris4-web/files.txt"),
            xvfb_read_text("dist/kalmaris4-web/files.txt"));

  // The next bundle starts the folder afresh.
  make_issue::write_file("dist/kalmaris4-web/stale.txt", "x", 1);
  ASSERT_EQ(run(bundle + " --viewer-web web", &out), 0) << out;
  EXPECT_FALSE(fs::exists("dist/kalmaris4-web/stale.txt"));
  EXPECT_TRUE(fs::is_regular_file("dist/kalmaris4-web/files.txt"));

  // A web build without the module player cannot ship the music: named,
  // nothing written.
  fs::remove_all("dist");
  fs::remove("web/openmpt_web.wasm");
  EXPECT_EQ(run(bundle + " --viewer-web web", &out), 2);
  EXPECT_NE(out.find("--viewer-web web has no module player (openmpt_web.js, openmpt_web.wasm)"),
            std::string::npos)
      << out;
  EXPECT_TRUE(!fs::exists("dist") || fs::is_empty("dist"));

  // A folder without the wasm viewer is no web build: nothing is written.
  fs::remove("web/viewer_web.wasm");
  EXPECT_EQ(run(bundle + " --viewer-web web", &out), 2);
  EXPECT_NE(out.find("--viewer-web web is not a web build"), std::string::npos) << out;
  EXPECT_TRUE(!fs::exists("dist") || fs::is_empty("dist"));
}

// Two bundles of one issue are the same bytes: fixed member order, times
// and owners, and no time in the gzip header; SOURCE_DATE_EPOCH bounds the
// members' times.
TEST_F(bundle_e2e, archives_are_reproducible) {
  const std::string bundle = std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 ";
  const std::string viewers = std::string(" --targets linux,windows --viewer-x11 ") +
                              VIEWER_X11_PROGRAM + " --viewer-win32 " + windows_;
  std::string out;
  ASSERT_EQ(run(bundle + "one" + viewers, &out), 0) << out;
  ASSERT_EQ(run(bundle + "two" + viewers, &out), 0) << out;
  for (const char* a : {"kalmaris4-linux.tar.gz", "kalmaris4-windows.zip"}) {
    const std::vector<std::uint8_t> one = xvfb_read_bytes(std::string("one/") + a);
    ASSERT_GT(one.size(), 1000u) << a;
    EXPECT_TRUE(one == xvfb_read_bytes(std::string("two/") + a)) << a << " differs";
  }
  const std::vector<std::uint8_t> gz = xvfb_read_bytes("one/kalmaris4-linux.tar.gz");
  EXPECT_EQ(gz[4] | gz[5] | gz[6] | gz[7], 0) << "the gzip header carries a time";

  ASSERT_EQ(run("SOURCE_DATE_EPOCH=1000000000 " + bundle + "epoch" + viewers, &out), 0) << out;
  ASSERT_EQ(run("TZ=UTC tar tvzf epoch/kalmaris4-linux.tar.gz --numeric-owner", &out), 0) << out;
  std::istringstream lines(out);
  int members = 0;
  for (std::string line; std::getline(lines, line); members++) {
    EXPECT_NE(line.find(" 0/0 "), std::string::npos) << line;
    // "-rw-r--r-- 0/0  1254 2001-09-09 01:46 kalmaris4/README.txt": no later.
    const std::size_t name = line.find(" kalmaris4/");
    ASSERT_GT(name, 16u) << line;
    EXPECT_LE(line.substr(name - 16, 16), "2001-09-09 01:46") << line;
  }
  EXPECT_GT(members, 40);
  ASSERT_EQ(run("TZ=UTC unzip -l epoch/kalmaris4-windows.zip", &out), 0) << out;
  EXPECT_EQ(out.find(" 2026-"), std::string::npos) << out;
}

// A library linked into the program that no package holds has no notice:
// the bundle fails and names it, and writes nothing.
TEST_F(bundle_e2e, a_library_without_notice_is_an_error) {
  fs::create_directories("v");
  fs::copy_file(VIEWER_X11_PROGRAM, "v/viewer_x11");
  fs::permissions("v/viewer_x11", fs::perms::owner_all);
  make_issue::write_file("libmystery.a", "!<arch>\n", 8);
  const std::string map = xvfb_read_text(std::string(VIEWER_X11_PROGRAM) + ".map") +
                          "\nArchive member included to satisfy reference by file (symbol)\n\n" +
                          absolute("libmystery.a") + "(mystery.o)\n";
  make_issue::write_file("v/viewer_x11.map", map.data(), map.size());
  std::string out;
  EXPECT_EQ(run(std::string(MAKE_ISSUE_PROGRAM) +
                    " --bundle kalmaris4 dist --targets linux --viewer-x11 v/viewer_x11",
                &out),
            1);
  EXPECT_NE(out.find("bundle: no licence notice for " + absolute("libmystery.a")),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists("dist/kalmaris4-linux.tar.gz"));
  fs::remove("v/viewer_x11.map");
  EXPECT_EQ(run(std::string(MAKE_ISSUE_PROGRAM) +
                    " --bundle kalmaris4 dist --targets linux --viewer-x11 v/viewer_x11",
                &out),
            1);
  EXPECT_NE(out.find("no link map"), std::string::npos) << out;
}

// The web edition's offline half: the worker, the manifest and the icons of
// the web build go along, and hashes.txt gives every other file's SHA-256 as
// sha256sum checks it; a changed issue file changes the list (the page's
// offline copy is versioned by it).
TEST_F(bundle_e2e, web_folder_carries_its_offline_files_and_hashes) {
  fs::create_directories("web");
  make_issue::write_file("web/index.html", "<canvas id=\"screen\"></canvas>", 29);
  make_issue::write_file("web/viewer_web.js", "var Module;", 11);
  const std::string wasm = std::string("\0asm\1\0\0\0", 8) + "SOLVANE-VIEWER web " SOLVANE_VERSION;
  make_issue::write_file("web/viewer_web.wasm", wasm.data(), wasm.size() + 1);
  // The link maps name what the web build links (here nothing).
  make_issue::write_file("web/viewer_web.wasm.map", "", 0);
  make_issue::write_file("web/openmpt_web.wasm.map", "", 0);
  make_issue::write_file("web/openmpt_web.js", "var solvaneOpenmpt;", 19);
  make_issue::write_file("web/openmpt_web.wasm", "\0asm\1\0\0\1", 8);
  const std::vector<std::string> offline = {"sw.js", "manifest.webmanifest", "favicon.ico",
                                            "icon-192.png", "icon-512.png"};
  for (const std::string& f : offline) make_issue::write_file("web/" + f, f.data(), f.size());
  const std::string bundle = std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 dist" +
                             " --viewer-x11 " + VIEWER_X11_PROGRAM + " --viewer-win32 " + windows_ +
                             " --viewer-web web";
  std::string out;
  ASSERT_EQ(run(bundle, &out), 0) << out;
  for (const std::string& f : offline)
    EXPECT_EQ(xvfb_read_bytes("dist/kalmaris4-web/" + f), xvfb_read_bytes("web/" + f)) << f;
  auto listed = [] {
    std::vector<std::string> names;
    std::istringstream lines(xvfb_read_text("dist/kalmaris4-web/hashes.txt"));
    for (std::string l; std::getline(lines, l);) names.push_back(l.substr(66));
    return names;
  };
  std::vector<std::string> want;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator("dist/kalmaris4-web")) {
    const std::string name = fs::relative(e.path(), "dist/kalmaris4-web").generic_string();
    if (e.is_regular_file() && name != "hashes.txt" && name != "sw.js") want.push_back(name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed(), want);
  EXPECT_NE(std::find(want.begin(), want.end(), "data/m00.mo3"), want.end()) << "the music";
  ASSERT_EQ(run("cd dist/kalmaris4-web && sha256sum --quiet --strict -c hashes.txt", &out), 0)
      << out;
  const std::string readme = xvfb_read_text("dist/kalmaris4-web/README.txt");
  EXPECT_NE(readme.find("reads with the\nnetwork off"), std::string::npos) << readme;

  const std::string before = xvfb_read_text("dist/kalmaris4-web/hashes.txt");
  const std::string text = xvfb_read_text("kalmaris4/data/03.txt") + " More.";
  make_issue::write_file("kalmaris4/data/03.txt", text.data(), text.size());
  // As a rebuild of the issue leaves it: the manifest follows the text.
  make_issue::report r;
  ASSERT_TRUE(make_issue::write_manifest("kalmaris4", r));
  ASSERT_EQ(run(bundle, &out), 0) << out;
  const std::string after = xvfb_read_text("dist/kalmaris4-web/hashes.txt");
  EXPECT_NE(before, after);
  ASSERT_EQ(run("cd dist/kalmaris4-web && sha256sum --quiet --strict -c hashes.txt", &out), 0)
      << out;

  // A web build without them (an older one) still ships, for reading online.
  for (const std::string& f : offline) fs::remove("web/" + f);
  ASSERT_EQ(run(bundle, &out), 0) << out;
  EXPECT_FALSE(fs::exists("dist/kalmaris4-web/hashes.txt"));
  EXPECT_FALSE(fs::exists("dist/kalmaris4-web/sw.js"));
}

// An issue with a title of its own (title.txt, Windows-1251) names the web
// page with it before the program runs: index.html's <title> and the
// manifest's names, escaped; hashes.txt lists the rewritten files. Without
// title.txt both are the web build's bytes.
TEST_F(bundle_e2e, web_folder_takes_the_issue_title) {
  fs::create_directories("web");
  for (const char* f : {"index.html", "manifest.webmanifest", "sw.js"})
    fs::copy_file(std::string(SOLVANE_SOURCE_DIR "/programs/web/") + f, std::string("web/") + f);
  write_web_programs();
  const std::string bundle =
      std::string(MAKE_ISSUE_PROGRAM) + " --bundle kalmaris4 dist --viewer-web web";
  std::string out;
  ASSERT_EQ(run(bundle, &out), 0) << out;
  for (const char* f : {"index.html", "manifest.webmanifest"})
    EXPECT_EQ(xvfb_read_bytes(std::string("dist/kalmaris4-web/") + f),
              xvfb_read_bytes(std::string("web/") + f))
        << f;

  // A "quote", an ampersand and a Cyrillic letter (Ж is 0xC6 in Windows-1251).
  ASSERT_EQ(run(std::string(MAKE_ISSUE_PROGRAM) + " --demo --title 'Our \"Spring\" & Ж' " +
                    SOLVANE_SOURCE_DIR "/demo/issue kalmaris4",
                &out),
            0)
      << out;
  ASSERT_EQ(xvfb_read_text("kalmaris4/title.txt"), "Our \"Spring\" & \xC6\r\n");
  ASSERT_EQ(run(bundle, &out), 0) << out;
  const std::string page = xvfb_read_text("dist/kalmaris4-web/index.html");
  EXPECT_NE(page.find("<title>Our &quot;Spring&quot; &amp; Ж</title>"), std::string::npos) << page;
  EXPECT_EQ(page.find("Kalmaris #4 (2007)"), std::string::npos) << page;
  const std::string manifest = xvfb_read_text("dist/kalmaris4-web/manifest.webmanifest");
  for (const char* field :
       {"\"name\": \"Our \\\"Spring\\\" & Ж\"", "\"short_name\": \"Our \\\"Spring\\\" & Ж\"",
        "\"description\": \"An electronic magazine: the issue Our \\\"Spring\\\" & Ж\""})
    EXPECT_NE(manifest.find(field), std::string::npos) << field << "\n" << manifest;
  EXPECT_EQ(manifest.find("Kalmaris"), std::string::npos) << manifest;
  // Everything else of the files as the build wrote them.
  std::string rest = xvfb_read_text("web/manifest.webmanifest");
  EXPECT_EQ(manifest.substr(manifest.find("\"lang\"")), rest.substr(rest.find("\"lang\"")));
  ASSERT_EQ(run("cd dist/kalmaris4-web && sha256sum --quiet --strict -c hashes.txt", &out), 0)
      << out;
  const std::string hashes = xvfb_read_text("dist/kalmaris4-web/hashes.txt");
  EXPECT_NE(hashes.find("  index.html\n"), std::string::npos) << hashes;
  EXPECT_NE(hashes.find("  manifest.webmanifest\n"), std::string::npos) << hashes;
}
