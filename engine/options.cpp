// The option file: "width", "height", "flip" and "buffer" with decimal values,
// "/" comments to the end of the line and "@" as end of file; the opt-in
// names of OPTION_TABLE follow them.
#include <cstdio>
#include <cstring>

#include "engine/debug_log.h"
#include "engine/main_loop.h"

std::int32_t option_values[OPTION_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
// Read by the devices, which link without the main loop.
std::int32_t g_at_rest = 0;
std::int32_t g_keypad_enter = 0;
std::int32_t g_exit_status = 0;

void (*user_prepare)() = nullptr;

namespace {

constexpr std::size_t NAME_COMPARED = 127;

bool is_letter(std::int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(std::int32_t c) {
  return c >= '0' && c <= '9';
}
// End of file, and the byte 0xFF outside a comment, end the parse.
bool ends_parse(std::int32_t c) {
  return c < 0 || c == 0xFF;
}

// Reads the source and counts lines (CR, LF and CR LF end one).
struct reader {
  option_source source;
  std::int32_t line = 1;
  bool after_cr = false;
  std::int32_t get() {
    const std::int32_t c = source.next(source.context);
    if (c == '\n') {
      if (!after_cr) ++line;
    } else if (c == '\r') {
      ++line;
    }
    after_cr = c == '\r';
    return c;
  }
};

const option_spec* find_option(const char* name) {
  for (const option_spec& o : OPTION_TABLE)
    if (std::strcmp(name, o.name) == 0) return &o;
  return nullptr;
}

struct file_source {
  std::FILE* f;
  std::size_t left;
};
std::int32_t next_file_byte(void* context) {
  auto* s = static_cast<file_source*>(context);
  if (s->left == 0) return -1;
  --s->left;
  return std::fgetc(s->f);
}

}  // namespace

bool parse_options(option_source source, std::span<std::int32_t, OPTION_COUNT> values,
                   option_hook hook, void* hook_context) {
  reader in{source};
  const auto tell = [&](option_finding finding, std::int32_t line, std::int32_t option,
                        std::int32_t value, const char* text, std::int32_t swallowed) {
    if (hook != nullptr)
      hook(option_event{finding, line, option, value, text, swallowed}, hook_context);
  };
  bool comment = false;
  std::int32_t current = -1;
  std::int32_t c = in.get();
  while (c >= 0) {
    if (c == '\r' || c == '\n') {
      comment = false;
    } else if (comment) {
      // skipped, 0xFF too: a letter of a code page in a comment
    } else if (ends_parse(c) || c == '@') {
      break;
    } else if (c == '/') {
      comment = true;
    } else if (is_letter(c)) {
      // A name runs to the first space or tab, across line ends.
      const std::int32_t line = in.line;
      char name[NAME_COMPARED + 1];
      std::size_t len = 0;
      name[len++] = static_cast<char>(c);
      for (c = in.get(); !ends_parse(c) && c != ' ' && c != '\t'; c = in.get()) {
        if (len < NAME_COMPARED) name[len++] = static_cast<char>(c);
      }
      name[len] = '\0';
      if (const option_spec* o = find_option(name)) {
        current = o->index;
      } else {
        tell(option_finding::unknown_name, line, current, 0, name, -1);
      }
      if (ends_parse(c)) break;
    } else if (is_digit(c) || c == '-') {
      bool negative = false;
      if (c == '-') {
        c = in.get();
        if (!is_digit(c)) continue;  // a lone minus is skipped; look at c again
        negative = true;
      }
      const std::int32_t line = in.line;
      char text[NAME_COMPARED + 1];
      std::size_t len = 0;
      if (negative) text[len++] = '-';
      std::uint32_t value = 0;
      for (; is_digit(c); c = in.get()) {
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
        if (len < NAME_COMPARED) text[len++] = static_cast<char>(c);
      }
      text[len] = '\0';
      if (negative) value = 0u - value;
      const auto stored = static_cast<std::int32_t>(value);
      if (current >= 0) {
        values[static_cast<std::size_t>(current)] = stored;
        const option_spec& o = OPTION_TABLE[current];
        tell(stored < o.least || stored > o.most ? option_finding::out_of_range
                                                 : option_finding::accepted,
             line, current, stored, text, -1);
      } else {
        tell(option_finding::number_dropped, line, -1, stored, text, -1);
      }
      // The byte behind the last digit goes with the number unexamined.
      if (c < 0) break;
      tell(option_finding::byte_swallowed, in.line, current, stored, text, c);
    }
    c = in.get();
  }
  return c < 0;
}

void read_file_with_options(const char* path) {
  for (std::int32_t& v : option_values) v = -1;
  if (path == nullptr) return;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return;
  file_source s{f, OPTION_FILE_MAX_BYTES};
  const bool to_the_end =
      parse_options(option_source{next_file_byte, &s}, option_values, nullptr, nullptr);
  // The parse ran into the limit: is there more behind it?
  const bool rest_ignored = to_the_end && s.left == 0 && std::fgetc(f) != EOF;
  std::fclose(f);
  if (rest_ignored)
    dprint("read_file_with_options(): %s is longer than %d bytes; the rest is ignored\n", path,
           static_cast<int>(OPTION_FILE_MAX_BYTES));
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
