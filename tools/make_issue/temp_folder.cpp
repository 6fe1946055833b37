// The build's temporary folder: made with a lock file in it, removed on
// every way out but SIGKILL and crashes, and what those leave behind removed
// by the next build of the same OUT_DIR.
//
// Ownership is proven by the lock file: a build holds an flock on it from
// before any other build can see it until its folder is gone, and the
// system drops the lock when the process ends however it ends. A folder
// whose lock file can be locked by someone else is therefore a dead build's;
// pids (reused, or from another host) prove nothing.
#include "tools/make_issue/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace make_issue {

namespace {

namespace fs = std::filesystem;

constexpr std::array<int, 3> interrupting = {SIGINT, SIGTERM, SIGHUP};
constexpr int max_depth = 32;  // deeper trees are left for the next build

sigset_t interrupting_set() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : interrupting) sigaddset(&s, sig);
  return s;
}

// Removes the folder `name` in the folder `parent` with everything in it and
// `last` (a name directly inside it, or null) after everything else, so that
// a removal cut short keeps its lock file. Links are removed, never followed.
// Only system calls that are safe in a signal handler.
bool remove_tree(int parent, const char* name, const char* last, int depth) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  alignas(8) char buf[1024];
  bool all = true;
  // Removing entries while reading a folder may skip some: read it again
  // until a pass removes nothing.
  for (bool removed = true; removed;) {
    removed = false;
    all = true;
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      all = false;
      break;
    }
    ssize_t n;
    while ((n = ::getdents64(fd, buf, sizeof buf)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(buf + at);
        at += e->d_reclen;
        const char* entry = e->d_name;
        if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
        if (last && std::strcmp(entry, last) == 0) continue;
        if (::unlinkat(fd, entry, 0) == 0 ||
            (depth < max_depth && remove_tree(fd, entry, nullptr, depth + 1))) {
          removed = true;
        } else {
          all = false;
        }
      }
    }
    if (n < 0) all = false;
  }
  if (all && last && ::unlinkat(fd, last, 0) != 0 && errno != ENOENT) all = false;
  ::close(fd);
  return all && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// What the signal handler needs, set while the signals are held back.
volatile sig_atomic_t armed = 0;
int armed_parent = -1;
char armed_name[NAME_MAX + 1];
std::array<struct sigaction, interrupting.size()> previous{};
std::array<bool, interrupting.size()> handled{};

