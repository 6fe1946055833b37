// Entry of the Windows program: takes the issue folder from the command
// line (without an issue it says so in a message box and exits with 1),
// keeps the four arguments of WinMain in the window manager, then runs the
// engine's start-up sequence, main loop and shutdown. The main loop
// redraws on every pass (g_skip_frames stays 0). The process exits with
// engine_run's status.
#include <cstdio>
#include <cstdlib>

#include "engine/device/win32/device_win32.h"
#include "engine/main_loop.h"
#ifdef SOLVANE_ISSUE_FOLDER_ARGUMENT
#include "app/viewer/viewer.h"
#include "programs/issue_folder.h"
#endif
#include "engine/viewer_identity.h"
#include "engine/wm/wm.h"

#ifdef SOLVANE_VIEWER_PLATFORM
// make_issue --bundle reads it from the program's file.
extern "C" __attribute__((used)) const char solvane_viewer_identity[] = SOLVANE_VIEWER_IDENTITY;
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev_instance, LPSTR cmdline, int cmdshow) {
#ifdef SOLVANE_ISSUE_FOLDER_ARGUMENT
  if (const int status = enter_issue_folder(__argc, __argv, "viewer_win32.exe"); status >= 0)
    return status;
  // No issue to show (no data/ folder): a double click has no console, so
  // the reader gets the hint standard error carries, in a message box.
  char text[4096 + 256];
  if (missing_issue_text("viewer_win32.exe", text, sizeof text)) {
    std::fprintf(stderr, "%s\n", text);
    MessageBoxA(nullptr, text, "viewer_win32.exe", MB_OK | MB_ICONERROR);
    return 1;
  }
  viewer_start_hint = [](const char*, const char*) {
    report_missing_issue_folder("viewer_win32.exe");
  };
#endif
  wm.hinstance = instance;
  wm.hprevinstance = prev_instance;
  wm.cmdline = cmdline;
  wm.cmdshow = cmdshow;
  // Non-zero when the program could not start (no window): said by the
  // status, as the X11 program does, and never in a modal box.
  return engine_run(&wm);
}
