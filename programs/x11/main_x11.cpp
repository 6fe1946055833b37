// Entry of the X11 program: takes the issue folder from the command line,
// keeps the command line, redraws on every fourth pass, then runs the
// engine's start-up sequence, main loop and shutdown.
#include "engine/command_line.h"
#include "engine/device/x11/stop_signals.h"
#include "engine/main_loop.h"
#ifdef SOLVANE_ISSUE_FOLDER_ARGUMENT
#include "app/viewer/viewer.h"
#include "programs/issue_folder.h"
#endif
#include "engine/viewer_identity.h"
#include "engine/wm/wm.h"

#ifdef SOLVANE_PROGRAM_NAME
// The program's --help text (a program without arguments, such as engine_demo).
const char* program_help();
#endif

#ifdef SOLVANE_VIEWER_PLATFORM
// make_issue --bundle reads it from the program's file.
extern "C" __attribute__((used)) const char solvane_viewer_identity[] = SOLVANE_VIEWER_IDENTITY;
#endif

int main(int argc, char** argv) {
  device_catch_stop_signals();
#ifdef SOLVANE_ISSUE_FOLDER_ARGUMENT
  if (const int status = enter_issue_folder(argc, argv, "viewer_x11"); status >= 0) return status;
  viewer_start_hint = [] { report_missing_issue_folder("viewer_x11"); };
#elif defined(SOLVANE_PROGRAM_NAME)
  if (const int status = plain_command_line(argc, argv, SOLVANE_PROGRAM_NAME, program_help());
      status >= 0)
    return status;
#endif
  wm.argc = argc;
  wm.argv = argv;
  g_skip_frames = 1;
  return engine_run(&wm);
}
