// Win32 device: the engine's screen is the client area of one top-level
// window; input arrives as window messages, output goes through GDI.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

struct window_manager;

namespace device_win32 {

extern std::int32_t g_flags;  // flags given to device_start; bit 0: window style
extern WNDCLASSA window_class;
extern const char* window_title;  // "SolvaneEngine_win32" until device_start names it
extern HWND main_hwnd;
extern HDC draw_dc;               // the window's own DC; the paint DC while WM_PAINT runs
extern std::int32_t shift_state;  // KEY_SHIFT while Shift is down
extern std::int32_t ctrl_state;   // KEY_CTRL while Ctrl is down
extern std::int32_t alt_state;    // always 0
extern std::int32_t key_modifiers;
// 1 when the class could not be registered or the window not created;
// device_start has then asked the main loop to end.
extern std::int32_t start_failed;

// Fills the 256 entries of `keymap` (virtual-key code to engine key code, 0
// for keys that queue nothing).
void fill_keymap(std::uint16_t* keymap);

}  // namespace device_win32

LRESULT CALLBACK engine_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
