// Entry of the web program: redraws on every fourth pass like the X11
// program, runs the engine's start-up sequence, main loop and shutdown, then
// tells the page that the program has ended.
#include <emscripten.h>

#include "engine/main_loop.h"
#include "engine/viewer_identity.h"
#include "engine/wm/wm.h"

#ifdef SOLVANE_VIEWER_PLATFORM
// make_issue --bundle reads it from the program's file.
extern "C" __attribute__((used)) const char solvane_viewer_identity[] = SOLVANE_VIEWER_IDENTITY;
#endif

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
