// The option file's names, indices and ranges, and its one parser. The
// engine reads the file at start-up (read_file_with_options); tools walk the
// same bytes through the same parser with a hook that hears what became of
// each line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Indices into option_values. The first four are the classic options; the
// rest are opt-in additions with their own names, so a file that does not use
// them parses exactly as before.
constexpr std::int32_t OPTION_WIDTH = 0;
constexpr std::int32_t OPTION_HEIGHT = 1;
constexpr std::int32_t OPTION_FLIP = 2;
constexpr std::int32_t OPTION_BUFFER = 3;
constexpr std::int32_t OPTION_SCALE = 4;       // "scale N": 1..8, 0 = largest that fits
constexpr std::int32_t OPTION_FULLSCREEN = 5;  // "fullscreen 1"
constexpr std::int32_t OPTION_SOUND = 6;       // "sound 1": music in viewer_x11
constexpr std::int32_t OPTION_MENU_KEYS = 7;   // "menu_keys 1": the keyboard chooses menu lines
constexpr std::int32_t OPTION_PACE = 8;        // "pace 1": one frame per display refresh
constexpr std::int32_t OPTION_COUNT = 9;

// Larger window sizes from the option file are not taken.
constexpr std::int32_t MAX_WINDOW_SIZE = 16384;
// The option file is read up to this many bytes; the rest is logged as
// ignored (a real one is a few lines).
constexpr std::size_t OPTION_FILE_MAX_BYTES = 1u << 20;

// One name of the option file: the index it makes current and the values
// its consumer takes (others are stored but ignored there).
struct option_spec {
  const char* name;
  std::int32_t index;
  std::int32_t least;
  std::int32_t most;
};
// A new option is one more line here with its own index (and OPTION_COUNT).
inline constexpr option_spec OPTION_TABLE[] = {
    {"width", OPTION_WIDTH, 1, MAX_WINDOW_SIZE},
    {"height", OPTION_HEIGHT, 1, MAX_WINDOW_SIZE},
    {"flip", OPTION_FLIP, 0, INT32_MAX},
    {"buffer", OPTION_BUFFER, 0, INT32_MAX},
    {"scale", OPTION_SCALE, 0, 8},
    {"fullscreen", OPTION_FULLSCREEN, 0, 1},
    {"sound", OPTION_SOUND, 0, 1},
    {"menu_keys", OPTION_MENU_KEYS, 0, 1},
    {"pace", OPTION_PACE, 0, 1},
};
static_assert(std::size(OPTION_TABLE) == OPTION_COUNT, "one name for every option index");
constexpr bool option_table_in_index_order() {
  for (std::size_t k = 0; k < std::size(OPTION_TABLE); ++k)
    if (OPTION_TABLE[k].index != static_cast<std::int32_t>(k)) return false;
  return true;
}
static_assert(option_table_in_index_order(), "OPTION_TABLE lists the options by index");

// What the parser made of one thing it met.
enum class option_finding {
  accepted,        // a value for the current option, in its range
  out_of_range,    // a value stored but outside the option's range
  number_dropped,  // a number before any known name
  unknown_name,    // a name that is none of the table's
  byte_swallowed,  // the byte behind a number (it loses its meaning)
};
struct option_event {
  option_finding finding;
  std::int32_t line;       // from 1; CR, LF and CR LF end a line
  std::int32_t option;     // index of the option concerned, -1 for none
  std::int32_t value;      // the value as stored (32 bits, wrapped)
  const char* text;        // the name, or the number as written
  std::int32_t swallowed;  // byte_swallowed: the byte; else -1
};
using option_hook = void (*)(const option_event& event, void* context);

// The parser reads bytes from `next` (a byte 0..255, or -1 at the end).
struct option_source {
  std::int32_t (*next)(void* context);
  void* context;
};
// Parses an option file into values[0..OPTION_COUNT-1] (not reset first):
// names run to the next space or tab, "/" starts a comment to the line end,
// "@" ends the file, a byte 0xFF outside a comment ends it too, a number
// swallows the byte behind it, "-" right before a digit makes it negative.
// `hook` (may be null) hears every finding. Returns true when the parse ran
// to the end of the source (false: "@" or 0xFF ended it).
bool parse_options(option_source source, std::span<std::int32_t, OPTION_COUNT> values,
                   option_hook hook, void* hook_context);
