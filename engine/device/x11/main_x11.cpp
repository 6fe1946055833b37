// Entry of the X11 program: keeps the command line, redraws on every fourth
// pass, then runs the engine's start-up sequence, main loop and shutdown.
#include "engine/device/x11/device_x11.h"
#include "engine/main_loop.h"
#include "engine/wm/wm.h"

int main(int argc, char** argv) {
  wm.argc = argc;
  wm.argv = argv;
  g_skip_frames = 1;
  engine_run(&wm);
  // Without a display nothing was shown: say so in the exit code.
  return device_x11::no_display != 0 ? 1 : 0;
}
