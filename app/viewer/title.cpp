/*
 * Reads an optional one-line title, checks it, and only then makes it the window's name.
 */
#include "app/viewer/title.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/debug_log.h"
#include "engine/main_loop.h"

namespace {

char title[TITLE_BYTES + 1];

}  // namespace

bool parse_title(const char* bytes, std::size_t n, char* out) {
  // LF must go first: "Hi" with CR LF shrinks from 4 bytes to 2.
  if (n > 0 && bytes[n - 1] == '\n') n--;
  if (n > 0 && bytes[n - 1] == '\r') n--;
  if (n == 0 || n > TITLE_BYTES) return false;
  for (std::size_t i = 0; i < n; i++)
    if (static_cast<std::uint8_t>(bytes[i]) < 32 || bytes[i] == 127) return false;
  std::memcpy(out, bytes, n);
  out[n] = 0;
  return true;
}

void read_issue_title() {
  std::FILE* f = std::fopen(TITLE_PATH, "rb");
  if (f == nullptr) return;  // no title of its own: the built-in one
  // Two spare bytes hold CR LF, the third exposes excess: a 300-byte file reads as 258, keeps at
  // least 256 after trimming and is refused.
  char bytes[TITLE_BYTES + 3];
  const std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  if (!parse_title(bytes, n, title)) {
    dprint("viewer: %s is no title (one line of 1 to %d characters), ignored\n", TITLE_PATH,
           static_cast<int>(TITLE_BYTES));
    return;
  }
  user_window_name = title;
}
