// Image font: measuring, widths, drawing against the plain reference, the
// markup effects and the edges of the framebuffer; article texts: loading
// and line breaking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/images/image.h"
#include "app/viewer/font.h"
#include "app/viewer/text.h"
#include "engine/memory.h"
#include "engine/wm/wm.h"
#include "tests/app/viewer/reference.h"
#include "tests/app/viewer/viewer_support.h"

namespace {

const std::uint8_t* bytes(const char* s) {
  return reinterpret_cast<const std::uint8_t*>(s);
}
std::int32_t len(const char* s) {
  return static_cast<std::int32_t>(std::strlen(s));
}

TEST(FontMeasure, CellsGiveInkWidthAndStart) {
  struct grid_case {
    std::int32_t w, h;  // picture size
    std::int32_t code;
    std::int32_t ink_from, ink_to;  // cell columns with ink
  };
  // 512 wide: cells of exactly 16; 517 wide: cells start at (k * cw) >> 9.
  for (const grid_case& g : {grid_case{512, 160, 'A', 3, 9}, grid_case{517, 163, 223, 0, 15},
                             grid_case{517, 163, 31, 5, 5}}) {
    SCOPED_TRACE(g.code);
    font = new_image(g.w, g.h, 1);
    std::fill(font->data, font->data + g.w * g.h, std::uint8_t{0});
    const std::int64_t cw = std::int64_t{g.w} * 512 / 32;
    const std::int64_t ch = std::int64_t{g.h} * 512 / 8;
    const auto x0 = static_cast<std::int32_t>(((g.code % 32) * cw) >> 9);
    const auto y0 = static_cast<std::int32_t>(((g.code / 32) * ch) >> 9);
    // Faint pixels (5 and less) are no ink; the ink sits on a middle row.
    font->data[y0 * g.w + x0] = 5;
    for (std::int32_t c = g.ink_from; c <= g.ink_to; c++) font->data[(y0 + 4) * g.w + x0 + c] = 6;
    ASSERT_EQ(measure_font(32, 8), 1);
    EXPECT_EQ(csize[g.code], g.ink_to - g.ink_from + 1);
    EXPECT_EQ(cptr[g.code], y0 * g.w + x0 + g.ink_from);
    EXPECT_EQ(charx, static_cast<std::int32_t>(cw >> 9));
    EXPECT_EQ(chary, static_cast<std::int32_t>(ch >> 9));
    EXPECT_EQ(csize[g.code + 1], 0) << "a cell without ink takes no room";
    clear_image(font);
    font = nullptr;
  }
}

TEST(FontMeasure, MissingOrUselessPictures) {
  EXPECT_EQ(load_font("data/font_288.jpg", 32, 8), 0);
  EXPECT_EQ(font, nullptr);
  EXPECT_NE(read_file("log.txt").find("data/font_288.jpg"), std::string::npos);

  // Pictures smaller than the grid give cells of no pixels: no font. What
  // was measured is cleared, so nothing takes room or is drawn.
  setup_screen(64, 48);
  for (const auto& size : {std::pair{20, 8}, std::pair{64, 7}, std::pair{1, 1}}) {
    SCOPED_TRACE(size.first);
    font = new_image(size.first, size.second, 1);
    std::fill(font->data, font->data + size.first * size.second, std::uint8_t{255});
    csize[std::uint8_t{'H'}] = 9;
    EXPECT_EQ(measure_font(32, 8), 0);
    EXPECT_EQ(charx, 0);
    EXPECT_EQ(chary, 0);
    EXPECT_EQ(std::count(std::begin(csize), std::end(csize), 0), 256);
    fill_framebuffer(3);
    const auto before = framebuffer_copy();
    EXPECT_EQ(screen_draw_string(0, 0, bytes("Hello \xc0\xe1"), 0, 8, &test_wm), 0);
    EXPECT_EQ(framebuffer_copy(), before);
    clear_image(font);
    font = nullptr;
  }
  // Loaded from a file, such a picture is refused like an undecodable one.
  ASSERT_TRUE(write_jpeg("data/tiny.jpg", 1, 1, {255}, true));
  EXPECT_EQ(load_font("data/tiny.jpg", 32, 8), 0);
  EXPECT_EQ(font, nullptr);
  EXPECT_NE(read_file("log.txt").find("load_font(): cannot use the font picture data/tiny.jpg"),
            std::string::npos);
}

TEST(FontWidth, WidthRule) {
  install_test_font(16, 20);
  EXPECT_EQ(get_string_size(bytes("a b"), 0, 3, nullptr), csize[97] + 2 + 8 + 2 + csize[98] + 2);
  EXPECT_EQ(get_string_size(bytes("#^#^"), 0, 4, nullptr), 0);
  EXPECT_EQ(get_char_size(133), 3 * csize[46] + 4);
  EXPECT_EQ(get_char_size(13), 0);
  EXPECT_EQ(get_char_size(10), 0);
  EXPECT_EQ(get_char_size(200), glyph_width(200));
  // The count stops early at a zero byte and a count of -1 is nothing.
  EXPECT_EQ(get_string_size(bytes("ab\0cd"), 0, 5, nullptr), csize[97] + csize[98] + 4);
  EXPECT_EQ(get_string_size(bytes("ab"), 0, -1, nullptr), 0);
}

// Every markup and glyph kind, drawn by the library and by the reference on
// the same noisy framebuffer, for both scene kinds and three opacities.
TEST(FontDraw, MatchesReference) {
  setup_screen(320, 120);
  install_test_font(12, 22);
  linesize = 100;
  const char* line = "#Ab \x85 \xc0\xdf\xe0\xff ^x.y\x01z";
  for (std::int32_t center : {0, 1}) {
    for (std::int32_t op : {255, 128, 0}) {
      for (std::uint32_t color : {0xFF000000u, 0xFFE6E6E6u}) {
        SCOPED_TRACE(testing::Message() << center << " " << op << " " << color);
        text_center = center;
        text_color = color;
        fill_framebuffer(7);
        test_wm.dd_opacity = op;
        font_bold = 0;
        const std::int32_t got = screen_draw_string(20, 30, bytes(line), 0, len(line), &test_wm);
        const auto mine = framebuffer_copy();
        fill_framebuffer(7);
        font_bold = 0;
        const std::int32_t want =
            ref_screen_draw_string(20, 30, bytes(line), 0, len(line), &test_wm);
        EXPECT_EQ(got, want);
        const auto want_fb = framebuffer_copy();
        for (std::size_t i = 0; i < mine.size(); i++)
          if (mine[i] != want_fb[i]) {
            ADD_FAILURE() << "first difference at " << i % 320 << "," << i / 320 << ": " << std::hex
                          << mine[i] << " " << want_fb[i];
            break;
          }
      }
    }
  }
}

TEST(FontDraw, MarkupEffects) {
  setup_screen(100, 60);
  install_test_font(12, 22);
  text_center = 0;
  text_color = 0xFF000000u;
  for (const auto& [op, weight] : {std::pair{255, 100}, std::pair{128, 50}}) {
    std::fill(test_wm.dd_pixels, test_wm.dd_pixels + 6000, 0xFF204060u);
    test_wm.dd_opacity = op;
    linesize = 30;
    EXPECT_EQ(screen_draw_char(10, 10, '#', &test_wm), 0);
    EXPECT_EQ(font_bold, 1);
    EXPECT_EQ(test_wm.dd_pixels[13 * 100 + 20], mix_color(0xFF204060u, 0x00FFFFFFu, weight));
    EXPECT_EQ(test_wm.dd_pixels[10 * 100 + 20], 0xFF204060u) << "row y is outside the box";
    EXPECT_EQ(test_wm.dd_pixels[15 * 100 + 10 + 30 - 7],
              mix_color(mix_color(0xFF204060u, 0x00FFFFFFu, weight), 0, op));
  }
  // The dotted rule: every second pixel from x while the offset is below linesize.
  std::fill(test_wm.dd_pixels, test_wm.dd_pixels + 6000, 0u);
  linesize = 5;
  EXPECT_EQ(screen_draw_char(10, 0, '^', &test_wm), 0);
  for (std::int32_t i = 0; i < 7; i++)
    EXPECT_EQ(test_wm.dd_pixels[11 * 100 + 10 + i], i % 2 == 0 && i < 5 ? RULE_COLOR : 0u) << i;
  // Bold: one more column of ink, the same advance.
  for (std::int32_t bold : {0, 1}) {
    std::fill(test_wm.dd_pixels, test_wm.dd_pixels + 6000, 0u);
    font_bold = bold;
    test_wm.dd_opacity = 255;
    text_color = 0xFFFFFFFFu;
    EXPECT_EQ(screen_draw_char(5, 5, 'B', &test_wm), glyph_width('B'));
    std::int32_t right = -1;
    for (std::int32_t i = 0; i < 6000; i++)
      if (test_wm.dd_pixels[i]) right = std::max(right, i % 100);
    EXPECT_EQ(right, 5 + glyph_width('B') - 1 + bold);
  }
}

// Glyphs, boxes, bands and rules at and beyond the edges never write outside
// the framebuffer, nor wrap into the next row.
TEST(FontDraw, StaysInsideTheFramebuffer) {
  setup_screen(40, 30);
  install_test_font(12, 22);
  std::vector<std::uint32_t> guarded(40 * 30 + 2000, 0xDEADBEEFu);
  std::uint32_t* const fb = guarded.data() + 1000;
  test_wm.dd_pixels = fb;
  const std::string wide(60, 'W');
  struct draw_case {
    std::int32_t x, y, center;
    std::string text;
  };
  const draw_case cases[] = {
      {38, 0, 0, "#WWW"}, {-50, 4, 0, "#" + wide}, {-7, 25, 0, "^Wa"},
      {30, 20, 1, "#W^"}, {-300, 2, 1, wide},      {35, -5, 0, "\x85#W"},
  };
  for (const draw_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::fill(fb, fb + 1200, 0u);
    text_center = c.center;
    linesize = 435;
    font_bold = 0;
    test_wm.dd_opacity = 255;
    text_color = 0xFF000000u;
    screen_draw_string(c.x, c.y, bytes(c.text.c_str()), 0, static_cast<std::int32_t>(c.text.size()),
                       &test_wm);
    EXPECT_EQ(std::count(guarded.begin(), guarded.begin() + 1000, 0xDEADBEEFu), 1000);
    EXPECT_EQ(std::count(guarded.begin() + 2200, guarded.end(), 0xDEADBEEFu), 1000);
  }
  // A glyph at the right edge leaves the left column of the next rows alone.
  std::fill(fb, fb + 1200, 0u);
  text_center = 0;
  font_bold = 1;
  text_color = 0xFFFFFFFFu;
  screen_draw_char(38, 0, 'W', &test_wm);
  for (std::int32_t r = 0; r < 30; r++) EXPECT_EQ(fb[r * 40], 0u) << r;
  EXPECT_NE(fb[5 * 40 + 39], 0u);
}

TEST(FontDraw, GrayscaleImages) {
  install_test_font(12, 22);
  image* img = new_image(30, 30, 1);
  std::fill(img->data, img->data + 900, std::uint8_t{0});
  // Spaces advance by charx / 2 + gap, control codes by the gap.
  EXPECT_EQ(grayscale_img_draw_string(0, 0, bytes("a \x01#"), 0, 4, img, nullptr),
            csize[97] + 2 + 6 + 2 + 2 + csize[35] + 2);
  // The picture's shading is copied unchanged; a glyph past the edge is cut.
  EXPECT_EQ(img->data[2 * 30 + 1], font->data[cptr[97] + 2 * font->xsize]);
  EXPECT_EQ(grayscale_img_draw_char(28, 25, 'W', img, nullptr), csize[std::uint8_t{'W'}]);
  clear_image(img);
}

// ---------------------------------------------------------------- texts

// Known widths without a picture: space 4, a 5, b 6, c 7, d 3 (+ gap 2).
void simple_widths() {
  charx = 8;
  for (std::int32_t c = 0; c < 256; c++)
    csize[c] = static_cast<std::int8_t>(glyph_width(static_cast<std::uint8_t>(c)));
}

std::vector<std::string> broken(const std::string& text, std::int32_t width) {
  std::vector<std::uint8_t> buf(text.begin(), text.end());
  buf.push_back(0);
  prepare_text(buf.data(), width, nullptr);
  std::vector<std::string> out;
  for (std::int32_t k = 0; k < lines; k++)
    out.push_back(line_size[k] < 0 ? "<-1>" : text.substr(line_ptr[k], line_size[k]));
  return out;
}

TEST(TextBreak, Cases) {
  simple_widths();
  const std::int32_t ab = 5 + 2 + 6 + 2;
  const std::int32_t title = get_string_size(bytes("Title"), 0, 5, nullptr);
  struct break_case {
    std::string text;
    std::int32_t width;
    std::vector<std::string> want;
  };
  const break_case cases[] = {
      {"", 100, {""}},
      {"ab cd", ab, {"ab", "cd"}},
      {"A\r\n\r\nB", 100, {"A", "", "B"}},
      {"ab\r\n", 100, {"ab", ""}},
      {"a\nb\nc", 100, {"a\nb\nc"}},  // a lone LF never breaks
      {"ab\nab\nab", ab, {"ab", "ab", "ab"}},
      {"#Title\r\nbody", title, {"#Title", "body"}},
      {"ab  cd", 20, {"ab", " cd"}},  // the second space starts the next line
      {"ab \r\ncd", ab, {"ab", "<-1>", "cd"}},
      {"abcdabcd", ab, {"ab", "cd", "ab", "cd"}},  // a word wider than the column is cut
      {"abc", 3, {"a", "b", "c"}},                 // even a single letter that does not fit
      {"ab cd", -5, {"a", "b", "c", "d"}},
  };
  for (const break_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(broken(c.text, c.width), c.want);
    EXPECT_EQ(line_ptr[0], 0);
    EXPECT_EQ(linesize, c.width);
  }
}

TEST(TextBreak, StopsAtTheTableCapacity) {
  simple_widths();
  const std::vector<std::string> got = broken(std::string(40000, 'a'), 1);
  EXPECT_EQ(lines, TEXT_MAX_LINES);
  EXPECT_EQ(got.back(), "a");
  EXPECT_EQ(line_ptr[TEXT_MAX_LINES - 1], TEXT_MAX_LINES - 1);
  // The log says so once, however often such a text is laid out; a text
  // that fits says nothing.
  const std::string said =
      "prepare_text(): more than 32000 lines, the rest of the text is left out";
  auto times_said = [&] {
    const std::string log = read_file("log.txt");
    std::size_t n = 0;
    for (std::size_t p = log.find(said); p != std::string::npos; p = log.find(said, p + 1)) n++;
    return n;
  };
  EXPECT_EQ(times_said(), 1u);
  broken(std::string(40000, 'a'), 1);
  EXPECT_EQ(times_said(), 1u);
  reset_text_reports();
  broken(std::string(TEXT_MAX_LINES, 'a'), 1);
  EXPECT_EQ(lines, TEXT_MAX_LINES);
  EXPECT_EQ(times_said(), 1u) << "exactly as many lines as the tables hold are no cut";
}

TEST(TextLoad, BufferAndFiles) {
  ASSERT_NE(create_text_buffer(), nullptr);
  EXPECT_EQ(temp_text[0], 0) << "the buffer starts as an empty text";
  EXPECT_EQ(mem_get_size(temp_text), 64000u);
  EXPECT_STREQ(mem_get_name(temp_text), "temp text");
  write_file("data/00.txt", "one\r\ntwo");
  EXPECT_EQ(load_text("data/00.txt"), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(temp_text), "one\r\ntwo");
  EXPECT_EQ(load_text("data/missing.txt"), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(temp_text), "one\r\ntwo") << "the previous text stays";
  write_file("data/01.txt", std::string(70000, 'x'));
  EXPECT_EQ(load_text("data/01.txt"), 1);
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(temp_text)), 63999u);
  delete_text_buffer();
  EXPECT_EQ(temp_text, nullptr);
  EXPECT_EQ(load_text("data/00.txt"), 0);
  prepare_text(nullptr, 100, nullptr);
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(line_size[0], 0);
}

}  // namespace