extern "C" void on_interrupt(int sig) {
  if (armed) remove_tree(armed_parent, armed_name, temp_marker, 0);
  // Ended by the same signal, so the caller sees the usual status.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// Called with the signals held back. A signal the caller ignores (nohup)
// stays ignored.
void arm(const temp_folder& t) {
  std::snprintf(armed_name, sizeof armed_name, "%s", fs::path(t.path).filename().c_str());
  armed_parent = t.parent_fd;
  armed = 1;
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sa.sa_mask = interrupting_set();
  for (std::size_t i = 0; i < interrupting.size(); i++) {
    handled[i] = ::sigaction(interrupting[i], nullptr, &previous[i]) == 0 &&
                 ((previous[i].sa_flags & SA_SIGINFO) != 0 || previous[i].sa_handler != SIG_IGN) &&
                 ::sigaction(interrupting[i], &sa, nullptr) == 0;
  }
}

void disarm() {
  for (std::size_t i = 0; i < interrupting.size(); i++)
    if (handled[i]) ::sigaction(interrupting[i], &previous[i], nullptr);
  handled = {};
  armed = 0;
}

std::string host_name() {
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  return host;
}

// The lock file's text, "pid 1234 on HOST": for people looking into a
// leftover, and the host, because a lock proves a death only to a process
// on the same host (with network folders mounted without locking, locks are
// not seen across hosts).
std::string owner_line() {
  return "pid " + std::to_string(::getpid()) + " on " + host_name() + "\n";
}

bool written_here(int lock) {
  char buf[512];
  const ssize_t n = ::pread(lock, buf, sizeof buf, 0);
  if (n <= 0) return false;
  const std::string text(buf, static_cast<std::size_t>(n)), tail = " on " + host_name() + "\n";
  return text.compare(0, 4, "pid ") == 0 && text.size() > tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Makes the lock file under another name, locks it and only then gives it
// its name, so that no other build ever finds it unlocked while we run.
// Where the folder's file system has no locks, the file keeps the other
// name: no build takes such a folder for a dead one's.
int make_lock(int dir) {
  const std::string pending = std::string(temp_marker) + ".new";
  const int fd =
      ::openat(dir, pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const std::string owner = owner_line();
  if (::write(fd, owner.data(), owner.size()) == static_cast<ssize_t>(owner.size()) &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    ::renameat(dir, pending.c_str(), dir, temp_marker);
  return fd;
}

bool leftover_name(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); i++) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

signals_held::signals_held() {
  const sigset_t s = interrupting_set();
  ::pthread_sigmask(SIG_BLOCK, &s, &old);
}

signals_held::~signals_held() {
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool open_temp_folder(std::string templ, const std::string& beside, temp_folder& t,
                      std::string& error) {
  signals_held hold;
  const fs::path p(templ);
  t.parent_fd = ::open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.parent_fd < 0 || !::mkdtemp(templ.data())) {
    error = templ + ": cannot create a temporary folder beside " + beside + " (" +
            std::strerror(errno) + ")";
    return false;
  }
  t.path = templ;
  const int dir = ::openat(t.parent_fd, fs::path(templ).filename().c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  t.lock_fd = dir < 0 ? -1 : make_lock(dir);
  if (t.lock_fd < 0) {
    error =
        templ + "/" + temp_marker + ": cannot create the lock file (" + std::strerror(errno) + ")";
    if (dir >= 0) ::close(dir);
    return false;
  }
  ::close(dir);
  arm(t);
  return true;
}

temp_folder::~temp_folder() {
  signals_held hold;
  if (!path.empty()) remove_tree(parent_fd, fs::path(path).filename().c_str(), temp_marker, 0);
  if (lock_fd >= 0) {
    disarm();
    ::close(lock_fd);
  }
  if (parent_fd >= 0) ::close(parent_fd);
}

void remove_leftovers(const std::string& out_dir) {
  const fs::path out(out_dir);
  // Appended piece by piece: GCC 12's -Wrestrict misreads `"." + string`
  // at -O2 and above (a false alarm that -Werror turns into an error).
  std::string prefix = ".";
  prefix += out.filename().string();
  prefix += ".new-";
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out.parent_path(), ec))
    if (leftover_name(e.path().filename().string(), prefix)) names.push_back(e.path().filename());
  if (names.empty()) return;
  const int parent = ::open(out.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  struct stat st;
  // Cut short between its two renames, a build on a system without the
  // exchange of names leaves the old data/ in its folder as data.old, and
  // none in OUT_DIR: such a folder stays.
  const bool has_data = ::lstat((out / "data").c_str(), &st) == 0;
  for (const std::string& name : names) {
    const int dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;  // a link, or no folder
    const bool mine = ::fstat(dir, &st) == 0 && st.st_uid == ::geteuid();
    const int lock =
        mine ? ::openat(dir, temp_marker, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    const bool dead = lock >= 0 && ::fstat(lock, &st) == 0 && S_ISREG(st.st_mode) &&
                      st.st_uid == ::geteuid() && ::flock(lock, LOCK_EX | LOCK_NB) == 0 &&
                      written_here(lock);
    const bool old_issue = !has_data && ::fstatat(dir, "data.old", &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    if (dead && !old_issue && remove_tree(parent, name.c_str(), temp_marker, 0))
      std::fprintf(stderr, "make_issue: removed the leftover of an interrupted build: %s\n",
                   (out.parent_path() / name).c_str());
    if (lock >= 0) ::close(lock);
  }
  ::close(parent);
}

}  // namespace make_issue
