// The font picture: 256 cells of 32 columns by 8 rows in Windows-1251
// order, glyphs rasterised by FreeType in bilevel mode, white on black,
// each trimmed to its ink and put at the left edge of its cell. The viewer
// measures the ink (values above 5) and draws values above 250, so every
// pixel is 0 or 255 and the measured widths are the glyphs' ink widths.
#include <algorithm>
#include <cstdio>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <memory>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

// Draws the code page's glyphs into one grey picture and records how wide the ink of each came
// out. render_font_grid checks the options and opens the font, then renders every drawable code at
// the asked size to settle the cell width. Glyphs too wide for that are rendered again at smaller
// sizes, and only then is the picture allocated and filled. Between these passes the glyphs wait
// as glyph_bits, because FreeType reuses the face's single glyph slot on each load.
struct ft_library_closer {
  void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct ft_face_closer {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};

// Only the columns are trimmed to the ink; blank rows of the bitmap are kept. A width of 0 stands
// for a space, a missing glyph or one without ink, and the drawing pass skips it.
struct glyph_bits {
  int width = 0;  // ink columns
  int top = 0;    // rows above the baseline of the first row
  int rows = 0;
  std::vector<std::uint8_t> ink;  // width x rows, 0 or 1
};

// The table also holds 0 for a byte iconv could not convert, so such codes are neither drawn nor
// listed as missing.
bool is_drawn(std::uint32_t u) {
  if (u == 0 || u < 0x21 || u == 0x7F || u == 0xA0) return false;  // controls, spaces
  return true;
}

// Renders one character; false when the font has no glyph for it.
bool render_glyph(FT_Face face, std::uint32_t u, glyph_bits& g) {
  FT_UInt index = FT_Get_Char_Index(face, u);
  // Index 0 is the font's placeholder glyph, which must not pass for the character.
  if (index == 0) return false;
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO) != 0) return false;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0) return false;
  const FT_Bitmap& bm = face->glyph->bitmap;
  const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
  auto bit = [&](int x, int y) -> int {
    // pitch is signed and may be larger than the row's own bytes, so rows are stepped by it and
    // never by the width.
    const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
    // Eight pixels share a byte, leftmost in the highest bit: x = 10 is in byte 1, shifted down by
    // 5.
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) return (row[x >> 3] >> (7 - (x & 7))) & 1;
    return row[x] >= 128 ? 1 : 0;
  };
  // The bounds start crossed over, so a bitmap without ink leaves right at -1.
  int left = w, right = -1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (bit(x, y)) left = std::min(left, x), right = std::max(right, x);
  // Every failure returns before this line, so g then keeps its former content. The shrinking loop
  // relies on that when it ignores the result.
  g = glyph_bits{};
  if (right < 0) return true;  // a glyph without ink
  // Both ends count: ink in columns 2 to 6 is 5 wide.
  g.width = right - left + 1;
  g.rows = h;
  g.top = face->glyph->bitmap_top;
  g.ink.assign(static_cast<std::size_t>(g.width) * h, 0);
  for (int y = 0; y < h; y++)
    for (int x = left; x <= right; x++)
      g.ink[static_cast<std::size_t>(y) * g.width + (x - left)] =
          static_cast<std::uint8_t>(bit(x, y));
  return true;
}

bool is_letter_or_digit(std::uint32_t u) {
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
         (u >= 0x410 && u <= 0x44F) || u == 0x401 || u == 0x451;
}

}  // namespace

