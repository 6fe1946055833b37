// Entry of the X11 program: takes the issue folder from the command line,
// then runs the engine's X11 entry step (start-up, main loop, shutdown).
// Built without SOLVANE_ISSUE_FOLDER_ARGUMENT (viewer_x11_minimal) it takes
// no arguments.
#include "engine/device/x11/entry_x11.h"
#include "engine/device/x11/stop_signals.h"
#include "engine/main_loop.h"
#ifdef SOLVANE_ISSUE_FOLDER_ARGUMENT
#include <cstdio>

#include "app/viewer/viewer.h"
#include "programs/issue_folder.h"
#include "programs/x11/desktop_message.h"
#endif
#include "engine/viewer_identity.h"

#ifdef SOLVANE_ISSUE_FOLDER_ARGUMENT
namespace {

constexpr const char* PROGRAM = "viewer_x11";
// --desktop: a start that fails is also said in a message window.
bool desktop = false;

void tell_desktop(const char* text) {
  if (!show_desktop_message(PROGRAM, text))
    std::fprintf(stderr, "%s: no zenity, kdialog or xmessage to show this in a window\n", PROGRAM);
}

void start_hint(const char* what, const char* path) {
  char hint[4096 + 256];
  const bool no_issue = missing_issue_text(PROGRAM, hint, sizeof hint);
  if (no_issue) std::fprintf(stderr, "%s\n", hint);
  if (!desktop) return;
  char text[sizeof hint + 4096 + 64];
  std::snprintf(text, sizeof text, "%s: %s %s%s%s", PROGRAM, what, path, no_issue ? "\n\n" : "",
                no_issue ? hint : "");
  tell_desktop(text);
}

}  // namespace
#endif

#ifdef SOLVANE_VIEWER_PLATFORM
// make_issue --bundle reads it from the program's file.
extern "C" __attribute__((used)) const char solvane_viewer_identity[] = SOLVANE_VIEWER_IDENTITY;
#endif

int main(int argc, char** argv) {
  // From the first moment: a signal during a slow start ends it in order.
  device_catch_stop_signals();
#ifdef SOLVANE_ISSUE_FOLDER_ARGUMENT
  if (const int status = enter_issue_folder(argc, argv, PROGRAM, &desktop); status >= 0)
    return status;
  // From a desktop menu without an issue: said at once, as the Windows
  // program does, without a window of the viewer's own.
  char text[4096 + 256];
  if (desktop && missing_issue_text(PROGRAM, text, sizeof text)) {
    std::fprintf(stderr, "%s\n", text);
    tell_desktop(text);
    return 1;
  }
  viewer_start_hint = start_hint;
#endif
  return device_x11_run(argc, argv, &wm);
}
