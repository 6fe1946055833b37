// Bitmap fonts read from BDF files.
//
// The reader treats the file as a stream of words and only looks at the
// keywords it needs. Every value from the file is clamped before use: glyph
// metrics are bytes, the bitmap is sized from the bounding box, and bitmap
// bytes that do not fit are dropped, so no file can make the reader or the
// drawing code touch memory outside the font's blocks.
#include <algorithm>
#include <cstring>

#include "engine/memory.h"
#include "engine/utils.h"
#include "engine/wm/wm.h"

namespace {

constexpr std::int32_t WORD_MAX = 64;

bool word_start(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool word_end(int c) {
  return c == ' ' || c == '\r' || c == '\n';
}

std::uint8_t to_byte(std::int32_t v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

struct reader {
  std::FILE* f;
  window_manager* wm;
  char word[WORD_MAX + 1];
  // Next word into `word`; false at end of file.
  bool next() { return font_load_string(word, sizeof word, f, wm) > 0; }
  // Next word as a number; 0 at end of file.
  std::int32_t number() { return next() ? string_to_int(word) : 0; }
};

}  // namespace

std::int32_t font_load_string(char* buffer, std::int32_t max_len, std::FILE* f, window_manager*) {
  if (!buffer || max_len <= 0) return 0;
  buffer[0] = 0;
  if (!f) return 0;
  int c = std::fgetc(f);
  while (c != EOF && !word_start(c)) c = std::fgetc(f);
  const std::int32_t limit = std::min(max_len - 1, WORD_MAX);
  std::int32_t n = 0;
  while (c != EOF && !word_end(c)) {
    if (n >= limit) {
      // A longer word continues as the next one.
      std::ungetc(c, f);
      break;
    }
    buffer[n++] = static_cast<char>(c);
    c = std::fgetc(f);
  }
  buffer[n] = 0;
  return n;
}

solvane_font* win_load_font(const char* name, window_manager* wm) {
  if (!name) return nullptr;
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return nullptr;
  auto* font = static_cast<solvane_font*>(
      mem_new(MEM_HEAP_DYNAMIC, sizeof(solvane_font), "win_load_font", 0));
  if (!font) {
    std::fclose(f);
    return nullptr;
  }
  std::memset(font, 0, sizeof(solvane_font));

  reader rd{f, wm, {}};
  std::int32_t current = 0;
  std::int32_t pos = 0;  // write position in the bitmap
  bool have_word = rd.next();
  while (have_word) {
    const char* w = rd.word;
    if (std::strcmp(w, "FONTBOUNDINGBOX") == 0) {
      const std::int32_t width = std::clamp(rd.number(), 0, 255);
      const std::int32_t height = std::clamp(rd.number(), 0, 255);
      font->char_ysize = static_cast<std::uint8_t>(height);
      // A second bounding box starts a new bitmap.
      mem_free(font->bitmap);
      const std::int32_t size = 256 * height * ((width + 7) / 8);
      font->bitmap = static_cast<std::uint8_t*>(
          mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(size), "win_load_font", 0));
      font->bitmap_size = font->bitmap ? size : 0;
      if (font->bitmap) std::memset(font->bitmap, 0, static_cast<std::size_t>(size));
      pos = 0;
    } else if (std::strcmp(w, "FONT_DESCENT") == 0) {
      font->descent = rd.number();
    } else if (std::strcmp(w, "ENCODING") == 0) {
      const std::int32_t code = rd.number();
      current = (code >= 0 && code <= 255) ? code : 0;
      font->glyph_offset[current] = pos;
    } else if (std::strcmp(w, "DWIDTH") == 0) {
      font->char_xsize[current] = to_byte(rd.number());
    } else if (std::strcmp(w, "BBX") == 0) {
      const std::uint8_t bw = to_byte(rd.number());
      const std::uint8_t bh = to_byte(rd.number());
      rd.number();  // x offset: glyphs are drawn left-aligned
      const std::uint8_t yoff = to_byte(rd.number());
      font->bbx_width[current] = bw;
      font->bbx_height[current] = bh;
      font->bbx_yoff[current] = yoff;
      if (font->char_xsize[current] < bw) font->char_xsize[current] = bw;
    } else if (std::strcmp(w, "BITMAP") == 0) {
      have_word = rd.next();
      while (have_word && !(w[0] == 'E' && w[1] == 'N')) {
        const std::size_t len = std::strlen(w);
        for (std::size_t i = 0; i < len; i += 2) {
          const char pair[3] = {w[i], i + 1 < len ? w[i + 1] : '\0', '\0'};
          if (pos < font->bitmap_size) {
            font->bitmap[pos++] = static_cast<std::uint8_t>(hex_string_to_int(pair) & 255);
          }
        }
        have_word = rd.next();
      }
      // The word that ended the bitmap ("ENDCHAR") is looked at like any other.
      continue;
    }
    have_word = rd.next();
  }
  std::fclose(f);
  return font;
}

void win_remove_font(solvane_font* font, window_manager*) {
  if (!font) return;
  mem_free(font->bitmap);
  mem_free(font);
}
