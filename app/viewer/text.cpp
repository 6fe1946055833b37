#include "app/viewer/text.h"

#include <cstdio>

#include "app/viewer/font.h"
#include "engine/debug_log.h"
#include "engine/memory.h"

std::uint8_t* temp_text = nullptr;
std::uint8_t* txt_ptr = nullptr;
std::int32_t lines = 0;
std::int32_t line_ptr[TEXT_MAX_LINES];
std::int32_t line_size[TEXT_MAX_LINES];

namespace {

std::uint8_t empty_text[1] = {0};
// A text cut at the table's capacity is named in the log once per run.
bool cut_reported = false;

constexpr std::uint8_t CR = 13;
constexpr std::uint8_t LF = 10;

bool is_break(std::uint8_t c) {
  return c == ' ' || c == CR || c == LF;
}

}  // namespace

void reset_text_reports() {
  cut_reported = false;
}

std::uint8_t* create_text_buffer() {
  temp_text =
      static_cast<std::uint8_t*>(mem_new(MEM_HEAP_DYNAMIC, TEXT_BUFFER_SIZE, "temp text", 0));
  if (temp_text) temp_text[0] = 0;
  return temp_text;
}

void delete_text_buffer() {
  if (temp_text) mem_free(temp_text);
  temp_text = nullptr;
}

std::int32_t load_text(const char* path) {
  if (!temp_text) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  const std::size_t n = std::fread(temp_text, 1, TEXT_BUFFER_SIZE - 1, f);
  temp_text[n] = 0;
  std::fclose(f);
  return 1;
}

void prepare_text(std::uint8_t* text, std::int32_t width, window_manager* /*wm*/) {
  if (!text) text = empty_text;
  linesize = width;
  txt_ptr = text;
  std::int32_t L = 0;
  std::int32_t S = 0;
  std::int32_t i = 0;
  std::int32_t w = 0;
  line_ptr[0] = 0;
  while (text[i] != 0) {
    const std::uint8_t c = text[i];
    std::int32_t cost = 0;
    if (c != CR && c != LF) {
      cost = get_char_size(c);
      if (cost != 0) cost += empty;
    }
    w += cost;
    if (w <= width && c != CR) {
      i++;
      continue;
    }
    // Break at the nearest space or line end at or before i.
    std::int32_t b = i;
    while (b >= 0 && !is_break(text[b])) b--;
    std::int32_t length;
    std::int32_t next;
    if (!is_break(c) && b < S) {
      // No break point on this line: a word wider than the column is cut
      // where it stops fitting; a single character wider than the column
      // still gets a line of its own.
      if (i == S) {
        i++;
        continue;
      }
      length = i - S;
      next = i;
      b = i - 1;
    } else {
      length = b - S;
      next = b + 1;
      if (text[b + 1] == CR || text[b + 1] == LF) next = b + 2;
    }
    line_size[L] = length;
    if (L + 1 >= TEXT_MAX_LINES) {
      // The tables are full: the rest of the text is not laid out.
      lines = L + 1;
      if (!cut_reported) {
        cut_reported = true;
        dprint("prepare_text(): more than %d lines, the rest of the text is left out\n",
               TEXT_MAX_LINES);
      }
      return;
    }
    L++;
    S = next;
    line_ptr[L] = S;
    w = 0;
    i = b + 1;
  }
  line_size[L] = i - S;
  lines = L + 1;
}
