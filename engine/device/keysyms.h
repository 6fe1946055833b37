// Engine key codes of X keysyms: the one key table of the devices. The X11
// device looks up the keysym of each key event; the web device names each
// DOM key by the keysym the same key gives on X11, and looks that up here.
#pragma once

#include <array>
#include <cstdint>

#include "engine/wm/wm.h"

namespace keysyms {

// The X keysyms the devices need (the values of XK_... in X11/keysymdef.h).
enum : std::uint32_t {
  KS_BACKSPACE = 0xFF08,
  KS_TAB = 0xFF09,
  KS_RETURN = 0xFF0D,
  KS_PAUSE = 0xFF13,
  KS_SCROLL_LOCK = 0xFF14,
  KS_ESCAPE = 0xFF1B,
  KS_HOME = 0xFF50,
  KS_LEFT = 0xFF51,
  KS_UP = 0xFF52,
  KS_RIGHT = 0xFF53,
  KS_DOWN = 0xFF54,
  KS_PRIOR = 0xFF55,
  KS_NEXT = 0xFF56,
  KS_END = 0xFF57,
  KS_PRINT = 0xFF61,
  KS_INSERT = 0xFF63,
  KS_MENU = 0xFF67,
  KS_NUM_LOCK = 0xFF7F,
  KS_KP_ENTER = 0xFF8D,
  KS_KP_HOME = 0xFF95,
  KS_KP_LEFT = 0xFF96,
  KS_KP_UP = 0xFF97,
  KS_KP_RIGHT = 0xFF98,
  KS_KP_DOWN = 0xFF99,
  KS_KP_PRIOR = 0xFF9A,
  KS_KP_NEXT = 0xFF9B,
  KS_KP_END = 0xFF9C,
  KS_KP_BEGIN = 0xFF9D,
  KS_KP_INSERT = 0xFF9E,
  KS_KP_DELETE = 0xFF9F,
  KS_KP_MULTIPLY = 0xFFAA,
  KS_KP_ADD = 0xFFAB,
  KS_KP_SUBTRACT = 0xFFAD,
  KS_KP_DIVIDE = 0xFFAF,
  KS_F1 = 0xFFBE,
  KS_F8 = 0xFFC5,
  KS_F12 = 0xFFC9,
  KS_SHIFT_L = 0xFFE1,
  KS_SHIFT_R = 0xFFE2,
  KS_CONTROL_L = 0xFFE3,
  KS_CONTROL_R = 0xFFE4,
  KS_CAPS_LOCK = 0xFFE5,
  KS_ALT_L = 0xFFE9,
  KS_SUPER_L = 0xFFEB,
  KS_SUPER_R = 0xFFEC,
  KS_DELETE = 0xFFFF,
  KS_ISO_LEVEL3_SHIFT = 0xFE03,
};

struct keysym_code {
  std::uint32_t keysym;
  std::int32_t code;
};

// Keysyms with their own engine codes.
constexpr std::array<keysym_code, 23> KEY_TABLE{{
    {KS_BACKSPACE, KEY_BACKSPACE},
    {KS_TAB, KEY_TAB},
    {KS_RETURN, KEY_ENTER},
    {KS_ESCAPE, KEY_ESCAPE},
    {KS_HOME, KEY_HOME},
    {KS_LEFT, KEY_LEFT},
    {KS_UP, KEY_UP},
    {KS_RIGHT, KEY_RIGHT},
    {KS_DOWN, KEY_DOWN},
    {KS_PRIOR, KEY_PAGEUP},
    {KS_NEXT, KEY_PAGEDOWN},
    {KS_END, KEY_END},
    {KS_INSERT, KEY_INSERT},
    {KS_F1, KEY_F1},
    {KS_F1 + 1, KEY_F2},
    {KS_F1 + 2, KEY_F3},
    {KS_F1 + 3, KEY_F4},
    {KS_F1 + 4, KEY_F5},
    {KS_F1 + 5, KEY_F6},
    {KS_F1 + 6, KEY_F7},
    {KS_F8, KEY_F8},
    {KS_CAPS_LOCK, KEY_CAPS},
    {KS_DELETE, KEY_DELETE},
}};

// The engine code of a keysym (not 0): its table entry, the Latin-1 keysyms
// (up to 255) as themselves, every other keysym 0.
constexpr std::int32_t key_code_of(std::uint32_t keysym) {
  for (const keysym_code& k : KEY_TABLE) {
    if (k.keysym == keysym) return k.code;
  }
  return keysym <= 255 ? static_cast<std::int32_t>(keysym) : 0;
}
// The same, with the keypad's Enter as KEY_KP_ENTER when `keypad_enter`.
constexpr std::int32_t key_code_of(std::uint32_t keysym, bool keypad_enter) {
  return keypad_enter && keysym == KS_KP_ENTER ? KEY_KP_ENTER : key_code_of(keysym);
}

}  // namespace keysyms
