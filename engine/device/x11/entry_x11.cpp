/*
 * Readies signals, arguments and redraw rate before engine_run takes over the caller's window
 * manager.
 */
#include "engine/device/x11/entry_x11.h"

#include "engine/device/x11/stop_signals.h"
#include "engine/main_loop.h"
#include "engine/wm/wm.h"

std::int32_t device_x11_run(int argc, char** argv, window_manager* wm) {
  device_catch_stop_signals();
  wm->argc = argc;
  // Only the pointer is stored, so argv must outlive the run.
  wm->argv = argv;
  g_skip_frames = 1;
  return engine_run(wm);
}
