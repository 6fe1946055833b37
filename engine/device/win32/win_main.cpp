// Entry of the Windows program: keeps the four arguments of WinMain in the
// window manager, then runs the engine's start-up sequence, main loop and
// shutdown. The main loop redraws on every pass (g_skip_frames stays 0).
// The process exits with engine_run's status.
#include "engine/device/win32/device_win32.h"
#include "engine/main_loop.h"
#include "engine/wm/wm.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev_instance, LPSTR cmdline, int cmdshow) {
  wm.hinstance = instance;
  wm.hprevinstance = prev_instance;
  wm.cmdline = cmdline;
  wm.cmdshow = cmdshow;
  // Non-zero when the program could not start (no window): said by the
  // status, as the X11 program does, and never in a modal box.
  return engine_run(&wm);
}
