// Entry of the web program: redraws on every fourth pass like the X11
// program, runs the engine's start-up sequence, main loop and shutdown, then
// tells the page that the program has ended. It also gives the page's links,
// history and touch input (history.js, touch.js) the viewer's scene, heading
// and moves.
#include <emscripten.h>

#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "app/viewer/viewer.h"
#include "engine/main_loop.h"
#include "engine/viewer_identity.h"
#include "engine/wm/wm.h"
#include "programs/issue_folder.h"

#ifdef SOLVANE_VIEWER_PLATFORM
// make_issue --bundle reads it from the program's file.
extern "C" __attribute__((used)) const char solvane_viewer_identity[] = SOLVANE_VIEWER_IDENTITY;
#endif

// clang-format off
EM_JS(void, web_ended, (int status), { Module.solvane.ended(status); });
// clang-format on

namespace {
char heading[256];
}

// The current scene: 0 to 30 a page, 100 the menu; -1 before the viewer is
// ready or after it failed.
extern "C" EMSCRIPTEN_KEEPALIVE int web_scene() {
  return viewer_ready && !viewer_failed ? current_scene : -1;
}
extern "C" EMSCRIPTEN_KEEPALIVE int web_pages() {
  return viewer_page_count();
}
// The open page's heading (Windows-1251 bytes, zero-terminated).
extern "C" EMSCRIPTEN_KEEPALIVE const char* web_heading() {
  viewer_heading(heading, sizeof heading);
  return heading;
}
extern "C" EMSCRIPTEN_KEEPALIVE int web_open_page(int n) {
  return viewer_open_page(n, &wm);
}
extern "C" EMSCRIPTEN_KEEPALIVE void web_back() {
  viewer_back_to_menu(&wm);
}
extern "C" EMSCRIPTEN_KEEPALIVE void web_drag(int start, int y) {
  viewer_drag(start != 0, y, &wm);
}
extern "C" EMSCRIPTEN_KEEPALIVE void web_give_speed(float speed) {
  viewer_give_speed(speed);
}
// The text's offset and speed, for the page's tests.
extern "C" EMSCRIPTEN_KEEPALIVE float web_text_offset() {
  return yoffset;
}
extern "C" EMSCRIPTEN_KEEPALIVE float web_text_speed() {
  return y_speed;
}

int main(int argc, char** argv) {
  wm.argc = argc;
  wm.argv = argv;
  viewer_start_hint = [](const char*, const char*) { report_missing_issue_folder("viewer_web"); };
  g_skip_frames = 1;
  const int status = engine_run(&wm);
  web_ended(status);
  return status;
}
