// The option file: "width", "height", "flip" and "buffer" with decimal values,
// "/" comments to the end of the line and "@" as end of file; the opt-in
// names "scale", "fullscreen" and "sound" follow them in the name table.
#include <cstdio>
#include <cstring>

#include "engine/debug_log.h"
#include "engine/main_loop.h"

std::int32_t option_values[OPTION_COUNT] = {-1, -1, -1, -1, -1, -1, -1};
// Read by the devices, which link without the main loop.
std::int32_t g_at_rest = 0;
std::int32_t g_exit_status = 0;

// The application's settings (engine/main_loop.h), here so that programs and
// tests without the main loop can read and change them too.
const char* user_window_name = "Kalmaris #4 (2007)";
std::int32_t user_window_xsize = 640;
std::int32_t user_window_ysize = 480;
std::int32_t user_window_flags = 0;
const char* user_config_file_name = "config.ini";
void (*user_prepare)() = nullptr;

namespace {

constexpr const char* OPTION_NAMES[OPTION_COUNT] = {"width", "height",     "flip", "buffer",
                                                    "scale", "fullscreen", "sound"};
constexpr std::size_t NAME_COMPARED = 127;

bool is_letter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
// End of file, and the byte 0xFF, end the parse.
bool ends_parse(int c) {
  return c == EOF || c == 0xFF;
}

}  // namespace

void read_file_with_options(const char* path) {
  for (std::int32_t& v : option_values) v = -1;
  if (path == nullptr) return;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return;

  bool comment = false;
  std::int32_t current = -1;
  int c = std::fgetc(f);
  while (!ends_parse(c)) {
    if (c == '\r' || c == '\n') {
      comment = false;
    } else if (comment) {
      // skipped
    } else if (c == '@') {
      break;
    } else if (c == '/') {
      comment = true;
    } else if (is_letter(c)) {
      // A name runs to the first space or tab, across line ends.
      char name[NAME_COMPARED + 1];
      std::size_t len = 0;
      name[len++] = static_cast<char>(c);
      for (c = std::fgetc(f); !ends_parse(c) && c != ' ' && c != '\t'; c = std::fgetc(f)) {
        if (len < NAME_COMPARED) name[len++] = static_cast<char>(c);
      }
      name[len] = '\0';
      for (std::int32_t k = 0; k < OPTION_COUNT; ++k) {
        if (std::strcmp(name, OPTION_NAMES[k]) == 0) current = k;
      }
      if (ends_parse(c)) break;
    } else if (is_digit(c)) {
      std::uint32_t value = 0;
      for (; is_digit(c); c = std::fgetc(f))
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
      // The byte behind the last digit goes with the number unexamined.
      if (current >= 0) option_values[current] = static_cast<std::int32_t>(value);
      if (c == EOF) break;
    }
    c = std::fgetc(f);
  }
  std::fclose(f);
}

std::int32_t get_option(std::int32_t index) {
  if (index < 0 || index >= OPTION_COUNT) return -1;
  return option_values[index];
}

std::int32_t window_size_option(std::int32_t index, std::int32_t fallback, const char* name) {
  const std::int32_t v = get_option(index);
  if (v == -1) return fallback;
  if (v < 1 || v > MAX_WINDOW_SIZE) {
    dprint("device_start(): option %s = %d ignored\n", name, v);
    return fallback;
  }
  return v;
}
