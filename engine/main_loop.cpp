// Start-up sequence, main loop and shutdown shared by every platform entry.
#include "engine/main_loop.h"

#include "engine/debug_log.h"
#include "engine/device/device.h"
#include "engine/frame_pace.h"
#include "engine/memory.h"
#include "engine/tarnix_fs.h"
#include "engine/wm/wm.h"

window_manager wm{};

std::int32_t g_frame = 0;
std::int32_t g_skip_frames = 0;

std::int32_t main_loop_pass(window_manager* wm) {
  device_event_handler(wm);
  if (wm->events_count != 0) {
    // The event is copied out of the ring: the pass allocates nothing.
    solvane_event event = wm->events[wm->events_first % WM_EVENT_RING];
    wm->events_first = (wm->events_first + 1) % WM_EVENT_RING;
    --wm->events_count;
    if (user_event_handler(&event, wm) == 0 || event.broadcast != 0)
      handle_event_by_window(&event, wm);
  }
  const std::uint32_t frame = static_cast<std::uint32_t>(g_frame) + 1;
  g_frame = static_cast<std::int32_t>(frame);
  if (frame % 4 == 0 || g_skip_frames == 0) {
    if (pace_active() == 0) {
      user_screen_redraw(wm);
    } else {
      // Paced: a redraw pass draws only once the next refresh is due. A pass
      // at rest draws nothing, so it keeps the deadline for the next input.
      const std::uint64_t now = pace_clock_us();
      if (pace_due(now)) {
        user_screen_redraw(wm);
        if (g_at_rest == 0) pace_drawn(now);
      }
    }
  }
  return wm->exit_request;
}

std::int32_t engine_run(window_manager* wm) {
  debug_reset();
  dprint("\n");
  dprint("\n");
  dprint("%s\n", "Solvane Engine");
  dprint("%s\n", "Apr 19 2007");
  dprint("\n");
  dprint("STARTING...\n");
  dprint("\n");
  dprint("\n");

  get_disks();
  read_file_with_options(user_config_file_name);
  if (user_prepare != nullptr) user_prepare();
  win_init(user_window_name, user_window_xsize, user_window_ysize, user_window_flags, wm);
  user_init(wm);

  // exit_request is tested at the end of a pass, so its pass still redraws.
  while (main_loop_pass(wm) == 0) {
  }

  user_close(wm);
  win_close(wm);
  debug_close();
  mem_free_all();
  dprint("\n");
  dprint("\n");
  dprint("BYE !\n");
  dprint("\n");
  dprint("\n");
  return g_exit_status;
}
