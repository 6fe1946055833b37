// BDF fonts (real X fonts and hostile hand-made files), window text with a
// loaded font, and the built-in font's glyph sheet.
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "engine/memory.h"
#include "tests/engine/wm/wm_fixture.h"

namespace {

void write_file(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Font : public WmTest {
 protected:
  void SetUp() override {
    WmTest::SetUp();
    root = make_root();
    recalc_regions(&wm);
    rec_device().calls.clear();
  }
  void TearDown() override {
    wm.win_font = nullptr;
    WmTest::TearDown();
  }
  // Draws character c with `f` and returns the cell (1 = fg) with its size.
  std::vector<std::vector<int>> cell_of(solvane_font* f, int c) {
    wm.win_font = f;
    rec_device().calls.clear();
    win_draw_char(root, c, 0, 0, 1, 0, &wm);
    wm.win_font = nullptr;
    std::vector<std::vector<int>> out;
    auto bm = rec_calls(rec_op::bitmap);
    if (bm.empty()) return out;
    EXPECT_TRUE(bm[0].in_bounds);
    for (int y = 0; y < bm[0].ysize; y++) {
      out.emplace_back();
      for (int x = 0; x < bm[0].xsize; x++)
        out.back().push_back(static_cast<int>(bm[0].pixels[y * bm[0].xsize + x]));
    }
    return out;
  }
  solvane_window* root = nullptr;
};

// What a BDF file says about one glyph: the expected cell, read from the
// file's text by the placement rule (left-aligned, rows above the glyph from
// the y offset and the descent).
std::vector<std::vector<int>> expected_cell(const std::string& bdf, int code) {
  std::istringstream in(bdf);
  std::string word;
  int fbh = 0, descent = 0;
  while (in >> word) {
    if (word == "FONTBOUNDINGBOX") {
      int w;
      in >> w >> fbh;
    } else if (word == "FONT_DESCENT") {
      in >> descent;
    } else if (word == "ENCODING") {
      int e;
      in >> e;
      if (e != code) continue;
      int dw = 0, bw = 0, bh = 0, xo = 0, yo = 0;
      std::vector<std::string> rows;
      while (in >> word && word != "ENDCHAR") {
        if (word == "DWIDTH") in >> dw;
        if (word == "BBX") in >> bw >> bh >> xo >> yo;
        if (word == "BITMAP")
          for (int r = 0; r < bh; r++) in >> rows.emplace_back();
      }
      const int cw = std::max(dw, bw);
      std::vector<std::vector<int>> cell(fbh, std::vector<int>(cw, 0));
      const int top = bh < fbh ? fbh + std::abs(yo) - bh - descent : 0;
      for (int r = 0; r < bh; r++) {
        const unsigned long bits = std::stoul(rows[r], nullptr, 16);
        const int nbits = static_cast<int>(rows[r].size()) * 4;
        for (int x = 0; x < bw; x++)
          if (top + r >= 0 && top + r < fbh && ((bits >> (nbits - 1 - x)) & 1))
            cell[top + r][x] = 1;
      }
      return cell;
    }
  }
  return {};
}

TEST_F(Font, RealXFontsMatchTheirFiles) {
  const std::string fonts[] = {"6x13-ISO8859-1", "10x20-ISO8859-5", "9x15B"};
  for (const std::string& name : fonts) {
    const std::string pcf = "/usr/share/fonts/X11/misc/" + name + ".pcf.gz";
    const std::string bdf = name + ".bdf";
    const std::string cmd = "pcf2bdf -o " + bdf + " " + pcf;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string text = read_file(bdf);
    solvane_font* f = win_load_font(bdf.c_str(), &wm);
    ASSERT_NE(f, nullptr) << name;
    std::istringstream in(text.substr(text.find("FONTBOUNDINGBOX")));
    std::string kw;
    int bw = 0, bh = 0;
    in >> kw >> bw >> bh;
    EXPECT_EQ(f->char_ysize, bh) << name;
    // A g j Q | and two high codes.
    for (int c : {65, 103, 106, 81, 124, 0xC6, 0xE9}) {
      const auto want = expected_cell(text, c);
      if (want.empty()) continue;
      EXPECT_EQ(cell_of(f, c), want) << name << " char " << c;
      EXPECT_EQ(f->char_xsize[c], static_cast<int>(want[0].size()));
    }
    wm.win_font = f;
    EXPECT_EQ(string_size("AB", &wm), 2 * f->char_xsize[static_cast<unsigned char>('A')]);
    EXPECT_EQ(char_y_size(&wm), bh);
    wm.win_font = nullptr;
    win_remove_font(f, &wm);
  }
  EXPECT_EQ(win_load_font("no-such-file.bdf", &wm), nullptr);
  win_remove_font(nullptr, &wm);
}

TEST_F(Font, WordRule) {
  write_file("words.txt", "  -12 ab.c-d\tx\r\n__k " + std::string(70, 'w') + " +9");
  std::FILE* f = std::fopen("words.txt", "rb");
  char buf[65];
  std::vector<std::string> got;
  while (font_load_string(buf, sizeof buf, f, &wm) > 0) got.push_back(buf);
  std::fclose(f);
  EXPECT_EQ(got, (std::vector<std::string>{"12", "ab.c-d\tx", "__k", std::string(64, 'w'),
                                           std::string(6, 'w'), "9"}));

  // A buffer of n bytes takes n - 1 characters and the zero; one of 1 byte
  // takes none and keeps the word for the next call.
  f = std::fopen("words.txt", "rb");
  std::vector<char> tiny(1, 'x');
  EXPECT_EQ(font_load_string(tiny.data(), 1, f, &wm), 0);
  EXPECT_EQ(tiny[0], 0);
  std::vector<char> three(3);
  EXPECT_EQ(font_load_string(three.data(), 3, f, &wm), 2);
  EXPECT_STREQ(three.data(), "12");
  EXPECT_EQ(font_load_string(three.data(), 3, f, &wm), 2);
  EXPECT_STREQ(three.data(), "ab");
  EXPECT_EQ(font_load_string(three.data(), 3, f, &wm), 2);
  EXPECT_STREQ(three.data(), "c-");  // the rest of the cut word, from its next letter
  std::fclose(f);
}

const char* kSmallFont =
    "STARTFONT 2.1\n"
    "COMMENT hand-made\n"
    "FONTBOUNDINGBOX 8 6 0 -1\n"
    "FONT_DESCENT 1\n"
    "STARTCHAR A\nENCODING 65\nDWIDTH 6 0\nBBX 5 3 0 -1\nBITMAP\nF8\n88\nF8\nENDCHAR\n"
    "STARTCHAR big\nENCODING 300\nDWIDTH 4 0\nBBX 3 2 0 -2\nBITMAP\nE0\nA0\nENDCHAR\n"
    "ENDFONT\n";

TEST_F(Font, HandMadeGlyphPlacementAndCodes) {
  write_file("small.bdf", kSmallFont);
  solvane_font* f = win_load_font("small.bdf", &wm);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->descent, 1);
  EXPECT_EQ(f->bbx_yoff[static_cast<unsigned char>('A')], 1);  // read without sign
  EXPECT_EQ(f->bbx_yoff[0], 2);                                // encoding 300 became 0
  EXPECT_EQ(f->char_xsize[0], 4);
  EXPECT_EQ(f->glyph_offset[0], 3);
  // A: 3 rows below 6 + 1 - 3 - 1 = 3 background rows.
  EXPECT_EQ(cell_of(f, 'A'), (std::vector<std::vector<int>>{{0, 0, 0, 0, 0, 0},
                                                            {0, 0, 0, 0, 0, 0},
                                                            {0, 0, 0, 0, 0, 0},
                                                            {1, 1, 1, 1, 1, 0},
                                                            {1, 0, 0, 0, 1, 0},
                                                            {1, 1, 1, 1, 1, 0}}));
  EXPECT_TRUE(cell_of(f, 'B').empty());  // undefined: no cell at all
  win_remove_font(f, &wm);
}

// Files that must load and draw without touching memory outside the font.
TEST_F(Font, HostileFilesStayInBounds) {
  const std::string huge_box =
      "FONTBOUNDINGBOX 100000 100000 0 0\nENCODING 65\nBBX 255 255 0 0\nBITMAP\n" +
      std::string(4000, 'F') + "\nENDCHAR\n";
  const std::string big_glyph =
      "FONTBOUNDINGBOX 200 200 0 0\nFONT_DESCENT 4000000000\nENCODING 66\nDWIDTH 200 0\nBBX 200 "
      "200 0 -900\nBITMAP\n" +
      std::string(200 * 50, 'A') + "\nENDCHAR\n";
  const std::string cases[] = {
      huge_box,
      big_glyph,
      "ENCODING 65\nBBX 8 8 0 0\nBITMAP\nFF FF FF FF FF FF FF FF\nENDCHAR\nFONTBOUNDINGBOX 8 8 0 "
      "0\n",
      std::string(kSmallFont).substr(0, 140),  // truncated inside a glyph
      "FONTBOUNDINGBOX 8 8\nENCODING 67\nBBX 8 8 0 0\nBITMAP\nFFF\n-FF\n",  // odd digits, no end
      "FONTBOUNDINGBOX 8 8\nENCODING 68\nBBX 64 100 0 0\nDWIDTH 1 0\nBITMAP\nFF\nENDCHAR\n",
      "FONTBOUNDINGBOX 16 2\nFONTBOUNDINGBOX 8 1\nENCODING 69\nBBX 16 2 0 0\nBITMAP\nFFFF FFFF "
      "FFFF\n",
      "FONTBOUNDINGBOX 0 0\nENCODING 70\nBBX 8 8 0 0\nBITMAP\nFF\n",
      "",
  };
  int n = 0;
  for (const std::string& text : cases) {
    const std::string name = "hostile" + std::to_string(n++) + ".bdf";
    write_file(name, text);
    solvane_font* f = win_load_font(name.c_str(), &wm);
    ASSERT_NE(f, nullptr) << name;
    if (f->bitmap) {
      EXPECT_EQ(static_cast<std::uint32_t>(f->bitmap_size), mem_get_size(f->bitmap));
    }
    for (int c = 0; c < 256; c++) {
      const auto cell = cell_of(f, c);
      if (!cell.empty()) {
        EXPECT_LE(cell.size() * cell[0].size(), 1024u) << name << " " << c;
      }
    }
    wm.win_font = f;
    win_draw_string(root, "ABCDEF", 0, 0, 1, 0, &wm);
    wm.win_font = nullptr;
    win_remove_font(f, &wm);
  }
  // The huge box is clamped; the oversized glyph is cut to the cell area.
  write_file("big.bdf", big_glyph);
  solvane_font* f = win_load_font("big.bdf", &wm);
  const auto cell = cell_of(f, 'B');
  ASSERT_EQ(cell.size(), 5u);  // 1024 / 200 rows of the 200-pixel advance
  EXPECT_EQ(cell[0].size(), 200u);
  win_remove_font(f, &wm);
}

// Renders all 256 built-in glyphs into a PNG for a person to look at, and
// checks the table has the characters it must have.
TEST_F(Font, BuiltInGlyphSheet) {
  auto glyph = [](int c) { return std::string(reinterpret_cast<const char*>(font8x8 + 8 * c), 8); };
  const std::string blank(8, '\0');
  EXPECT_EQ(font8x8[2048], 0);
  EXPECT_EQ(font8x8[2049], 0);
  for (int c = 33; c < 127; c++) EXPECT_NE(glyph(c), blank) << c;
  std::set<std::string> cyr;
  for (int c = 192; c < 256; c++) {
    EXPECT_NE(glyph(c), blank) << c;
    cyr.insert(glyph(c));
  }
  EXPECT_EQ(cyr.size(), 64u);         // every Cyrillic letter differs
  EXPECT_NE(glyph(168), blank);       // Ё
  EXPECT_NE(glyph(184), blank);       // ё
  EXPECT_NE(glyph(168), glyph(197));  // Ё is not Е
  EXPECT_NE(glyph(184), glyph(229));

  // Sheet: 16 x 16 cells of 10 pixels, drawn with draw_char, scaled by 3.
  solvane_window* sheet = new_window("sheet", 0, 0, 160, 160, 0, root, nullptr, &wm);
  direct_draw_init(sheet, 160, 160, &wm);
  direct_draw_set_current_window(sheet, &wm);
  draw_box(0, 0, 160, 160, 0xFFFFFFFFu, &wm);
  wm.dd_fg = 0xFF000000u;
  for (int c = 0; c < 256; c++)
    draw_char(static_cast<std::uint8_t>(c), (c % 16) * 10 + 1, (c / 16) * 10 + 1, &wm);
  wm.dd_fg = 0xFFFFFFFFu;
  const int scale = 3, side = 160 * scale;
  std::string ppm = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const std::uint32_t p = sheet->fb[(y / scale) * 160 + x / scale];
      ppm += static_cast<char>((p >> 16) & 255);
      ppm += static_cast<char>((p >> 8) & 255);
      ppm += static_cast<char>(p & 255);
    }
  write_file("glyph_sheet.ppm", ppm);
  const std::string png = std::string(SOLVANE_BINARY_DIR) + "/glyph_sheet.png";
  const std::string cmd = "convert glyph_sheet.ppm " + png;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream check(png, std::ios::binary);
  EXPECT_TRUE(check.good());
}

}  // namespace
