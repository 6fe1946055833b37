// config.ini as the viewer reads it: the same bytes through the same parser
// (app/issue's parse_config on the engine's option parser), whose hook
// reports what became of each name and number. This says where the viewer
// would quietly ignore or misread something.
#include <array>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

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

std::string name_list() {
  std::string s;
  for (const option_spec& o : issue::options) s += (s.empty() ? "" : ", ") + std::string(o.name);
  return s;
}

struct walk {
  const std::string* label;
  report* r;
  // Each option's last value as written and its line.
  std::array<std::string, OPTION_COUNT> written;
  // An entry means something only where the same entry of written is not empty.
  std::array<int, OPTION_COUNT> line{};
  std::string here(int at) const { return *label + ":" + std::to_string(at) + ": "; }
};

// Called back by parse_config for each finding; context is the walk that check_config passed in.
// Values are only stored here and judged after parsing, while problems with no option to attach to
// are reported at once.
void hear(const option_event& e, void* context) {
  walk& w = *static_cast<walk*>(context);
  switch (e.finding) {
    case option_finding::accepted:
    case option_finding::out_of_range:
      // Out-of-range values are stored too, since check_config needs their text and line for its
      // warnings. A repeated option overwrites the earlier entry, so only the last one is judged.
      w.written[static_cast<std::size_t>(e.option)] = e.text;
      w.line[static_cast<std::size_t>(e.option)] = e.line;
      break;
    case option_finding::number_dropped:
      report_warning(*w.r, w.here(e.line) + "the number " + e.text +
                               " comes before any option name; the viewer drops it");
      break;
    case option_finding::unknown_name: {
      const std::string name = e.text;
      std::string hint;
      // Both hints depend on where the name stopped. For "abc=640\r\n", eq is 3 and nl is 7, so
      // three characters after the sign are taken and the hint reads "abc 640". Without a line
      // end, the whole rest is the value.
      const std::size_t eq = name.find('=');
      const std::size_t nl = name.find_first_of("\r\n");
      if (eq != name.npos)
        hint = "; write the value after a space: \"" + name.substr(0, eq) + " " +
               name.substr(eq + 1, nl == name.npos ? nl : nl - eq - 1) + "\"";
      else if (nl != name.npos)
        hint = "; a name needs a space or tab behind it on its own line";
      report_warning(*w.r, w.here(e.line) + "\"" + shown(name) + "\" is no option name (" +
                               name_list() + "); the viewer skips it" + hint);
      break;
    }
    case option_finding::byte_swallowed:
      // Other swallowed bytes pass without a message.
      if (e.swallowed == '/' || e.swallowed == '@')
        report_warning(*w.r, w.here(e.line) + "\"" + static_cast<char>(e.swallowed) +
                                 "\" right behind a number is read as part of it and loses its "
                                 "meaning; put a space between them");
      break;
  }
}

}  // namespace

std::array<std::int32_t, OPTION_COUNT> check_config(const std::string& bytes,
                                                    const std::string& label, report& r) {
  // The walk holds pointers to label and r, so it must not outlive this call.
  walk w{&label, &r, {}, {}};
  std::array<std::int32_t, OPTION_COUNT> value{};
  // hear fills w during this call; the checks below rely on that. A true result means the text
  // went over the size limit, and the checks still run on what was parsed.
  if (issue::parse_config(bytes, value, hear, &w))
    report_warning(r, label + ": longer than " + std::to_string(OPTION_FILE_MAX_BYTES) +
                          " bytes; the viewer reads no further");
  const auto index = [](int k) { return static_cast<std::size_t>(k); };
  for (int k : {OPTION_WIDTH, OPTION_HEIGHT}) {
    const std::int32_t v = value[index(k)];
    // An empty text marks an option that was never given, so its value is not judged.
    if (w.written[index(k)].empty()) continue;
    const std::string what =
        w.here(w.line[index(k)]) + issue::options[index(k)].name + " " + w.written[index(k)];
    const int least = k == OPTION_WIDTH ? screen_width : screen_height;
    // The two warnings exclude each other: 0 is reported as ignored, while a size within the
    // limits but below the page size is reported only as small.
    if (v < 1 || v > max_window_size)
      report_warning(r, what + " is outside 1 to " + std::to_string(max_window_size) +
                            "; the viewer ignores it and opens at " + std::to_string(least));
    else if (v < least)
      report_warning(r, what + " is smaller than the " + std::to_string(screen_width) + "x" +
                            std::to_string(screen_height) + " the pages are laid out for");
  }
  // The other options by their ranges in the option table.
  for (const option_spec& o : issue::options) {
    const std::size_t k = index(o.index);
    // Width and height have had their own messages above and would otherwise be reported twice.
    if (o.index == OPTION_WIDTH || o.index == OPTION_HEIGHT || w.written[k].empty()) continue;
    const std::int32_t v = value[k];
    if (v >= o.least && v <= o.most) continue;
    report_warning(r, w.here(w.line[k]) + o.name + " " + w.written[k] +
                          (o.least == 0 && o.most == 1 ? std::string(" is neither 0 nor 1")
                                                       : " is outside " + std::to_string(o.least) +
                                                             " to " + std::to_string(o.most)));
  }
  // "Not given" reads as 0 for the callers.
  for (std::size_t k = 0; k < value.size(); k++)
    if (w.written[k].empty()) value[k] = 0;
  // Values out of range are returned as parsed, with only the warning to tell of them. A caller
  // cannot tell an option left out from one written as 0.
  return value;
}

}  // namespace make_issue
