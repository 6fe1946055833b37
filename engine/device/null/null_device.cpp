/*
 * Stands in for a real device: starting it records the window manager and the screen size, and the
 * other calls return at once without drawing or waiting. Pictures leave only through the hook,
 * which device_draw_bitmap calls before it returns.
 */
#include "engine/device/null/null_device.h"

#include "engine/device/device.h"
#include "engine/wm/wm.h"

null_device_bitmap_hook null_device_on_bitmap = nullptr;

void device_start(const char*, std::int32_t xsize, std::int32_t ysize, std::int32_t,
                  window_manager* wm) {
  // wm must not be null, since it is written through right away.
  current_wm = wm;
  wm->screen_xsize = xsize;
  wm->screen_ysize = ysize;
}
void device_end(window_manager*) {}
// Does not wait when idle, so a loop around it spins until exit_request becomes nonzero.
std::int32_t device_event_handler(window_manager* wm) {
  return wm->exit_request != 0 ? 1 : 0;
}
std::int32_t device_draw_bitmap(std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                                std::int32_t height, std::int32_t src_x, std::int32_t src_y,
                                std::int32_t pic_xsize, std::int32_t pic_ysize,
                                const std::uint32_t* picture, window_manager*) {
  // The rectangle is passed on unclipped, so the hook has to bound its own reads of the picture.
  if (null_device_on_bitmap != nullptr)
    null_device_on_bitmap(dst_x, dst_y, width, height, src_x, src_y, pic_xsize, pic_ysize, picture);
  return 0;
}
std::int32_t device_draw_pixel(std::int32_t, std::int32_t, std::uint32_t, window_manager*) {
  return 0;
}
std::int32_t device_draw_box(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t,
                             window_manager*) {
  return 0;
}
std::int32_t device_draw_line(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t,
                              window_manager*) {
  return 0;
}
std::int32_t device_get_pixel(std::int32_t, std::int32_t, window_manager*) {
  return 0;
}
std::int32_t small_pause(std::int32_t) {
  return 0;
}
