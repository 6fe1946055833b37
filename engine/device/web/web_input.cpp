// The web device's translations that need no browser: DOM key codes to X
// keysyms and engine keys, DOM buttons to engine button bits, engine pixels
// to canvas bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/device/keysyms.h"
#include "engine/device/web/device_web.h"
#include "engine/wm/wm.h"

using namespace keysyms;

namespace device_web {

// The keysym each DOM key code gives on X11 with a US keyboard at index 0
// (the unshifted symbol): the same key then has the same engine code on
// both devices.
struct code_keysym {
  std::string_view code;
  std::uint32_t keysym;
};
// Letters, digits and F1 to F9 are missing here because keysym_of_dom_code computes them. The
// array size must follow the entries: one too many does not compile, one too few leaves an entry
// with an empty code and keysym 0.
constexpr std::array<code_keysym, 60> DOM_KEYS{{
    {"Space", ' '},
    {"Minus", '-'},
    {"Equal", '='},
    {"BracketLeft", '['},
    {"BracketRight", ']'},
    {"Backslash", '\\'},
    {"Semicolon", ';'},
    {"Quote", '\''},
    {"Backquote", '`'},
    {"Comma", ','},
    {"Period", '.'},
    {"Slash", '/'},
    {"IntlBackslash", '<'},
    {"Backspace", KS_BACKSPACE},
    {"Tab", KS_TAB},
    {"Enter", KS_RETURN},
    {"Escape", KS_ESCAPE},
    {"Home", KS_HOME},
    {"ArrowLeft", KS_LEFT},
    {"ArrowUp", KS_UP},
    {"ArrowRight", KS_RIGHT},
    {"ArrowDown", KS_DOWN},
    {"PageUp", KS_PRIOR},
    {"PageDown", KS_NEXT},
    {"End", KS_END},
    {"Insert", KS_INSERT},
    {"Delete", KS_DELETE},
    {"CapsLock", KS_CAPS_LOCK},
    {"ShiftLeft", KS_SHIFT_L},
    {"ShiftRight", KS_SHIFT_R},
    {"ControlLeft", KS_CONTROL_L},
    {"ControlRight", KS_CONTROL_R},
    {"AltLeft", KS_ALT_L},
    {"AltRight", KS_ISO_LEVEL3_SHIFT},
    {"MetaLeft", KS_SUPER_L},
    {"MetaRight", KS_SUPER_R},
    {"ContextMenu", KS_MENU},
    {"PrintScreen", KS_PRINT},
    {"ScrollLock", KS_SCROLL_LOCK},
    {"Pause", KS_PAUSE},
    {"NumLock", KS_NUM_LOCK},
    {"NumpadEnter", KS_KP_ENTER},
    {"NumpadDivide", KS_KP_DIVIDE},
    {"NumpadMultiply", KS_KP_MULTIPLY},
    {"NumpadSubtract", KS_KP_SUBTRACT},
    {"NumpadAdd", KS_KP_ADD},
    {"NumpadDecimal", KS_KP_DELETE},
    {"Numpad0", KS_KP_INSERT},
    {"Numpad1", KS_KP_END},
    {"Numpad2", KS_KP_DOWN},
    {"Numpad3", KS_KP_NEXT},
    {"Numpad4", KS_KP_LEFT},
    {"Numpad5", KS_KP_BEGIN},
    {"Numpad6", KS_KP_RIGHT},
    {"Numpad7", KS_KP_HOME},
    {"Numpad8", KS_KP_UP},
    {"Numpad9", KS_KP_PRIOR},
    {"F10", KS_F1 + 9},
    {"F11", KS_F1 + 10},
    {"F12", KS_F12},
}};

std::uint32_t keysym_of_dom_code(std::string_view code) {
  // The length is tested first, so the index stays inside the view. KeyQ gives the lower-case q,
  // 113; Shift is added later as a modifier bit.
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<std::uint32_t>(code[3] - 'A' + 'a');
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
    return static_cast<std::uint32_t>(code[5]);
  // F5 gives 0xFFBE + 4 = 0xFFC2. F10 to F12 have three characters and are found in the table.
  if (code.size() == 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9')
    return KS_F1 + static_cast<std::uint32_t>(code[1] - '1');
  for (const code_keysym& k : DOM_KEYS) {
    if (k.code == code) return k.keysym;
  }
  // The two results differ for key_of_record: an empty code yields no event, an unlisted one still
  // yields an event with key code 0.
  return code.empty() ? 0 : UNKNOWN_KEYSYM;
}

std::int32_t key_of_record(std::string_view code, std::int32_t mods, bool keypad_enter) {
  const std::uint32_t keysym = keysym_of_dom_code(code);
  if (keysym == 0) return -1;
  // Keys without an engine code, such as ShiftLeft or F10, give 0 here, and the result then holds
  // just the modifier bits.
  std::int32_t key = key_code_of(keysym, keypad_enter);
  if (mods & 1) key |= KEY_SHIFT;
  if (mods & 2) key |= KEY_CTRL;
  if (mods & 4) key |= KEY_ALT;
  return key;
}

// For buttons 1 to 3 the button's own bit is set on release as well as on press, so the receiver
// can tell which one was let go.
std::int32_t button_of_record(std::int32_t x_button, std::int32_t held, bool press) {
  switch (x_button) {
    case 1:
      return BUTTON_LEFT | held;
    case 2:
      return BUTTON_MIDDLE | held;
    case 3:
      return BUTTON_RIGHT | held;
    case 4:
      // A wheel press reports the wheel bit alone, without the held buttons; its release reports
      // just the held ones.
      return press ? BUTTON_SCROLLUP : held;
    case 5:
      return press ? BUTTON_SCROLLDOWN : held;
    // Other buttons, such as 8 and 9 for back and forward, have no bit of their own and leave the
    // held ones unchanged.
    default:
      return held;
  }
}

// Checks nothing itself: the rectangle must lie inside the picture, and out must be aligned for
// 32-bit writes and hold width * height * 4 bytes. device_draw_bitmap ensures the bounds and the
// size before calling.
void convert_rect(const std::uint32_t* picture, std::int32_t pic_xsize, std::int32_t src_x,
                  std::int32_t src_y, std::int32_t width, std::int32_t height, std::uint8_t* out) {
  std::uint32_t* dst = reinterpret_cast<std::uint32_t*>(out);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint32_t* row = picture + static_cast<std::size_t>(src_y + y) * pic_xsize + src_x;
    std::uint32_t* o = dst + static_cast<std::size_t>(y) * width;
    for (std::int32_t x = 0; x < width; ++x) {
      // 0xAARRGGBB in memory is B, G, R, A; the canvas wants R, G, B, 255.
      const std::uint32_t p = row[x];
      // Red and blue trade places, green stays, and the picture's alpha is replaced by 255.
      // 0xFF102030 becomes 0xFF302010, which lies in little-endian memory as 10 20 30 FF.
      o[x] = ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | 0xFF000000u;
    }
  }
}

}  // namespace device_web
