// make_issue --check runs the viewer's font measuring and line breaking,
// whose library also holds drawing code that reaches the device layer.
// The tool opens no window: this device does nothing and draws nowhere.
#include "engine/device/device.h"

void device_start(const char*, std::int32_t, std::int32_t, std::int32_t, window_manager*) {}
void device_end(window_manager*) {}
std::int32_t device_event_handler(window_manager*) {
  return 0;
}
void device_redraw_framebuffer(window_manager*) {}
std::int32_t device_draw_bitmap(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                const std::uint32_t*, window_manager*) {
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
