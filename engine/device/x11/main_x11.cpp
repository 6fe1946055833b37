// Entry of the X11 program: takes the issue folder from the command line,
// keeps the command line, redraws on every fourth pass, then runs the
// engine's start-up sequence, main loop and shutdown.
#include "engine/device/x11/stop_signals.h"
#include "engine/issue_folder.h"
#include "engine/main_loop.h"
#include "engine/wm/wm.h"

int main(int argc, char** argv) {
  device_catch_stop_signals();
#ifdef SOLVANE_ISSUE_FOLDER_ARGUMENT
  if (const int status = enter_issue_folder(argc, argv, "viewer_x11"); status >= 0) return status;
#endif
  wm.argc = argc;
  wm.argv = argv;
  g_skip_frames = 1;
  return engine_run(&wm);
}
