// config.ini as the viewer's option parser reads it: names run to the next
// space or tab (across line ends), "/" starts a comment, "@" ends the file,
// a number takes the byte behind it along, and whatever is not one of the
// option names is skipped without a word. This walks the same way and says
// where the viewer would quietly ignore or misread something.
#include <array>

#include "engine/main_loop.h"
#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

// The option file's names in the order of their indices.
constexpr std::array<const char*, OPTION_COUNT> option_names = [] {
  std::array<const char*, OPTION_COUNT> n{};
  n[OPTION_WIDTH] = "width";
  n[OPTION_HEIGHT] = "height";
  n[OPTION_FLIP] = "flip";
  n[OPTION_BUFFER] = "buffer";
  n[OPTION_SCALE] = "scale";
  n[OPTION_FULLSCREEN] = "fullscreen";
  n[OPTION_SOUND] = "sound";
  n[OPTION_MENU_KEYS] = "menu_keys";
  n[OPTION_PACE] = "pace";
  return n;
}();
static_assert(OPTION_COUNT == 9, "a new option needs its name and range here");

bool is_letter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Printable form of a name for messages (control bytes as "\r", "\n").
std::string shown(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::array<std::int32_t, OPTION_COUNT> check_config(const std::string& bytes,
                                                    const std::string& label, report& r) {
  const auto at = [&](std::size_t i) -> int {
    return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : -1;
  };
  const auto ends = [](int c) { return c == -1 || c == 0xFF; };
  const auto here = [&](int line) { return label + ":" + std::to_string(line) + ": "; };
  // Each option's last value as the viewer stores it (wrapped to 32 bits)
  // and as written; a value that wraps to -1 reads as "not given" there.
  std::array<std::int32_t, option_names.size()> value{};
  std::array<std::string, option_names.size()> written;
  std::array<int, option_names.size()> value_line{};
  int line = 1;
  bool comment = false;
  int current = -1;
  // Counts a line end at i (CR LF once).
  const auto line_end = [&](std::size_t i) {
    const int c = at(i);
    if (c == '\n' || (c == '\r' && at(i + 1) != '\n')) line++;
  };
  std::size_t i = 0;
  for (; !ends(at(i)); i++) {
    const int c = at(i);
    if (c == '\r' || c == '\n') {
      comment = false;
      line_end(i);
    } else if (comment) {
    } else if (c == '@') {
      break;
    } else if (c == '/') {
      comment = true;
    } else if (is_letter(c)) {
      const int name_line = line;
      std::string name;
      for (; !ends(at(i)) && at(i) != ' ' && at(i) != '\t'; i++) {
        name += static_cast<char>(at(i));
        line_end(i);
      }
      int match = -1;
      for (std::size_t k = 0; k < option_names.size(); k++)
        if (name.compare(0, 127, option_names[k]) == 0) match = static_cast<int>(k);
      if (match >= 0) {
        current = match;
      } else {
        std::string hint;
        const std::size_t eq = name.find('=');
        const std::size_t nl = name.find_first_of("\r\n");
        if (eq != name.npos)
          hint = "; write the value after a space: \"" + name.substr(0, eq) + " " +
                 name.substr(eq + 1, nl == name.npos ? nl : nl - eq - 1) + "\"";
        else if (nl != name.npos)
          hint = "; a name needs a space or tab behind it on its own line";
        report_warning(r, here(name_line) + "\"" + shown(name) +
                              "\" is no option name (width, height, flip, buffer, scale, "
                              "fullscreen, sound, menu_keys, pace); the viewer skips it" +
                              hint);
      }
      if (ends(at(i))) break;
    } else if (is_digit(c)) {
      std::uint32_t v = 0;
      std::string digits;
      for (; is_digit(at(i)); i++) {
        v = v * 10u + static_cast<std::uint32_t>(at(i) - '0');
        digits += static_cast<char>(at(i));
      }
      if (current >= 0) {
        value[static_cast<std::size_t>(current)] = static_cast<std::int32_t>(v);
        written[static_cast<std::size_t>(current)] = digits;
        value_line[static_cast<std::size_t>(current)] = line;
      } else {
        report_warning(r, here(line) + "the number " + digits +
                              " comes before any option name; the viewer drops it");
      }
      const int behind = at(i);
      if (behind == '/' || behind == '@')
        report_warning(r, here(line) + "\"" + static_cast<char>(behind) +
                              "\" right behind a number is read as part of it and loses its "
                              "meaning; put a space between them");
      if (behind == -1) break;
      line_end(i);
    }
  }
  const auto index = [](int k) { return static_cast<std::size_t>(k); };
  for (int k : {OPTION_WIDTH, OPTION_HEIGHT}) {
    const std::int32_t v = value[index(k)];
    if (written[index(k)].empty()) continue;
    const std::string what =
        here(value_line[index(k)]) + option_names[index(k)] + " " + written[index(k)];
    const int least = k == OPTION_WIDTH ? screen_width : screen_height;
    if (v < 1 || v > max_window_size)
      report_warning(r, what + " is outside 1 to " + std::to_string(max_window_size) +
                            "; the viewer ignores it and opens at " + std::to_string(least));
    else if (v < least)
      report_warning(r, what + " is smaller than the " + std::to_string(screen_width) + "x" +
                            std::to_string(screen_height) + " the pages are laid out for");
  }
  const std::int32_t scale = value[index(OPTION_SCALE)];
  if (!written[index(OPTION_SCALE)].empty() && (scale < 0 || scale > 8))
    report_warning(r, here(value_line[index(OPTION_SCALE)]) + "scale " +
                          written[index(OPTION_SCALE)] + " is outside 0 to 8");
  for (int k : {OPTION_FULLSCREEN, OPTION_SOUND, OPTION_MENU_KEYS, OPTION_PACE}) {
    const std::int32_t v = value[index(k)];
    if (!written[index(k)].empty() && (v < 0 || v > 1))
      report_warning(r, here(value_line[index(k)]) + option_names[index(k)] + " " +
                            written[index(k)] + " is neither 0 nor 1");
  }
  return value;
}

}  // namespace make_issue
