// Entry of the X11 program: takes the issue folder from the command line,
// then runs the engine's X11 entry step (start-up, main loop, shutdown).
// Built without SOLVANE_ISSUE_FOLDER_ARGUMENT (viewer_x11_minimal) it takes
// no arguments.
#include "engine/device/x11/entry_x11.h"
#include "engine/device/x11/stop_signals.h"
#include "engine/main_loop.h"
#ifdef SOLVANE_ISSUE_FOLDER_ARGUMENT
#include "app/viewer/viewer.h"
#include "programs/issue_folder.h"
#endif
#include "engine/viewer_identity.h"

#ifdef SOLVANE_VIEWER_PLATFORM
// make_issue --bundle reads it from the program's file.
extern "C" __attribute__((used)) const char solvane_viewer_identity[] = SOLVANE_VIEWER_IDENTITY;
#endif

int main(int argc, char** argv) {
  // From the first moment: a signal during a slow start ends it in order.
  device_catch_stop_signals();
#ifdef SOLVANE_ISSUE_FOLDER_ARGUMENT
  if (const int status = enter_issue_folder(argc, argv, "viewer_x11"); status >= 0) return status;
  viewer_start_hint = [] { report_missing_issue_folder("viewer_x11"); };
#endif
  return device_x11_run(argc, argv, &wm);
}
