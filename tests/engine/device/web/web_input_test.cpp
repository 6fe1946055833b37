// The web device's key, button and pixel translations. Keys: every DOM key
// code names the keysym that X gives the same key on a US keyboard, so both
// devices report the same engine key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/device/keysyms.h"
#include "engine/device/web/device_web.h"
#include "engine/wm/wm.h"

// Xlib last: its macros (None, Bool) would clash with the test framework.
#include <X11/Xlib.h>

using namespace device_web;

namespace {

struct dom_x {
  const char* code;
  const char* keysym_name;  // as XStringToKeysym knows it
};

// Every key of a US keyboard against its X keysym (index 0 of its keycode).
const std::vector<dom_x> KEYS = {
    {"KeyA", "a"},
    {"KeyZ", "z"},
    {"Digit0", "0"},
    {"Digit9", "9"},
    {"Space", "space"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"IntlBackslash", "less"},
    {"Backspace", "BackSpace"},
    {"Tab", "Tab"},
    {"Enter", "Return"},
    {"Escape", "Escape"},
    {"Home", "Home"},
    {"End", "End"},
    {"ArrowLeft", "Left"},
    {"ArrowUp", "Up"},
    {"ArrowRight", "Right"},
    {"ArrowDown", "Down"},
    {"PageUp", "Prior"},
    {"PageDown", "Next"},
    {"Insert", "Insert"},
    {"Delete", "Delete"},
    {"CapsLock", "Caps_Lock"},
    {"F1", "F1"},
    {"F5", "F5"},
    {"F8", "F8"},
    {"F9", "F9"},
    {"F12", "F12"},
    {"ShiftLeft", "Shift_L"},
    {"ShiftRight", "Shift_R"},
    {"ControlLeft", "Control_L"},
    {"ControlRight", "Control_R"},
    {"AltLeft", "Alt_L"},
    {"AltRight", "ISO_Level3_Shift"},
    {"MetaLeft", "Super_L"},
    {"ContextMenu", "Menu"},
    {"NumLock", "Num_Lock"},
    {"NumpadEnter", "KP_Enter"},
    {"Numpad0", "KP_Insert"},
    {"Numpad5", "KP_Begin"},
    {"Numpad9", "KP_Prior"},
    {"NumpadDecimal", "KP_Delete"},
    {"NumpadAdd", "KP_Add"},
    {"PrintScreen", "Print"},
    {"Pause", "Pause"},
};

TEST(web_keys, dom_codes_name_the_x_keysyms_of_the_same_keys) {
  for (const dom_x& k : KEYS) {
    const KeySym x = XStringToKeysym(k.keysym_name);
    ASSERT_NE(x, static_cast<KeySym>(NoSymbol)) << k.keysym_name;
    EXPECT_EQ(keysym_of_dom_code(k.code), static_cast<std::uint32_t>(x)) << k.code;
    EXPECT_EQ(key_of_record(k.code, 0), keysyms::key_code_of(static_cast<std::uint32_t>(x)))
        << k.code;
  }
}

TEST(web_keys, engine_keys_with_modifiers_held_before_the_key) {
  struct kase {
    const char* code;
    std::int32_t mods;  // 1 Shift, 2 Control, 4 Alt
    std::int32_t key;
  };
  const kase cases[] = {
      {"ShiftLeft", 0, 0},                        // Shift pressed alone
      {"ShiftLeft", 1, KEY_SHIFT},                // and released
      {"KeyA", 1, KEY_SHIFT | 'a'},               // 0x261
      {"Delete", 2, KEY_CTRL | KEY_DELETE},       // 0x50D
      {"PageDown", 1, KEY_SHIFT | KEY_PAGEDOWN},  // a page down
      {"Digit1", 4, KEY_ALT | '1'},
      {"F9", 0, 0},
      {"F12", 0, 0},
      {"NumpadEnter", 0, 0},
      {"Enter", 0, KEY_ENTER},
      {"Escape", 0, KEY_ESCAPE},
      {"LaunchMail", 2, KEY_CTRL},  // a key without an engine code
      {"", 0, -1},                  // no key behind the event: nothing
  };
  for (const kase& c : cases) EXPECT_EQ(key_of_record(c.code, c.mods), c.key) << c.code;
  // Where the application tells the keypad's Enter apart: its own code.
  EXPECT_EQ(key_of_record("NumpadEnter", 1, true), KEY_SHIFT | KEY_KP_ENTER);
  EXPECT_EQ(key_of_record("Enter", 0, true), KEY_ENTER);
}

TEST(web_buttons, bits_as_on_x11) {
  EXPECT_EQ(button_of_record(1, 0, true), BUTTON_LEFT);
  EXPECT_EQ(button_of_record(1, BUTTON_RIGHT | BUTTON_LEFT, true), 5);  // left while right held
  EXPECT_EQ(button_of_record(1, BUTTON_RIGHT | BUTTON_LEFT, false), 5);
  EXPECT_EQ(button_of_record(3, BUTTON_RIGHT, false), BUTTON_RIGHT);
  EXPECT_EQ(button_of_record(2, 0, true), BUTTON_MIDDLE);
  EXPECT_EQ(button_of_record(4, BUTTON_LEFT, true), BUTTON_SCROLLUP);  // wheel: its bit alone
  EXPECT_EQ(button_of_record(5, 0, true), BUTTON_SCROLLDOWN);
  EXPECT_EQ(button_of_record(5, BUTTON_LEFT, false), BUTTON_LEFT);  // its release: the held
  EXPECT_EQ(button_of_record(6, 0, true), 0);                       // above 5: the held
  EXPECT_EQ(button_of_record(8, BUTTON_MIDDLE, false), BUTTON_MIDDLE);
}

TEST(web_pixels, rectangle_as_canvas_bytes) {
  // A 3 x 2 picture; the 2 x 2 rectangle at (1, 0).
  const std::uint32_t pic[6] = {0x00112233, 0xFF445566, 0x12778899,
                                0x00AABBCC, 0x00DDEEFF, 0x80010203};
  std::uint8_t out[16] = {};
  convert_rect(pic, 3, 1, 0, 2, 2, out);
  const std::uint8_t want[16] = {0x44, 0x55, 0x66, 255, 0x77, 0x88, 0x99, 255,
                                 0xDD, 0xEE, 0xFF, 255, 0x01, 0x02, 0x03, 255};
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 16), std::vector<std::uint8_t>(want, want + 16));
}

}  // namespace
