// config.ini from memory through the engine's option parser.
#include "app/issue/issue.h"

namespace issue {

namespace {

// Read position over bytes that stay the caller's; next_byte moves it on.
struct memory_source {
  std::string_view bytes;
  std::size_t at;
};
std::int32_t next_byte(void* context) {
  auto* s = static_cast<memory_source*>(context);
  if (s->at >= s->bytes.size()) return -1;
  // The cast keeps a byte 0xFF at 255, apart from the -1 returned at the end.
  return static_cast<std::uint8_t>(s->bytes[s->at++]);
}

}  // namespace

bool parse_config(std::string_view bytes, std::span<std::int32_t, OPTION_COUNT> values,
                  option_hook hook, void* hook_context) {
  for (std::int32_t& v : values) v = -1;
  const bool too_long = bytes.size() > OPTION_FILE_MAX_BYTES;
  memory_source s{bytes.substr(0, OPTION_FILE_MAX_BYTES), 0};
  const bool to_the_end = parse_options(option_source{next_byte, &s}, values, hook, hook_context);
  // Length alone is not enough: a false from parse_options gives false for oversized input too.
  return to_the_end && too_long;
}

}  // namespace issue
