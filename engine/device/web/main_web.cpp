// Entry of the web program: redraws on every fourth pass like the X11
// program, runs the engine's start-up sequence, main loop and shutdown, then
// tells the page that the program has ended.
#include <emscripten.h>

#include "engine/main_loop.h"
#include "engine/wm/wm.h"

// clang-format off
EM_JS(void, web_ended, (int status), { Module.solvane.ended(status); });
// clang-format on

int main(int argc, char** argv) {
  wm.argc = argc;
  wm.argv = argv;
  g_skip_frames = 1;
  const int status = engine_run(&wm);
  web_ended(status);
  return status;
}
