// make_issue --bundle: the libraries the Linux archive carries so that
// viewer_x11 plays the music ("sound 1") on desktops without libopenmpt.
// The viewer opens lib/libopenmpt.so.0 beside itself before the system's;
// the list is what ldd finds for this system's libopenmpt, less what every
// desktop that runs X programs has.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/make_issue/make_issue.h"

extern char** environ;

namespace make_issue {

namespace {

namespace fs = std::filesystem;

constexpr const char* OPENMPT = "libopenmpt.so.0";

// Libraries of a plain desktop, by the name before ".so"
// (desktop_libraries.txt, written into this header by the build).
constexpr const char* base_desktop[] = {
#include "desktop_libraries.inc"
};

bool on_every_desktop(const std::string& name) {
  const std::string stem = name.substr(0, name.find(".so"));
  return std::find(std::begin(base_desktop), std::end(base_desktop), stem) !=
         std::end(base_desktop);
}

// Where the dynamic loader finds `soname` for this process; "" when nowhere.
std::string system_library(const char* soname) {
  void* h = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!h) return "";
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
  dlclose(h);
  return path;
}

// The Debian package holding `path`, with its version and copyright file.
void find_package(carried_library& lib) {
  std::error_code ec;
  const std::string real = fs::canonical(lib.path, ec).string();
  std::string out;
  for (const std::string& p : {real, lib.path}) {
    if (!p.empty() && run_and_wait({"dpkg-query", "-S", p}, &out) == 0) break;
    out.clear();
  }
  // "libmpg123-0:amd64: /usr/lib/x86_64-linux-gnu/libmpg123.so.0.47.0"
  const std::size_t colon = out.find(": ");
  if (colon == std::string::npos) return;
  lib.package = out.substr(0, colon);
  std::string version;
  if (run_and_wait({"dpkg-query", "-W", "-f=${Version}", lib.package}, &version) == 0)
    lib.version = version;
  const std::string plain = lib.package.substr(0, lib.package.find(':'));
  const fs::path copyright = fs::path("/usr/share/doc") / plain / "copyright";
  if (fs::is_regular_file(copyright, ec)) {
    lib.package = plain;
    lib.copyright = copyright.string();
  }
}

}  // namespace

int run_and_wait(const std::vector<std::string>& args, std::string* out) {
  std::vector<char*> argv;
  for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) {
    if (pipe(fds) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // What is read is judged by the caller; the program's complaints would
    // only repeat it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    close(fds[1]);
    out->clear();
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
      if (n > 0)
        out->append(buf, static_cast<std::size_t>(n));
      else if (errno != EINTR)
        break;
    }
    close(fds[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<carried_library> find_carried_libraries(report& r) {
  const std::string openmpt = system_library(OPENMPT);
  if (openmpt.empty()) {
    report_warning(r, std::string("bundle: no ") + OPENMPT +
                          " on this system; the Linux archive plays music only where it is "
                          "installed");
    return {};
  }
  std::string listing;
  if (run_and_wait({"ldd", openmpt}, &listing) != 0) {
    report_warning(
        r, "bundle: ldd failed on " + openmpt + "; the Linux archive carries no " + OPENMPT);
    return {};
  }
  std::vector<carried_library> out{{OPENMPT, openmpt, {}, {}, {}}};
  // "\tlibmpg123.so.0 => /lib/x86_64-linux-gnu/libmpg123.so.0 (0x...)"
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" => ");
    if (arrow == std::string::npos) continue;
    const std::size_t start = line.find_first_not_of(" \t");
    const std::string name = line.substr(start, arrow - start);
    std::string path = line.substr(arrow + 4);
    path = path.substr(0, path.find(" ("));
    if (path.empty() || path[0] != '/') {
      report_warning(r, "bundle: " + openmpt + " needs " + name +
                            ", which this system lacks; the Linux archive carries no " + OPENMPT);
      return {};
    }
    if (!on_every_desktop(name)) out.push_back({name, path, {}, {}, {}});
  }
  for (carried_library& lib : out) {
    find_package(lib);
    if (lib.copyright.empty())
      report_warning(r, "bundle: no Debian copyright file found for " + lib.path +
                            "; add its licence to the Linux archive by hand");
  }
  return out;
}

}  // namespace make_issue
