#include "programs/x11/desktop_message.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace {

// Runs argv (looked up on PATH, no shell between) and waits for it. False
// when it could not be started or did not end normally.
bool run(const char* const* argv) {
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  // 127: the child found no program to run (a shell wrapper without it).
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

}  // namespace

bool show_desktop_message(const char* title, const char* text) {
  const std::string zenity_title = std::string("--title=") + title;
  const std::string zenity_text = std::string("--text=") + text;
  const char* const zenity[] = {
      "zenity", "--error", "--no-markup", zenity_title.c_str(), zenity_text.c_str(), nullptr};
  const char* const kdialog[] = {"kdialog", "--title", title, "--error", text, nullptr};
  const char* const xmessage[] = {"xmessage", "-center", "-title", title, text, nullptr};
  for (const char* const* argv : {zenity, kdialog, xmessage})
    if (run(argv)) return true;
  return false;
}
