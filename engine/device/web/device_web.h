// Web device: the state of the Emscripten back end and its pure helpers
// (key, button and pixel translation), which the native unit tests check.
// The device operations themselves are declared in engine/device/device.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace device_web {

// A keysym above the Latin-1 range with no engine code: DOM keys that the
// device names no further.
constexpr std::uint32_t UNKNOWN_KEYSYM = 0xFFFFFF;

extern std::int32_t g_flags;  // bit 0: the screen follows the canvas size
extern std::uint8_t* rgba;    // conversion buffer ("device_draw_bitmap")
extern std::uint32_t rgba_pixels;

// The X keysym of a DOM KeyboardEvent.code on a US keyboard (index 0, the
// unshifted symbol); 0 for an empty code (no key behind the event).
std::uint32_t keysym_of_dom_code(std::string_view code);
// The engine key (code | modifier bits) of a key record: mods bit 0 Shift,
// bit 1 Control, bit 2 Alt, as held before the key; `keypad_enter`: the
// keypad's Enter is KEY_KP_ENTER (else code 0, as on X11). -1: no event.
std::int32_t key_of_record(std::string_view code, std::int32_t mods, bool keypad_enter = false);
// Button bits of a press or release of X button x_button (DOM buttons come
// as 1 left, 2 middle, 3 right, 4 to 7 the wheel) with `held` the engine
// bits of the buttons down.
std::int32_t button_of_record(std::int32_t x_button, std::int32_t held, bool press);
// Copies a width x height rectangle at (src_x, src_y) of the picture into
// `out` as canvas bytes: red, green, blue, 255 per pixel, rows without gaps.
void convert_rect(const std::uint32_t* picture, std::int32_t pic_xsize, std::int32_t src_x,
                  std::int32_t src_y, std::int32_t width, std::int32_t height, std::uint8_t* out);

}  // namespace device_web