bool render_font_grid(const std::string& font_path, const font_grid_options& options,
                      font_grid& out, report& r) {
  out = font_grid{};
  // 1016 is 8 rows of 127 pixels. Divisibility by 8 keeps the rows of cells equal without a
  // remainder.
  if (options.height < 64 || options.height % 8 != 0 || options.height > 1016) {
    report_error(r, "font height " + std::to_string(options.height) +
                        " must be a multiple of 8 between 64 and 1016 (8 rows of cells)");
    return false;
  }
  if (options.pixel_size < 4 || options.pixel_size > 120) {
    report_error(
        r, "font pixel size " + std::to_string(options.pixel_size) + " must be between 4 and 120");
    return false;
  }
  // 0 passes and means that the widest letter or digit sets the width.
  if (options.cell_width < 0 || options.cell_width > 127) {
    report_error(r,
                 "cell width " + std::to_string(options.cell_width) + " must be between 1 and 127");
    return false;
  }
  if (!file_exists(font_path)) {
    report_error(r, font_path + ": font file not found");
    return false;
  }
  FT_Library lib_raw = nullptr;
  if (FT_Init_FreeType(&lib_raw) != 0) {
    report_error(r, "FreeType could not start");
    return false;
  }
  std::unique_ptr<FT_LibraryRec_, ft_library_closer> lib(lib_raw);
  FT_Face face_raw = nullptr;
  if (FT_New_Face(lib.get(), font_path.c_str(), 0, &face_raw) != 0) {
    report_error(r, font_path + ": not a font FreeType can read (TrueType or OpenType expected)");
    return false;
  }
  // Declared after lib and so destroyed before it. FT_Done_FreeType also frees the faces still
  // open, so the opposite order would close the face twice.
  std::unique_ptr<FT_FaceRec_, ft_face_closer> face(face_raw);
  if (!FT_IS_SCALABLE(face.get())) {
    report_error(r, font_path + ": not a scalable (TrueType or OpenType) font");
    return false;
  }
  if (FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE) != 0) {
    report_error(r, font_path + ": the font has no Unicode character map");
    return false;
  }
  if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(options.pixel_size)) != 0) {
    report_error(r, font_path + ": cannot set pixel size " + std::to_string(options.pixel_size));
    return false;
  }
  const int cell_h = options.height / 8;
  // FreeType gives these in 64ths of a pixel; adding 63 rounds up, so 641 becomes 11 rows. The
  // descender is negative below the baseline, hence the sign change in the next line.
  const int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  const int descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
  if (ascent + descent > cell_h) {
    // The picture height that holds the glyphs, when there is one.
    const int needed_height = (ascent + descent) * 8;
    report_error(
        r, font_path + ": pixel size " + std::to_string(options.pixel_size) + " needs " +
               std::to_string(ascent + descent) + " rows, but the cells are " +
               std::to_string(cell_h) + " rows high; use a smaller --font-size" +
               (needed_height <= 1016 ? " or --font-height " + std::to_string(needed_height)
                                      : std::string(" (--font-height stops at 1016: 127 rows)")));
    return false;
  }
  // Spare rows are split above and below: with 60-row cells, ascent 40 and descent 12, the
  // baseline is at 4 + 40 = 44.
  const int baseline = (cell_h - (ascent + descent)) / 2 + ascent;

  const std::uint32_t* uni = cp1251_to_unicode_table();
  std::array<glyph_bits, 256> glyphs;
  // The cell is as wide as the widest letter or digit (or as asked). The
  // viewer's space is half a cell, so one wide sign must not set it: signs
  // wider than the cell are rendered at a smaller size until they fit.
  int widest = 1;
  for (int code = 0; code < 256; code++) {
    const std::uint32_t u = uni[code];
    if (!is_drawn(u)) continue;
    if (!render_glyph(face.get(), u, glyphs[static_cast<std::size_t>(code)])) {
      // Codes are stored here, not Unicode values; the warning at the end looks them up in uni
      // again.
      out.missing.push_back(code);
      continue;
    }
    if (is_letter_or_digit(u))
      widest = std::max(widest, glyphs[static_cast<std::size_t>(code)].width);
  }
  if (std::find(out.missing.begin(), out.missing.end(), 'A') != out.missing.end()) {
    report_error(r, font_path + ": the font has no Latin letters (no glyph for \"A\")");
    return false;
  }
  // A width asked for replaces the measured one even when it is smaller, in which case letters are
  // shrunk as well.
  if (options.cell_width > 0) widest = options.cell_width;
  // Widths are signed bytes in the viewer.
  if (widest > 127) {
    report_error(r, font_path + ": glyphs up to " + std::to_string(widest) +
                        " pixels wide; the viewer's widths stop at 127, use a smaller --font-size");
    return false;
  }
  int shrunk = 0;
  std::string shrunk_codes;
  for (int code = 0; code < 256; code++) {
    glyph_bits& g = glyphs[static_cast<std::size_t>(code)];
    if (g.width <= widest) continue;
    // Goes down one pixel at a time, so the largest size that fits is kept. A glyph still too wide
    // at size 4 stays so and is cut in the drawing pass.
    for (int size = options.pixel_size - 1; size >= 4 && g.width > widest; size--) {
      if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(size)) != 0) break;
      render_glyph(face.get(), uni[code], g);
    }
    shrunk++;
    if (!shrunk_codes.empty()) shrunk_codes += ", ";
    shrunk_codes += std::to_string(code);
  }
  FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(options.pixel_size));
  if (shrunk)
    report_note(r, font_path + ": " + std::to_string(shrunk) + (shrunk == 1 ? " sign" : " signs") +
                       " wider than the " + std::to_string(widest) +
                       "-pixel cells drawn smaller to fit (" + (shrunk == 1 ? "code " : "codes ") +
                       shrunk_codes +
                       (widest < 127 ? "; use --cell-width to widen the cells)" : ")"));
  out.cell_width = widest;
  out.cell_height = cell_h;
  out.image.width = 32 * widest;
  out.image.height = options.height;
  out.image.channels = 1;
  out.image.pixels.assign(static_cast<std::size_t>(out.image.width) * out.image.height, 0);
  int clipped = 0;
  for (int code = 0; code < 256; code++) {
    const glyph_bits& g = glyphs[static_cast<std::size_t>(code)];
    if (g.width == 0) continue;
    // Code 65 falls in column 1 of row 2; with cells 20 wide and 16 high its corner is at x 20, y
    // 32.
    const int x0 = (code % 32) * widest;
    const int y0 = (code / 32) * cell_h;
    int drawn = 0, lost = 0;
    for (int y = 0; y < g.rows; y++) {
      // top counts upwards from the baseline and picture rows count downwards: baseline 44 and top
      // 30 put the first row at 14.
      const int cy = baseline - g.top + y;
      for (int x = 0; x < g.width; x++) {
        if (!g.ink[static_cast<std::size_t>(y) * g.width + x]) continue;
        // Without this test, ink would spill into neighbouring cells or, at the picture's edges,
        // outside the pixel buffer.
        if (cy < 0 || cy >= cell_h || x >= widest) {
          lost++;
          continue;
        }
        out.image.pixels[static_cast<std::size_t>(y0 + cy) * out.image.width + x0 + x] = 255;
        drawn++;
      }
    }
    if (lost) clipped++;
    // The viewer measures the columns that keep ink after clipping.
    int left = g.width, right = -1;
    // Reads the finished picture instead of g.width, since cutting rows can take away all the ink
    // of an outer column.
    for (int x = 0; x < std::min(g.width, widest); x++)
      for (int cy = 0; cy < cell_h; cy++)
        if (out.image.pixels[static_cast<std::size_t>(y0 + cy) * out.image.width + x0 + x])
          left = std::min(left, x), right = std::max(right, x);
    // A glyph cut away entirely gets 0, like a space.
    out.widths[static_cast<std::size_t>(code)] = right >= left ? right - left + 1 : 0;
    (void)drawn;
  }
  if (clipped)
    report_warning(r, font_path + ": " + std::to_string(clipped) + " glyphs reach beyond their " +
                          std::to_string(cell_h) + "-row cells (or their width) and were cut");
  if (!out.missing.empty()) {
    std::string list;
    for (int c : out.missing) {
      char buf[16];
      std::snprintf(buf, sizeof buf, " U+%04X", static_cast<unsigned>(uni[c]));
      list += buf;
    }
    // Missing characters other than "A" only cause this warning; their cells stay black with width
    // 0.
    report_warning(r, font_path + ": no glyph for " + std::to_string(out.missing.size()) +
                          " characters of the code page:" + list);
  }
  return true;
}

}  // namespace make_issue
