/*
 * Settles which folder the process works in before a viewer starts, and words the message for when
 * no issue is there. The command line is handled first: it either ends the program with a status
 * or leaves the working directory on the chosen folder. The checks for a missing issue look up the
 * data folder relative to that directory, so they give the right answer only after this step.
 * Console output on Windows first needs a console attached, which the branches that print and end
 * the program take care of.
 */
#include "programs/issue_folder.h"

#include "app/issue/issue.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char* VERSION = SOLVANE_VERSION;
constexpr std::size_t PATH_SIZE = 4096;

bool is_folder(const char* path) {
  // stat follows symbolic links, so a link to a folder counts as one. A path that cannot be
  // examined counts as no folder.
  struct stat st {};
  return stat(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

bool change_folder(const char* path) {
#ifdef _WIN32
  return _chdir(path) == 0;
#else
  return chdir(path) == 0;
#endif
}

#ifndef __EMSCRIPTEN__
const char* current_folder(char* buf, std::size_t size) {
#ifdef _WIN32
  // The result goes straight into a printed message, so a failure yields "." and not null.
  if (_getcwd(buf, static_cast<int>(size)) == nullptr) return ".";
#else
  if (getcwd(buf, size) == nullptr) return ".";
#endif
  return buf;
}
#endif

// The folder of the running program's file, "" when unknown.
void own_folder(char* buf, std::size_t size) {
  buf[0] = 0;
#ifdef _WIN32
  const DWORD n = GetModuleFileNameA(nullptr, buf, static_cast<DWORD>(size));
  // A return value equal to the buffer size means the path was cut off, and a cut path would name
  // the wrong folder.
  if (n == 0 || n >= size) {
    buf[0] = 0;
    return;
  }
  char* cut = std::strrchr(buf, '\\');
  char* slash = std::strrchr(buf, '/');
  // Either separator may occur on Windows; the later of the two ends the folder part.
  if (slash != nullptr && (cut == nullptr || slash > cut)) cut = slash;
#else
  // readlink writes no terminating zero, hence the byte held back for it.
  const ssize_t n = readlink("/proc/self/exe", buf, size - 1);
  if (n <= 0) return;
  buf[n] = 0;
  char* cut = std::strrchr(buf, '/');
#endif
  if (cut == nullptr) {
    buf[0] = 0;
    return;
  }
  // The separator is dropped unless it is the first character: "/opt/v/viewer" becomes "/opt/v",
  // but "/viewer" becomes "/" and not an empty string, which would mean "unknown".
  cut[cut == buf ? 1 : 0] = 0;
}

#ifdef _WIN32
// A program without a console (double click) prints nowhere; started from a
// console it prints there.
void attach_console() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // An output handle that exists already, such as a redirection to a file, is left alone.
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    // The C streams were set up without a console, so they have to be reopened on the one just
    // attached.
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
}
#else
// Empty elsewhere, so that callers need no platform check.
void attach_console() {}
#endif

void usage(const char* program, bool desktop) {
  std::printf(
      "usage: %s %s[ISSUE_DIR]\n"
      "Shows the issue in ISSUE_DIR, the folder that holds data/ and config.ini\n"
      "(log.txt is written there too). Without ISSUE_DIR: the current folder, or\n"
      "the program's own folder when the current one has no data/.\n"
      "  --help     this text\n"
      "  --version  the program's version\n",
      program, desktop ? "[--desktop] " : "");
  if (desktop)
    std::printf(
        "  --desktop  when the issue cannot be opened, say why in a message window\n"
        "             too (zenity, kdialog or xmessage, the first found), for a\n"
        "             start from a desktop menu, where standard error is not seen\n");
}

// The last part of argv[0], or `fallback`.
const char* base_name(int argc, char** argv, const char* fallback) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr || argv[0][0] == 0) return fallback;
  // Both separators are accepted on every platform. "/usr/bin/viewer" gives "viewer", while a path
  // ending in a separator leaves nothing and gives the fallback.
  const char* name = argv[0];
  for (const char* p = argv[0]; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return *name ? name : fallback;
}

}  // namespace

int enter_issue_folder(int argc, char** argv, const char* fallback_name, bool* desktop) {
  // Taken before the shift below, after which argv[0] would be "--desktop".
  const char* program = base_name(argc, argv, fallback_name);
  if (desktop != nullptr && argc > 1 && argv[1] != nullptr &&
      std::strcmp(argv[1], "--desktop") == 0) {
    *desktop = true;
    // Shifts only the local copies, so that the folder or option is at argv[1] in both cases; the
    // caller's arguments are unchanged.
    argc--;
    argv++;
  }
  if (argc > 1 && argv[1] != nullptr) {
    const char* a = argv[1];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      attach_console();
      usage(program, desktop != nullptr);
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      attach_console();
      std::printf("%s (Solvane Engine) %s\n", program, VERSION);
      return 0;
    }
    // Any other argument starting with "-" is taken as an option, so a folder named that way must
    // be given as "./-name". Two folders, as in "viewer a b", end with status 2 and a message
    // naming "b".
    if (a[0] == '-' || argc > 2) {
      attach_console();
      if (a[0] == '-')
        std::fprintf(stderr, "%s: unknown option %s\n", program, a);
      else
        std::fprintf(stderr, "%s: one issue folder at most, not also %s\n", program, argv[2]);
      std::fprintf(stderr, "usage: %s %s[ISSUE_DIR]   (%s --help explains)\n", program,
                   desktop != nullptr ? "[--desktop] " : "", program);
      return 2;
    }
    if (!change_folder(a)) {
      attach_console();
      std::fprintf(stderr, "%s: cannot open the issue folder %s\n", program, a);
      return 1;
    }
    // Whether the named folder really has a data folder is not checked here; missing_issue_text
    // finds that out.
    return -1;
  }
  // The current folder wins over the program's own when both hold an issue.
  if (is_folder(issue::data_folder)) return -1;
  char own[PATH_SIZE];
  own_folder(own, sizeof own);
  if (own[0] == 0) return -1;
  char data[PATH_SIZE + 8];
  std::snprintf(data, sizeof data, "%s/%s", own, issue::data_folder);
  // The move is made only when there is an issue to find. Otherwise the program stays put, and a
  // later hint names the folder the user started from.
  if (is_folder(data)) change_folder(own);
  return -1;
}

bool missing_issue_text(const char* program, char* out, std::size_t size) {
  // Returns before touching `out`, so the caller may read the text only when the result is true.
  if (is_folder(issue::data_folder)) return false;
#ifdef __EMSCRIPTEN__
  // In the browser there is no folder to name and no command line: the
  // page fetches the issue from beside itself before the program starts.
  std::snprintf(out, size,
                "%s: this page found no issue beside it: %s and %s/ must sit beside "
                "index.html, as make_issue --bundle --viewer-web writes them",
                program, issue::web_file_list, issue::data_folder);
#else
  char cwd[PATH_SIZE];
  std::snprintf(out, size,
                "%s: no data folder in %s: start the program as \"%s ISSUE_DIR\", ISSUE_DIR "
                "being the folder that holds data/ and config.ini",
                program, current_folder(cwd, sizeof cwd), program);
#endif
  return true;
}

void report_missing_issue_folder(const char* program) {
  // Room for a long folder path plus the wording around it; snprintf cuts off anything beyond.
  char text[PATH_SIZE + 256];
  if (missing_issue_text(program, text, sizeof text)) std::fprintf(stderr, "%s\n", text);
}
