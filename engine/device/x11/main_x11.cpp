// Entry of the X11 program: keeps the command line, redraws on every fourth
// pass, then runs the engine's start-up sequence, main loop and shutdown.
#include "engine/main_loop.h"
#include "engine/wm/wm.h"

int main(int argc, char** argv) {
  wm.argc = argc;
  wm.argv = argv;
  g_skip_frames = 1;
  return engine_run(&wm);
}
