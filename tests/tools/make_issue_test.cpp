// make_issue: the code page conversion, the font grid as the viewer
// measures it, the pictures as our loaders decode them, the modules as a
// module player reads them, and the checks of damaged issues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <png.h>
#include <turbojpeg.h>

#include "tests/tools/make_issue_support.h"
#include "tools/make_issue/make_issue.h"

#if MAKE_ISSUE_WITH_IMAGES
#include "app/images/image.h"
#include "app/images/j2k.h"
#include "app/images/jpeg.h"
#endif
#if MAKE_ISSUE_WITH_VIEWER
#include "app/viewer/font.h"
#include "app/viewer/scene.h"
#endif
#if MAKE_ISSUE_WITH_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

namespace fs = std::filesystem;
using namespace make_issue;
using namespace make_issue_test;

namespace {

// An absolute path: the font tests that render glyphs need the DejaVu font installed at this
// place.
const char* const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

// ---- code page --------------------------------------------------------

TEST(make_issue_codepage, converts_letters_signs_and_line_ends) {
  // One conversion case: what names it in failure messages, in is UTF-8 and out holds the expected
  // Windows-1251 bytes.
  struct row {
    const char* what;
    std::string in, out;
  };
  // Some literals are split behind a hex escape because the escape takes in each hex digit that
  // follows: "\xa0b" would be read as one escape, while "\xa0" "b" stays two characters. In the
  // last row the first two pairs compose to a single letter each, и with U+0306 giving 0xE9 and Е
  // with U+0308 giving 0xA8.
  const row rows[] = {
      {"ascii", "Hello, world!", "Hello, world!"},
      {"cyrillic", "Привет Ёё Яя", "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8 \xDF\xFF"},
      {"signs", "—…€№«»“”", "\x97\x85\x88\xB9\xAB\xBB\x93\x94"},
      {"lf becomes cr lf", "a\nb\n", "a\r\nb\r\n"},
      {"cr lf stays", "a\r\nb", "a\r\nb"},
      {"lone cr", "a\rb", "a\r\nb"},
      {"empty lines", "a\n\n\nb", "a\r\n\r\n\r\nb"},
      {"byte order mark dropped", "\xEF\xBB\xBFx", "x"},
      {"tab becomes a space", "a\tb", "a b"},
      {"no-break space becomes a space",
       "a\xc2\xa0"
       "b",
       "a b"},
      {"soft hyphen is left out",
       "ab\xc2\xad"
       "cd",
       "abcd"},
      {"markup kept", "#Title\n^", "#Title\r\n^"},
      {"decomposed letters composed",
       "\xD0\xB8\xCC\x86 \xD0\x95\xCC\x88 \xD0\xBA\xCC\x81",  // и+U+0306 Е+U+0308 к+U+0301
       "\xE9 \xA8 \x9D"},
  };
  for (const row& t : rows) {
    report r;
    std::string out;
    // The third argument turns replacing off, so success here means that each character was
    // converted, dropped or turned into a space by rule and none was replaced for want of a code.
    EXPECT_TRUE(utf8_to_cp1251(t.in, "t.txt", false, out, r)) << t.what << "\n" << joined(r);
    EXPECT_EQ(out, t.out) << t.what;
    // Counting warnings as well shows that the silent changes, such as a dropped byte order mark
    // or soft hyphen, are not reported to the editor.
    EXPECT_EQ(r.errors + r.warnings, 0) << t.what;
  }
}

TEST(make_issue_codepage, unmappable_character_names_file_line_and_column) {
  // The snowman follows "ab" on the second line, so its place is 2:3 with lines and columns both
  // counted from 1. The literal is split because the following "c" is a hex digit.
  const std::string in =
      "first line\nab\xE2\x98\x83"
      "c";  // the snowman is not in the code page and has no Latin form
  report r;
  std::string out;
  EXPECT_FALSE(utf8_to_cp1251(in, "p.txt", false, out, r));
  ASSERT_EQ(r.errors, 1);
  EXPECT_TRUE(has_line(r,
                       "error: p.txt:2:3: character \"\xE2\x98\x83\" (U+2603) has no "
                       "Windows-1251 code"))
      << joined(r);

  // A second report keeps the error of the strict run out of the counts below. The string out is
  // reused on purpose or not, but the full comparison holds only if the second call leaves nothing
  // of the first result in it.
  report rr;
  EXPECT_TRUE(utf8_to_cp1251(in, "p.txt", true, out, rr));
  EXPECT_EQ(out, "first line\r\nab?c");
  EXPECT_EQ(rr.errors, 0);
  EXPECT_EQ(rr.warnings, 1);
  EXPECT_TRUE(has_line(rr, "warning: p.txt:2:3: character \"\xE2\x98\x83\" (U+2603)"))
      << joined(rr);
}

TEST(make_issue_codepage, replace_transliterates_what_the_code_page_lacks) {
  struct row {
    std::string in, out;
  };
  // The rows mix characters the code page has with ones it lacks: ± has the code 0xB1 and stays,
  // while ² and ½ are spelled out as "2" and "1/2". In the last row e with U+0301 composes to é
  // and ends as "e", but и with the same mark has no composed form, so the mark goes and the
  // letter stays 0xE8.
  const row rows[] = {
      {"café crème brûlée", "cafe creme brulee"},
      {"Straße, œuvre", "Strasse, oeuvre"},
      {"x² ± ½", "x2 \xB1 1/2"},
      {"Привет, café", "\xCF\xF0\xE8\xE2\xE5\xF2, cafe"},  // Cyrillic stays as it is
      {"\xE2\x98\x83!", "?!"},                             // no Latin form at all
      {"cafe\xCC\x81 \xD0\xB8\xCC\x81", "cafe \xE8"},      // accents as marks of their own
  };
  for (const row& t : rows) {
    report r;
    std::string out;
    EXPECT_TRUE(utf8_to_cp1251(t.in, "t.txt", true, out, r)) << t.in << "\n" << joined(r);
    EXPECT_EQ(out, t.out) << t.in;
  }
  // A transliterated character is still reported with its place and with what was written for it;
  // é is the fourth character of the first line, hence 1:4.
  report r;
  std::string out;
  utf8_to_cp1251("café", "t.txt", true, out, r);
  EXPECT_TRUE(has_line(r,
                       "t.txt:1:4: character \"é\" (U+00E9) has no Windows-1251 code; "
                       "written as \"e\""))
      << joined(r);
}

TEST(make_issue_codepage, invalid_utf8_is_an_error_with_its_place) {
  // Each case has two good letters before the bad bytes, so the place is 1:3 in all four. 0xFF
  // occurs nowhere in UTF-8, 0xD0 wants a second byte, C0 80 is a two-byte form of U+0000, and ED
  // A0 80 would be U+D800.
  const std::string cases[] = {"ab\xFF", "ab\xD0", "ab\xC0\x80",
                               "ab\xED\xA0\x80"};  // stray, cut, overlong, surrogate
  for (const std::string& in : cases) {
    report r;
    std::string out;
    // Replacing is on here, and the call must fail all the same: the option covers characters
    // without a code, not bytes that form no character.
    EXPECT_FALSE(utf8_to_cp1251(in, "u.txt", true, out, r));
    EXPECT_TRUE(has_line(r, "u.txt:1:3: not valid UTF-8")) << joined(r);
  }
  // A Windows-1251 text ("Привет мир") gets a hint to the option that reads it.
  report r;
  std::string out;
  // 0xCF opens a two-byte sequence but 0xF0 cannot continue it, so the very first byte is already
  // the fault and the place is 1:1.
  EXPECT_FALSE(utf8_to_cp1251("\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0", "w.txt", false, out, r));
  EXPECT_TRUE(has_line(r,
                       "w.txt:1:1: not valid UTF-8 (the file reads as Windows-1251: give "
                       "--input-encoding cp1251"))
      << joined(r);
}

// ---- font grid ----------------------------------------------------------

TEST(make_issue_font, grid_layout_and_widths_follow_freetype) {
  report r;
  font_grid g;
  // Default options are used, so the sizes checked below pin the defaults as well. The grid has 32
  // columns and 8 rows for the 256 codes, which makes a cell 288 / 8 = 36 pixels high.
  ASSERT_TRUE(render_font_grid(dejavu, font_grid_options{}, g, r)) << joined(r);
  EXPECT_EQ(g.image.height, 288);
  EXPECT_EQ(g.cell_height, 36);
  EXPECT_EQ(g.image.width, 32 * g.cell_width);
  // Only black and white, so the viewer's two thresholds see the same ink.
  EXPECT_TRUE(std::all_of(g.image.pixels.begin(), g.image.pixels.end(),
                          [](std::uint8_t v) { return v == 0 || v == 255; }));
  // Controls and spaces stay empty; every letter of both alphabets has ink.
  for (int c : {0, 10, 13, 31, 32, 160}) EXPECT_EQ(g.widths[static_cast<std::size_t>(c)], 0) << c;
  // Codes 192 to 255 are the letters А to я in Windows-1251.
  for (int c = 192; c < 256; c++) EXPECT_GT(g.widths[static_cast<std::size_t>(c)], 0) << c;
  for (int c = 'a'; c <= 'z'; c++) EXPECT_GT(g.widths[static_cast<std::size_t>(c)], 0) << c;
  // The widths are measured for each glyph and not taken from the cell, so a narrow letter has to
  // come out smaller than a wide one.
  EXPECT_LT(g.widths['i'], g.widths['m']);
  // No glyph is wider than its cell: wide signs are drawn smaller.
  for (int w : g.widths) EXPECT_LE(w, g.cell_width);
  EXPECT_GT(g.widths[137], 0);  // per mille sign
}

#if MAKE_ISSUE_WITH_VIEWER
// Takes the grid through the path it has in use: render, write as JPEG, load with the viewer's own
// font loader. The viewer measures the glyphs from the decoded picture, and its widths must equal
// the ones computed at rendering.
TEST(make_issue_font, viewer_measures_the_widths_freetype_gives) {
  for (int size : {14, 20, 28}) {
    report r;
    font_grid g;
    font_grid_options o;
    o.pixel_size = size;
    ASSERT_TRUE(render_font_grid(dejavu, o, g, r)) << joined(r);
    ASSERT_TRUE(write_jpeg("font_288.jpg", g.image, 100, r)) << joined(r);
    // The loader gets the columns and rows of the grid and leaves its results in the viewer's
    // globals charx, chary, csize and font, which the checks below read until close_font is
    // called.
    ASSERT_EQ(load_font("font_288.jpg", 32, 8), 1);
    EXPECT_EQ(charx, g.cell_width) << size;
    EXPECT_EQ(chary, 36) << size;
    int wrong = 0;
    // The loop begins behind the space, at the first code that is expected to have a visible
    // glyph.
    for (int c = 33; c < 256; c++) {
      if (csize[c] != g.widths[static_cast<std::size_t>(c)]) {
        wrong++;
        ADD_FAILURE() << "size " << size << " code " << c << ": viewer " << int{csize[c]}
                      << ", FreeType " << g.widths[static_cast<std::size_t>(c)];
      }
    }
    EXPECT_EQ(wrong, 0);
    // What the viewer draws (values above 250) is exactly the glyphs' ink.
    const image* f = font;
    // The sizes are asserted first because the loop below indexes the viewer's data by the pixel
    // count of the rendered grid.
    ASSERT_EQ(f->xsize, g.image.width);
    ASSERT_EQ(f->ysize, g.image.height);
    int drawn_wrong = 0;
    for (std::size_t i = 0; i < g.image.pixels.size(); i++) {
      // JPEG may shift a value slightly, so equality would be too strict on the decoded side. Ink
      // of 255 may fall to 251 and still be drawn, and an empty pixel may rise to 250 and still be
      // left out.
      if ((f->data[i] > 250) != (g.image.pixels[i] == 255)) drawn_wrong++;
    }
    EXPECT_EQ(drawn_wrong, 0) << size;
    // The font is closed before the next size is loaded into the same globals.
    close_font();
  }
}
#endif

TEST(make_issue_font, bad_fonts_and_sizes_have_clear_messages) {
  write_text("not_a_font.ttf", "this is text, not a font\n");
  // One refused request: message must appear in the report and absent must not.
  struct row {
    std::string path;
    // The values are given in the order pixel size, grid height, cell width, as the messages of
    // the rows with a bad value show.
    font_grid_options o;
    const char* message;
    // The default is a phrase that stands for no real advice, so rows that give no fourth value
    // pass the negative check without further thought.
    const char* absent = "advice past a limit";
  };
  // The heights follow from the eight rows of the grid: 288 gives cells of 36, the advised 384
  // gives 48, and the limit of 1016 gives 127. A height of 100 is refused because 100 / 8 is not
  // whole. With size 120 in a grid of 1000 the advice must not send the user to a greater height.
  const row rows[] = {
      {"missing.ttf", {}, "missing.ttf: font file not found"},
      {"not_a_font.ttf", {}, "not_a_font.ttf: not a font FreeType can read"},
      {dejavu, {40, 288, 0}, "rows, but the cells are 36 rows high"},
      // Advice names a height that holds the glyphs, and none past 1016.
      {dejavu, {40, 288, 0}, "use a smaller --font-size or --font-height 384"},
      {dejavu,
       {120, 1000, 0},
       "use a smaller --font-size (--font-height stops at 1016",
       "or --font-height"},
      {dejavu, {20, 100, 0}, "must be a multiple of 8"},
      {dejavu, {0, 288, 0}, "pixel size 0 must be between"},
      {dejavu, {20, 288, 200}, "cell width 200 must be between"},
  };
  for (const row& t : rows) {
    report r;
    font_grid g;
    EXPECT_FALSE(render_font_grid(t.path, t.o, g, r)) << t.message;
    EXPECT_TRUE(has_line(r, t.message)) << joined(r);
    EXPECT_FALSE(has_line(r, t.absent)) << joined(r);
  }
}

// ---- pictures -------------------------------------------------------------

namespace {

// Mean absolute difference of two sample arrays: {10, 20} against {13, 19} gives (3 + 1) / 2 =
// 2.0. Here n counts samples, not pixels, and must not be 0, since the result would be 0 / 0.
double mean_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; i++) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(n);
}

}  // namespace

#if MAKE_ISSUE_WITH_IMAGES
TEST(make_issue_pictures, backgrounds_decode_with_our_loaders) {
  report r;
  const picture page3 = demo_background(3);
  // The picture is made in memory and kept, so that the decoded file can be measured against the
  // exact samples that went into the encoder.
  ASSERT_TRUE(write_j2k("back03.j2k", page3, 12.0f, r)) << joined(r);
  std::string bytes;
  ASSERT_TRUE(read_file("back03.j2k", bytes));
  EXPECT_EQ(bytes.compare(0, 4, "\xFF\x4F\xFF\x51"), 0)
      << "a raw codestream starts with SOC and SIZ";
  image* j = load_j2k("back03.j2k", 0);
  ASSERT_NE(j, nullptr);
  // The loader's size is asserted before the comparison, which reads as many samples from the
  // decoded image as the source picture has.
  ASSERT_EQ(j->xsize, 640);
  ASSERT_EQ(j->ysize, 480);
  // Samples are compared one to one, so the loader has to deliver the same channel order as the
  // picture and rows without padding; a swap of red and blue in a coloured page would raise the
  // mean.
  EXPECT_LT(mean_difference(j->data, page3.pixels.data(), page3.pixels.size()), 2.0);
  // The loaders hand over an image that the test releases itself once it is done with it.
  clear_image(j);

  const picture page17 = demo_background(17);
  ASSERT_TRUE(write_jpeg("back17.jpg", page17, 92, r)) << joined(r);
  ASSERT_TRUE(read_file("back17.jpg", bytes));
  // The marker bytes can be searched in the whole file because an encoder puts 0x00 behind a 0xFF
  // in the coded picture data, so that data cannot imitate one of these markers.
  EXPECT_NE(bytes.find("\xFF\xC0"), bytes.npos) << "baseline frame header";
  EXPECT_EQ(bytes.find("\xFF\xC2"), bytes.npos) << "no progressive frame";
  EXPECT_EQ(bytes.find("\xFF\xDD"), bytes.npos) << "no restart interval";
  image* p = load_jpeg("back17.jpg", 0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->xsize, 640);
  ASSERT_EQ(p->ysize, 480);
  EXPECT_LT(mean_difference(p->data, page17.pixels.data(), page17.pixels.size()), 2.0);
  clear_image(p);
}

TEST(make_issue_pictures, overlay_mask_stays_transparent_where_it_is_zero) {
  // The viewer leaves a pixel alone only where the mask decodes to exactly 0.
  report r;
  const picture overlay = demo_overlay();
  // The fourth channel of the overlay becomes a grey JPEG of its own, since JPEG carries no
  // transparency. It is written at quality 100, the colour part at 95, because a zero in the mask
  // has to survive exactly.
  ASSERT_TRUE(write_jpeg("fg_alpha.jpg", channel_of(overlay, 3), 100, r));
  ASSERT_TRUE(write_jpeg("fg_color.jpg", grey_of(overlay), 95, r));
  image* a = load_jpeg("fg_alpha.jpg", 1);
  image* c = load_jpeg("fg_color.jpg", 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(a->xsize, 640);
  ASSERT_EQ(a->ysize, 480);
  EXPECT_EQ(c->xsize, 640);
  EXPECT_EQ(c->ysize, 480);
  int leaks = 0, frame = 0;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) {
      // One index serves both sides: the loaded mask has one byte per pixel, the overlay four,
      // with its alpha at i * 4 + 3.
      const std::size_t i = static_cast<std::size_t>(y) * 640 + x;
      const std::uint8_t want = overlay.pixels[i * 4 + 3];
      // A single leaked value would tint a pixel that should show the background, so zero allows
      // no tolerance, while visible mask pixels may be off by 3.
      if (want == 0 && a->data[i] != 0) leaks++;
      if (want > 0 && std::abs(a->data[i] - want) <= 3) frame++;
    }
  EXPECT_EQ(leaks, 0);
  // A one-pixel outline of the screen has 2 * (640 + 480) - 4 = 2236 pixels. Requiring more than
  // 2240 keeps an empty mask, which has no leaks either, from passing.
  EXPECT_GT(frame, 2 * (640 + 480));  // the frame itself is there
  clear_image(a);
  clear_image(c);
}
#endif

TEST(make_issue_pictures, scaling_keeps_shapes_and_flat_colours) {
  // Twice the screen size in both directions, with the edge at column 640.
  picture halves;  // left half black, right half white
  halves.width = 1280;
  halves.height = 960;
  halves.channels = 3;
  halves.pixels.resize(1280 * 960 * 3);
  for (int y = 0; y < 960; y++)
    for (int x = 0; x < 1280; x++)
      for (int k = 0; k < 3; k++)
        halves.pixels[(static_cast<std::size_t>(y) * 1280 + x) * 3 + k] = x < 640 ? 0 : 255;
  // 640 x 480 is an exact halving, while 7 x 5 makes each target column cover 1280 / 7, about
  // 182.9 source columns, so the edges of the sampled areas fall between pixels. The first and
  // last pixels still lie wholly in one half and must stay pure black and pure white.
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{7, 5}}) {
    const picture s = scale_picture(halves, w, h);
    ASSERT_EQ(s.pixels.size(), static_cast<std::size_t>(w) * h * 3);
    EXPECT_EQ(s.pixels[0], 0);
    EXPECT_EQ(s.pixels[s.pixels.size() - 1], 255);
  }
  picture tiny;  // 2 x 1 grey-blue, upscaled: a flat colour stays flat
  tiny.width = 2;
  tiny.height = 1;
  tiny.channels = 3;
  tiny.pixels = {10, 20, 30, 10, 20, 30};
  const picture big = scale_picture(tiny, 640, 480);
  for (std::size_t i = 0; i < big.pixels.size(); i += 3) {
    // Fatal assertions end the loop at the first wrong pixel, where non-fatal ones could print a
    // failure for each of 307200 pixels.
    ASSERT_EQ(big.pixels[i], 10);
    ASSERT_EQ(big.pixels[i + 2], 30);
  }
}

// Builds a CMYK JPEG with libjpeg-turbo, proves that the file really is of the kind in question,
// and only then reads it with read_picture and compares plain RGB values.
TEST(make_issue_pictures, ycck_jpegs_become_rgb) {
  // libjpeg-turbo stores CMYK input as YCCK with Adobe's marker; the samples
  // are inverted ink (255: none), as Adobe's files have them.
  const int w = 32, h = 16;
  std::vector<unsigned char> cmyk(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned char* p = &cmyk[(static_cast<std::size_t>(y) * w + x) * 4];
      const bool red = x < w / 2;  // left: full magenta and yellow; right: half black
      // With 255 meaning no ink, zeros for magenta and yellow give full ink of both, which is red.
      // On the right the three colours have no ink and black is 128, so a grey of about 128 is
      // expected.
      p[0] = 255, p[1] = red ? 0 : 255, p[2] = red ? 0 : 255, p[3] = red ? 255 : 128;
    }
  tjhandle t = tjInitCompress();
  ASSERT_NE(t, nullptr);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // The null buffer with size 0 lets the library allocate the output, which is why it is freed
  // with tjFree. Sampling 4:4:4 keeps the colour at full resolution, so the red half does not
  // bleed over the edge at column 16.
  ASSERT_EQ(tjCompress2(t, cmyk.data(), w, 0, h, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 95, 0), 0);
  tjDestroy(t);
  tjhandle d = tjInitDecompress();
  int jw = 0, jh = 0, sub = 0, space = -1;
  ASSERT_EQ(tjDecompressHeader3(d, jpeg, size, &jw, &jh, &sub, &space), 0);
  tjDestroy(d);
  // Guards the test itself: if the encoder stored another colour space, the checks below could
  // pass without touching the YCCK conversion.
  ASSERT_EQ(space, TJCS_YCCK);
  // The length is passed explicitly because JPEG data holds zero bytes. The string is a copy, so
  // the encoder's buffer can be freed right after it.
  write_text("ycck.jpg", std::string(reinterpret_cast<char*>(jpeg), size));
  tjFree(jpeg);
  const std::string bytes = read_back("ycck.jpg");
  ASSERT_TRUE(
      jpeg_has_adobe_marker(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  report r;
  picture p;
  ASSERT_TRUE(read_picture("ycck.jpg", p, r)) << joined(r);
  ASSERT_EQ(p.width, w);
  // Reads sample k at column x of row 8. The factor 4 is there because read_picture delivers four
  // samples per pixel.
  const auto at = [&](int x, int k) {
    return int{p.pixels[(static_cast<std::size_t>(8) * w + x) * 4 + k]};
  };
  // Columns 4 and 28 lie inside the first and the last 8-pixel block, away from the edge, so
  // compression errors there stay small.
  EXPECT_NEAR(at(4, 0), 255, 6);
  EXPECT_NEAR(at(4, 1), 0, 6);
  EXPECT_NEAR(at(4, 2), 0, 6);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(at(28, k), 128, 6) << k;
}

TEST(make_issue_pictures, unreadable_pictures_have_clear_messages) {
  write_text("text.png", "hello\n");
  // The lengths are spelled out because the literals contain zero bytes, at which a plain C string
  // would end. Here it is the 8-byte PNG signature, 4 bytes of chunk length and "IHDR", 16 in all,
  // with the header's content missing.
  write_text("cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  write_text("cut.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10));
  write_text("anim.gif", "GIF89a....");
  write_text("box.jp2", std::string("\0\0\0\x0CjP  \r\n\x87\n", 12));
  struct row {
    const char* path;
    const char* message;
  };
  // The content decides and not the extension: text.png has no PNG signature and is called no
  // picture at all, whereas cut.png has one and is called an unreadable PNG.
  const row rows[] = {
      {"missing.png", "missing.png: cannot read the file"},
      {"text.png", "text.png: not a picture this tool reads (PNG, JPEG, JPEG 2000 or BMP)"},
      {"anim.gif", "anim.gif: a GIF picture, which this tool does not read"},
      {"box.jp2", "box.jp2: unreadable JPEG 2000"},
      {"cut.png", "cut.png: unreadable PNG"},
      {"cut.jpg", "cut.jpg: unreadable JPEG"},
  };
  for (const row& t : rows) {
    report r;
    picture p;
    EXPECT_FALSE(read_picture(t.path, p, r)) << t.path;
    EXPECT_TRUE(has_line(r, t.message)) << joined(r);
  }
  // A JPEG cut inside its picture data still reads (the rest is grey), and
  // the editor is told.
  picture flat;
  flat.width = 64, flat.height = 64, flat.channels = 3;
  // The samples climb by 7 and wrap at 256, so sample 36 is 252 and sample 37 is 3. That much
  // detail makes the coded data outweigh the headers, and half of the file ends inside it.
  for (int i = 0; i < 64 * 64 * 3; i++) flat.pixels.push_back(static_cast<std::uint8_t>(i * 7));
  report w;
  ASSERT_TRUE(write_jpeg("whole.jpg", flat, 90, w));
  std::string whole;
  ASSERT_TRUE(read_file("whole.jpg", whole));
  write_text("half.jpg", whole.substr(0, whole.size() / 2));
  report r;
  picture p;
  // Damage that still leaves a picture is a warning, so reading succeeds and the error count stays
  // 0.
  EXPECT_TRUE(read_picture("half.jpg", p, r)) << joined(r);
  EXPECT_EQ(r.errors, 0);
  EXPECT_TRUE(has_line(r, "warning: half.jpg: damaged or cut short (")) << joined(r);
}

// Sources far larger than the screen are read scaled down (row by row for
// PNG, by the decoder for JPEG), never refused for their size.
TEST(make_issue_pictures, huge_sources_are_scaled_down_on_reading) {
  struct row {
    const char* path;
    int width, height;
  };
  // The first two sources are extreme in one direction each, so that both the width and the height
  // are tested as the side that sets the scale.
  const row rows[] = {{"wide.png", 65535, 8}, {"tall.png", 8, 65535}, {"big.jpg", 16400, 64}};
  for (const row& t : rows) {
    picture p;
    p.width = t.width, p.height = t.height, p.channels = 3;
    // Starts all black; each pixel then gets a single sample of 255, red at index 0 or blue at
    // index 2.
    p.pixels.assign(static_cast<std::size_t>(t.width) * t.height * 3, 0);
    // Left half red, right half (or lower half) blue.
    for (int y = 0; y < t.height; y++)
      for (int x = 0; x < t.width; x++) {
        // The longer side is split in two, so the boundary runs across the direction that is
        // scaled most.
        const bool second = t.width > t.height ? x >= t.width / 2 : y >= t.height / 2;
        p.pixels[(static_cast<std::size_t>(y) * t.width + x) * 3 + (second ? 2 : 0)] = 255;
      }
    report w;
    if (std::string(t.path).find(".png") != std::string::npos) {
      // libpng's simplified interface needs the structure zeroed and its version set before the
      // call. The row stride 0 stands for packed rows, and success is a result other than 0.
      png_image img{};
      img.version = PNG_IMAGE_VERSION;
      img.width = static_cast<png_uint_32>(t.width);
      img.height = static_cast<png_uint_32>(t.height);
      img.format = PNG_FORMAT_RGB;
      ASSERT_NE(png_image_write_to_file(&img, t.path, 0, p.pixels.data(), 0, nullptr), 0);
    } else {
      ASSERT_TRUE(write_jpeg(t.path, p, 90, w));
    }
    report r;
    picture got;
    ASSERT_TRUE(read_picture(t.path, got, r)) << t.path << "\n" << joined(r);
    EXPECT_EQ(r.errors + r.warnings, 0) << joined(r);
    // The longer side must end between 4096 and 8192. For big.jpg half of 16400 is 8200 and still
    // too large, while a quarter, 4100, would pass; the lower limit catches scaling that throws
    // away far too much.
    EXPECT_LE(std::max(got.width, got.height), 8192) << t.path;
    EXPECT_GE(std::max(got.width, got.height), 4096) << t.path;
    // The first and the last pixel keep their colours.
    const std::size_t last = (static_cast<std::size_t>(got.width) * got.height - 1) * 4;
    // The limits of 200 and 60 leave room for compression and averaging but still tell red from
    // blue.
    EXPECT_GT(got.pixels[0], 200) << t.path;
    EXPECT_LT(got.pixels[2], 60) << t.path;
    EXPECT_LT(got.pixels[last], 60) << t.path;
    EXPECT_GT(got.pixels[last + 2], 200) << t.path;
  }
}

// ---- music ----------------------------------------------------------------

TEST(make_issue_music, demo_tracks_are_protracker_modules) {
  // The modules are kept beyond the loop so that they can be compared with one another at the end.
  std::vector<std::vector<std::uint8_t>> tracks;
  for (int i = 0; i < 6; i++) {
    std::vector<std::uint8_t> m = compose_module(i);
    // The header takes 1084 bytes: a title of 20, 31 sample records of 30, the song length at 950,
    // one more byte, the 128 order entries from 952, and the four-byte tag at 1080. The reads
    // below rely on that much being there.
    ASSERT_GT(m.size(), 1084u);
    EXPECT_EQ(std::memcmp(&m[1080], "M.K.", 4), 0);
    // Header + patterns + the sample lengths the header announces.
    int patterns = 0;
    // The file does not store its number of patterns. It is the highest pattern number in the used
    // part of the order list plus one, so an order of 0, 2, 1 means three patterns.
    for (int k = 0; k < m[950]; k++) patterns = std::max(patterns, m[952 + k] + 1);
    std::size_t samples = 0;
    // A record keeps the sample's length at offset 22 as a big-endian count of two-byte words: the
    // bytes 01 00 mean 256 words and so 512 bytes.
    for (int s = 0; s < 31; s++) samples += 2u * ((m[20 + s * 30 + 22] << 8) | m[20 + s * 30 + 23]);
    // A pattern has 64 rows of 4 channels with 4 bytes each, 1024 in all. Equality means that the
    // file has neither missing sample data nor bytes left over at its end.
    EXPECT_EQ(m.size(), 1084u + 1024u * static_cast<unsigned>(patterns) + samples) << i;
    tracks.push_back(std::move(m));
#if MAKE_ISSUE_WITH_OPENMPT
    // The module was just moved into tracks, so m may no longer be used. The reference is good for
    // this pass only, since the next push_back can move the elements.
    const auto& b = tracks.back();
    openmpt_module* mod = openmpt_module_create_from_memory2(
        b.data(), b.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mod, nullptr) << i;
    const double seconds = openmpt_module_get_duration_seconds(mod);
    EXPECT_GT(seconds, 20.0) << i;
    EXPECT_LT(seconds, 120.0) << i;
    // Ten seconds in is inside each track, as the length was checked to be above 20 seconds. One
    // second of sound is then rendered: 48000 frames at 48000 per second.
    openmpt_module_set_position_seconds(mod, 10.0);
    std::vector<float> left(48000), right(48000);
    const std::size_t n =
        openmpt_module_read_float_stereo(mod, 48000, left.size(), left.data(), right.data());
    EXPECT_EQ(n, left.size());
    float peak = 0;
    // Only the left channel is measured; the absolute value lets negative peaks count too.
    for (float v : left) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f) << "track " << i << " is audible";
    EXPECT_LE(peak, 1.0f) << "track " << i << " does not clip";
    openmpt_module_destroy(mod);
#endif
  }
  // Compares each of the 15 pairs once, so no track can be a copy of another.
  for (int i = 0; i < 6; i++)
    for (int k = i + 1; k < 6; k++)
      EXPECT_NE(tracks[static_cast<std::size_t>(i)], tracks[static_cast<std::size_t>(k)]);
}

// ---- licence notices of dependency prefixes --------------------------------

// A file of a prefix of scripts/build-deps.sh takes the copyright file its
// source package left in the prefix, by the prefix's FILES.txt; a file the
// list does not name, or whose source left none (and no installed package
// of that source and version has one), has no notice.
TEST(make_issue_licences, prefix_files_take_their_sources_copyright) {
  const fs::path prefix = fs::absolute("deps-cache/mingw-0123456789abcdef");
  fs::create_directories(prefix / "lib");
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share/licences");
  // The result of write_file is not checked here; a file that could not be written shows up as a
  // wrong notice in the checks below.
  const auto put = [](const fs::path& p, const std::string& text) {
    write_file(p.string(), text.data(), text.size());
  };
  put(prefix / "RECIPE.txt", "toolchain mingw\n");
  put(prefix / "FILES.txt",
      "openjpeg2 2.5.0-2+deb12u3 lib/libopenjp2.a\n"
      "mpg123 1.31.2-1+deb12u1 bin/libmpg123-0.dll\n"
      "nosuchsource 1.0-1 lib/libnone.a\n");
  put(prefix / "share/licences/openjpeg2.copyright", "openjpeg2 notice\n");
  put(prefix / "share/licences/mpg123.copyright", "mpg123 notice\n");
  // lib/libx.a is the file that exists but that no line of FILES.txt names.
  for (const char* f : {"lib/libopenjp2.a", "bin/libmpg123-0.dll", "lib/libnone.a", "lib/libx.a"})
    put(prefix / f, "!<arch>\n");
  struct row {
    std::string file, package, version, copyright;
  };
  const std::string kept = (prefix / "share/licences").string() + "/";
  // The second row reaches the first library through lib/pkgconfig/.., a folder that is not
  // created here, so the path has to be normalised before it is compared with the list.
  for (const row& c : std::initializer_list<row>{
           {(prefix / "lib/libopenjp2.a").string(), "openjpeg2", "2.5.0-2+deb12u3",
            kept + "openjpeg2.copyright"},
           {(prefix / "lib/pkgconfig/../libopenjp2.a").string(), "openjpeg2", "2.5.0-2+deb12u3",
            kept + "openjpeg2.copyright"},
           {(prefix / "bin/libmpg123-0.dll").string(), "mpg123", "1.31.2-1+deb12u1",
            kept + "mpg123.copyright"},
           {(prefix / "lib/libnone.a").string(), "", "", ""},
           {(prefix / "lib/libx.a").string(), "", "", ""},
       }) {
    notice n;
    // A failed lookup must also leave the other fields empty, which the rows with empty strings
    // check.
    EXPECT_EQ(find_notice(c.file, n), !c.copyright.empty()) << c.file;
    EXPECT_EQ(n.package, c.package) << c.file;
    EXPECT_EQ(n.version, c.version) << c.file;
    EXPECT_EQ(n.copyright, c.copyright) << c.file;
  }
  // Without its list the folder is no prefix.
  fs::remove(prefix / "FILES.txt");
  notice n;
  EXPECT_FALSE(find_notice((prefix / "lib/libopenjp2.a").string(), n));
}

// ---- building and checking issues ----------------------------------------

TEST(make_issue_build, missing_sources_are_named) {
  fs::create_directory("empty");
  report r;
  EXPECT_FALSE(build_issue("empty", "out", build_options{}, r));
  // The list reaches from the first text to the last music track, which shows that the build goes
  // on after a missing source and names them all in one run. For music the name is given as a
  // pattern, m05.*, as several extensions are possible.
  for (const char* m :
       {"empty/00.txt: missing (text of page 0)", "empty/30.txt: missing",
        "empty/txt_.txt: missing (menu text)", "empty/back00.png: missing (background of page 0",
        "empty/font.ttf: missing", "empty/m05.*: missing (music track 5"})
    EXPECT_TRUE(has_line(r, m)) << m << "\n" << joined(r);
  EXPECT_TRUE(has_line(r, "overlay is fully transparent"));

  report r2;
  // Unlike an empty folder, a source folder that does not exist sets refused in the report besides
  // giving an error.
  EXPECT_FALSE(build_issue("no_such_dir", "out2", build_options{}, r2));
  EXPECT_TRUE(has_line(r2, "no_such_dir: no such folder")) << joined(r2);
  EXPECT_TRUE(r2.refused);
}

namespace {

// One small issue, built once, that each check case copies and damages.
class make_issue_check : public testing::Test {
 protected:
  // Builds the issue once for all cases of this fixture, since a build is far more work than the
  // copy each case takes. The result is the folder issue with config.ini at its top and the other
  // files in data, next to the sources in src.
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char templ[] = "/tmp/make-issue-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    base_ = templ;
    const std::string src = base_ + "/src";
    fs::create_directory(src);
    for (int n = 0; n < page_count; n++)
      write_text(src + "/" + two_digits(n) + ".txt",
                 "#Page " + std::to_string(n) + "\nText of the page, Текст.\n");
    write_text(src + "/txt_.txt", menu(page_count));
    write_text(src + "/config.ini", source_config);
    build_options o;
    // Only the texts, the menu and config.ini are written above; the demo option supplies the
    // backgrounds, the font, the overlay and the music that would otherwise be reported as
    // missing.
    o.demo = true;
    report r;
    ASSERT_TRUE(build_issue(src, base_ + "/issue", o, r)) << joined(r);
  }
  static void TearDownTestSuite() { fs::remove_all(base_); }

  // Makes a title, an empty line and one line per entry. The text ends with a line feed, which the
  // checker would count as one more menu entry in a finished issue; the build has to drop it for
  // the issue to come out without findings.
  static std::string menu(int entries) {
    std::string m = "#Contents\n\n";
    for (int n = 0; n < entries; n++) m += "Page " + std::to_string(n) + "\n";
    return m;
  }

  // The file cut to half its size.
  static void cut(const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }
  // Bytes in the middle of the picture data overwritten, the end kept.
  static void scramble(const std::string& path) {
    // The file keeps its size and its end marker, so the checker must find the damage in the
    // picture data and cannot fall back on calling it cut short. The file has to be at least 128
    // bytes long for the 64 bytes to fit behind the middle.
    std::string b;
    ASSERT_TRUE(read_file(path, b));
    for (std::size_t i = b.size() / 2; i < b.size() / 2 + 64; i++) b[i] = static_cast<char>(0xFF);
    write_text(path, b);
  }

  // Shared by all cases and removed after the last one; a case must change only its own copy,
  // never the folders below this path.
  static std::string base_;
  // The line ends are CR LF, and the issue's copy is compared byte for byte, so a change of line
  // ends in copying would show.
  static constexpr const char* source_config = "width 800\r\nheight 600\r\nsound 1\r\n";
};
std::string make_issue_check::base_;

}  // namespace

TEST_F(make_issue_check, a_sound_issue_has_no_findings_but_the_font_summary) {
  report r;
  // Also proves the starting point of the damage cases: they expect exactly one finding, which
  // holds only if the undamaged issue has none.
  EXPECT_TRUE(check_issue(base_ + "/issue", r)) << joined(r);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.warnings, 0) << joined(r);
  // The summary is a line of its own that counts neither as an error nor as a warning.
  EXPECT_TRUE(has_line(r, "font: cells 20x36")) << joined(r);
}

TEST_F(make_issue_check, the_source_config_goes_into_the_issue_as_it_is) {
  std::string config;
  ASSERT_TRUE(read_file(base_ + "/issue/config.ini", config));
  EXPECT_EQ(config, source_config);
}

TEST_F(make_issue_check, each_fault_is_reported) {
  // Has the right number of entries, but the last one ends with CR LF too, which adds an empty
  // line behind it.
  const std::string cr_menu = [] {
    std::string m = "#Contents\r\n";
    for (int n = 0; n < page_count; n++) m += "Page " + std::to_string(n) + "\r\n";
    return m;
  }();
  std::string wide_menu = "#Contents\r\n";
  // Here the last entry has no line end, so that the long title of page 3 is the only fault. It
  // breaks into two lines, and 31 entries become 32 selectable ones.
  for (int n = 0; n < page_count; n++)
    wide_menu += (n == 3 ? "Page three has a title so long that it needs two lines in the menu"
                         : "Page " + std::to_string(n)) +
                 (n + 1 < page_count ? "\r\n" : "");
  // One kind of damage: damage gets the data folder of a fresh copy, message is a part of the
  // expected finding, and error tells an error from a warning.
  struct row {
    const char* what;
    std::function<void(const std::string& data)> damage;
    const char* message;
    bool error;
  };
  // Each row brings in one fault and avoids side effects, because the loop accepts a single
  // finding. The configuration is reached as "/../config.ini", since it lies beside the data
  // folder. The two rows with 50 << 20 enlarge a file to 52428800 bytes, the number their messages
  // quote; the same excess is a warning for a background and an error for music.
  const row rows[] = {
      {"menu too short: the viewer leaves the last pages out",
       [](const std::string& d) { write_text(d + "/txt_.txt", "#Contents\r\nPage 0\r\nPage 1"); },
       "txt_.txt: 2 selectable menu lines (after line breaking at 435 pixels) for 31 pages; "
       "pages 2 to 30 cannot be opened from the menu",
       false},
      {"menu ends with a line end",
       [&](const std::string& d) { write_text(d + "/txt_.txt", cr_menu); },
       "txt_.txt: the text ends with a line end; the empty last line counts as a menu entry", true},
      {"menu line that wraps",
       [&](const std::string& d) { write_text(d + "/txt_.txt", wide_menu); },
       "txt_.txt: 32 selectable menu lines", true},
      {"character without ink",
       [](const std::string& d) {
         // The code 127 stands behind "c" on the second line, hence 2:2; the literal is split
         // because "d" would count as a digit of the escape.
         write_text(d + "/05.txt",
                    "ab\r\nc\x7F"
                    "d");
       },
       "05.txt:2:2: code 127 has no ink in the font", true},
      {"word wider than the column",
       [](const std::string& d) {
         // "Short words, then " has 18 characters, so the long word begins at column 19. Its 40
         // letters leave no place to break the line.
         write_text(d + "/08.txt", "Short words, then " + std::string(40, 'm') + ".");
       },
       "08.txt:1:19: word \"mmmm", false},
      {"lone line feed", [](const std::string& d) { write_text(d + "/09.txt", "one\ntwo"); },
       "09.txt:1: a lone LF does not end a line", false},
      {"missing background", [](const std::string& d) { fs::remove(d + "/back30.j2k"); },
       "back30.j2k: missing (background of page 30)", true},
      {"damaged background",
       [](const std::string& d) { write_text(d + "/back04.j2k", "\xFF\x4F\xFF\x51 broken"); },
       "back04.j2k: cut short (no end-of-image marker) (background of page 4)", true},
      {"background in the wrong format",
       [](const std::string& d) {
         // The copy is a sound JPEG 2000 file, but page 17 is expected as JPEG, so the name and
         // not the content settles which decoder is used. The target exists already, and without
         // the overwrite option the copy would throw.
         fs::copy_file(d + "/back00.j2k", d + "/back17.jpg", fs::copy_options::overwrite_existing);
       },
       "back17.jpg: damaged (Not a JPEG file", true},
      {"missing font", [](const std::string& d) { fs::remove(d + "/font_288.jpg"); },
       "font_288.jpg: missing (font)", true},
      {"missing text", [](const std::string& d) { fs::remove(d + "/12.txt"); },
       "12.txt: missing (page 12 text)", true},
      {"missing mask", [](const std::string& d) { fs::remove(d + "/fg_alpha.jpg"); },
       "fg_alpha.jpg: missing", true},
      {"mask of another size",
       [](const std::string& d) {
         // A valid mask that is fully transparent, so that nothing but its size is out of order.
         report r;
         picture p;
         p.width = 320, p.height = 240, p.channels = 1;
         p.pixels.assign(320 * 240, 0);
         write_jpeg(d + "/fg_alpha.jpg", p, 90, r);
       },
       "fg_alpha.jpg: its size differs from fg_color.jpg", true},
      {"music that is no module",
       [](const std::string& d) { write_text(d + "/m03.mo3", "not music"); },
       "m03.mo3: not a tracker module", true},
      // The viewer skips a missing track.
      {"missing music", [](const std::string& d) { fs::remove(d + "/m05.mo3"); },
       "m05.mo3: missing (music track 5); the viewer skips it", false},
      {"music that is no file",
       [](const std::string& d) {
         // The link needs a free name, so the file goes first. Reading /dev/zero never comes to an
         // end, which means the checker must look at the kind of file before it reads.
         fs::remove(d + "/m02.mo3");
         fs::create_symlink("/dev/zero", d + "/m02.mo3");
       },
       "m02.mo3: not a regular file (music track 2); refused", true},
      {"config.ini that is no file",
       [](const std::string& d) {
         fs::remove(d + "/../config.ini");
         fs::create_symlink("/dev/zero", d + "/../config.ini");
       },
       "config.ini: not a regular file", true},
      {"text that is no file",
       [](const std::string& d) {
         fs::remove(d + "/01.txt");
         fs::create_symlink("/dev/zero", d + "/01.txt");
       },
       "01.txt: not a regular file (page 1 text); refused", true},
      // Damage the viewer's loaders would show rather than refuse.
      {"font cut short", [](const std::string& d) { cut(d + "/font_288.jpg"); },
       "font_288.jpg: cut short (no end-of-image marker) (font)", true},
      {"font with damaged picture data",
       [](const std::string& d) { scramble(d + "/font_288.jpg"); }, "font_288.jpg: damaged (",
       true},
      {"jpeg background cut short", [](const std::string& d) { cut(d + "/back17.jpg"); },
       "back17.jpg: cut short (no end-of-image marker) (background of page 17)", true},
      // The viewer shows these whole.
      {"jpeg background without only its end marker",
       [](const std::string& d) {
         // The last two bytes are the end marker, so all picture data is still there. That is why
         // this is a warning while the half file in the row above is an error.
         fs::resize_file(d + "/back17.jpg", fs::file_size(d + "/back17.jpg") - 2);
       },
       "back17.jpg: no end-of-image marker; the viewer shows it whole (background of page 17)",
       false},
      {"j2k background cut short", [](const std::string& d) { cut(d + "/back09.j2k"); },
       "back09.j2k: cut short (no end-of-image marker) (background of page 9)", true},
      {"overlay cut short", [](const std::string& d) { cut(d + "/fg_color.jpg"); },
       "fg_color.jpg: cut short (no end-of-image marker) (overlay)", true},
      {"mask cut short", [](const std::string& d) { cut(d + "/fg_alpha.jpg"); },
       "fg_alpha.jpg: cut short (no end-of-image marker) (overlay mask)", true},
      {"empty page text", [](const std::string& d) { write_text(d + "/07.txt", ""); },
       "07.txt: empty (page 7 text); the viewer shows nothing", true},
      {"50 MB background",
       [](const std::string& d) { fs::resize_file(d + "/back02.j2k", 50 << 20); },
       "back02.j2k: 52428800 bytes, more than the 16 MiB", false},
      {"50 MB music", [](const std::string& d) { fs::resize_file(d + "/m01.mo3", 50 << 20); },
       "m01.mo3: 52428800 bytes, more than the 16 MiB", true},
      {"config width 0",
       [](const std::string& d) { write_text(d + "/../config.ini", "width 0\r\n"); },
       "config.ini:1: width 0 is outside 1 to 16384; the viewer ignores it", false},
      {"config width 1",
       [](const std::string& d) { write_text(d + "/../config.ini", "/ size\r\nwidth 1\r\n"); },
       "config.ini:2: width 1 is smaller than the 640x480 the pages are laid out for", false},
      {"config height 1",
       [](const std::string& d) { write_text(d + "/../config.ini", "width 640\r\nheight 1\r\n"); },
       "config.ini:2: height 1 is smaller than the 640x480", false},
      {"config width 99999999",
       [](const std::string& d) { write_text(d + "/../config.ini", "width 99999999\r\n"); },
       "config.ini:1: width 99999999 is outside 1 to 16384", false},
      // The viewer keeps 32 bits: these wrap to -1 ("not given") and to 0.
      {"config width 4294967295",
       [](const std::string& d) { write_text(d + "/../config.ini", "width 4294967295\r\n"); },
       "config.ini:1: width 4294967295 is outside 1 to 16384", false},
      {"config height 4294967296",
       [](const std::string& d) { write_text(d + "/../config.ini", "height 4294967296\r\n"); },
       "config.ini:1: height 4294967296 is outside 1 to 16384", false},
      {"config width=800",
       [](const std::string& d) { write_text(d + "/../config.ini", "width=800 height 600\r\n"); },
       "config.ini:1: \"width=800\" is no option name (width, height, flip, buffer, scale, "
       "fullscreen, sound, menu_keys, pace); the viewer skips it; write the value after a space: "
       "\"width 800\"",
       false},
      {"config negative width",
       [](const std::string& d) { write_text(d + "/../config.ini", "width -800\r\n"); },
       "config.ini:1: width -800 is outside 1 to 16384; the viewer ignores it", false},
      {"config 0xFF in a comment, then a bad height",
       [](const std::string& d) { write_text(d + "/../config.ini", "/ \xff\xe8\r\nheight 0\r\n"); },
       "config.ini:2: height 0 is outside 1 to 16384", false},
      {"font too faint for the viewer",
       [](const std::string& d) {
         // The grid at most 202 bright: measured, but never drawn.
         report r;
         picture p;
         ASSERT_TRUE(read_picture(d + "/font_288.jpg", p, r));
         picture g = channel_of(p, 0);
         // The product is formed as int before the division, so it does not overflow: 255 becomes
         // 202 and 128 becomes 101. Even the brightest pixel then stays below the limit of 250.
         for (auto& v : g.pixels) v = static_cast<std::uint8_t>(v * 202 / 255);
         ASSERT_TRUE(write_jpeg(d + "/font_288.jpg", g, 100, r));
       },
       "font_288.jpg: the brightest pixel of \"A\" or \"a\" is not above 250", true},
      {"overlay without transparency",
       [](const std::string& d) {
         // The mask has the same size as the colour picture, which keeps the size check quiet, and
         // 255 everywhere hides the whole background.
         report r;
         picture p;
         p.width = 640, p.height = 480, p.channels = 1;
         p.pixels.assign(640 * 480, 255);
         ASSERT_TRUE(write_jpeg(d + "/fg_alpha.jpg", p, 90, r));
       },
       "fg_alpha.jpg: the overlay is nearly opaque over 100% of the text column", false},
      {"config slash behind a number",
       [](const std::string& d) {
         // The second line is in order, so the number with the slash is the only finding.
         write_text(d + "/../config.ini", "width 800/\r\nheight 600\r\n");
       },
       "config.ini:1: \"/\" right behind a number is read as part of it", false},
  };
  for (const row& t : rows) {
    // The difference of the two addresses is the row's index, which gives each case a folder of
    // its own: issue_0, issue_1 and so on.
    const std::string dir = "issue_" + std::to_string(&t - rows);
    // A fresh copy for each row keeps faults from adding up. This form of fs::copy throws on files
    // that already exist, so the working directory must not hold these folders from an earlier
    // run.
    fs::copy(base_ + "/issue", dir, fs::copy_options::recursive);
    // The structure alone: the manifest would name each damaged file too.
    fs::remove(dir + "/" + manifest_name);
    t.damage(dir + "/data");
    report r;
    const bool ok = check_issue(dir, r);
    EXPECT_EQ(ok, !t.error) << t.what << "\n" << joined(r);
    // Checks the severity and that the path begins with the folder given to check_issue. As only
    // one finding is allowed below, this line and the expected message describe the same fault.
    EXPECT_TRUE(has_line(r, std::string(t.error ? "error: " : "warning: ") + dir + "/")) << t.what;
    EXPECT_TRUE(has_line(r, t.message)) << t.what << "\n" << joined(r);
    // Exactly one finding: a fault must not set off further messages, and the absent manifest must
    // count as neither an error nor a warning.
    EXPECT_EQ(r.errors + r.warnings, 1) << t.what << "\n" << joined(r);
  }
}

// The manifest names a file whose bytes changed, even where the structure
// checks pass (a bit flip in a JPEG 2000 background shows as noise).
TEST_F(make_issue_check, the_manifest_names_a_changed_file) {
  fs::copy(base_ + "/issue", "flipped", fs::copy_options::recursive);
  // The untouched copy is checked first. It lies in another folder than the one built, so the
  // manifest must hold for an issue that has been moved.
  report clean;
  EXPECT_TRUE(check_issue("flipped", clean)) << joined(clean);
  EXPECT_FALSE(has_line(clean, manifest_name)) << joined(clean);
  std::string b = read_back("flipped/data/back09.j2k");
  // The exclusive or flips a single bit and so is sure to change the byte, for example 0x41 to
  // 0x51, while the length of the file stays the same.
  b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x10);
  write_text("flipped/data/back09.j2k", b);
  report r;
  EXPECT_FALSE(check_issue("flipped", r));
  EXPECT_TRUE(has_line(r, "error: flipped/data/back09.j2k: changed since the issue was built"))
      << joined(r);
  // The one error comes from the manifest, which shows that the structure checks let the changed
  // picture pass.
  EXPECT_EQ(r.errors, 1) << joined(r);
  fs::remove("flipped/" + manifest_name);
  // Without a manifest the report says so in a line of its own. The result of the call is left
  // unchecked.
  report none;
  check_issue("flipped", none);
  EXPECT_TRUE(has_line(none, "flipped/manifest.sha256: none")) << joined(none);
}

// Sources the build must refuse or warn about, each named.
TEST_F(make_issue_check, doubtful_sources_are_named) {
  // One source fault: change works on a copy of the source folder, and message is a part of what
  // the build must report.
  struct row {
    const char* what;
    std::function<void(const std::string& src)> change;
    const char* message;
    bool error;
  };
  const row rows[] = {
      {"two backgrounds for one page",
       [](const std::string& src) {
         // The .png holds the bytes of the JPEG, as only the two names for page 9 matter here. The
         // expected message stops before the second name.
         report r;
         write_jpeg(src + "/back09.jpg", demo_background(9), 90, r);
         write_text(src + "/back09.png", read_back(src + "/back09.jpg"));
       },
       "back09.png and ", true},
      {"a page text that is a device",
       [](const std::string& src) { fs::create_symlink("/dev/zero", src + "/01.txt"); },
       "01.txt: not a regular file (a device, pipe or folder); refused", true},
      {"config.ini that is a device",
       [](const std::string& src) {
         fs::remove(src + "/config.ini");
         fs::create_symlink("/dev/zero", src + "/config.ini");
       },
       "config.ini: not a regular file (a device, pipe or folder); refused", true},
      {"a GIF background",
       [](const std::string& src) { write_text(src + "/back03.gif", "GIF89a...."); },
       "back03.gif: a GIF picture, which this tool does not read", true},
  };
  for (const row& t : rows) {
    const std::string dir = "src_" + std::to_string(&t - rows);
    fs::copy(base_ + "/src", dir, fs::copy_options::recursive);
    // The row with the page text creates a link named 01.txt, so the copied file must go first.
    // The row is picked by the words "device" and "text" in its description; the configuration row
    // lacks "text" and removes its own file. Rewording a description can therefore change what is
    // removed.
    if (fs::exists(dir + "/01.txt") && std::string(t.what).find("device") != std::string::npos &&
        std::string(t.what).find("text") != std::string::npos)
      fs::remove(dir + "/01.txt");
    t.change(dir);
    build_options o;
    o.demo = true;
    report r;
    // The result is written beside the source copy, so that no row builds into the folder of
    // another.
    EXPECT_EQ(build_issue(dir, dir + "_out", o, r), !t.error) << t.what << "\n" << joined(r);
    EXPECT_TRUE(has_line(r, t.message)) << t.what << "\n" << joined(r);
  }
}

// JPEG 2000 codestreams and BMP pictures serve as backgrounds; a UTF-8 text
// read as Windows-1251 is warned about.
TEST_F(make_issue_check, j2k_and_bmp_sources_and_a_wrong_encoding) {
  fs::copy(base_ + "/src", "formats", fs::copy_options::recursive);
  // A background from the finished issue is used as a source again, which gives a raw codestream
  // without an encoder call here.
  fs::copy_file(base_ + "/issue/data/back01.j2k", "formats/back01.j2k");
  // A 2 x 2 BMP, 24 bits, bottom-up.
  std::string bmp = "BM";
  // Appends a value as four bytes, lowest first, as the BMP headers need it: 70 becomes 46 00 00
  // 00.
  const auto le32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; k++) bmp += static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  // File size, reserved field, offset of the pixels, size of the second header, width and height.
  // The file header has 14 bytes and the second one 40, so the pixels begin at 54, and with 16
  // bytes of pixels the file has 70.
  le32(70), le32(0), le32(54), le32(40), le32(2), le32(2);
  bmp += std::string("\x01\x00\x18\x00", 4);
  le32(0), le32(16), le32(2835), le32(2835), le32(0), le32(0);
  // A row holds two pixels of three bytes in the order blue, green, red, both red here, and two
  // zero bytes that fill its 6 bytes up to a multiple of 4. The length is given because of the
  // zeros.
  bmp += std::string("\x00\x00\xff\x00\x00\xff\x00\x00", 8);
  bmp += std::string("\x00\x00\xff\x00\x00\xff\x00\x00", 8);
  write_text("formats/back02.bmp", bmp);
  // A JP2 file (JPEG 2000 in its box format), made by OpenJPEG's own tool.
  {
    std::string ppm = "P6\n64 48\n255\n";
    for (int i = 0; i < 64 * 48; i++) ppm += std::string("\x20\x80\xE0", 3);
    write_text("formats/back03.ppm", ppm);
    // Runs through the shell and needs opj_compress on the search path; the test stops here if the
    // tool is absent or fails.
    ASSERT_EQ(std::system("opj_compress -i formats/back03.ppm -o formats/back03.jp2 >/dev/null"), 0)
        << "opj_compress (OpenJPEG's tools) is needed for this test";
    // Leaves back03.jp2 as the only source for page 3.
    fs::remove("formats/back03.ppm");
    report r;
    picture p;
    ASSERT_TRUE(read_picture("formats/back03.jp2", p, r)) << joined(r);
    ASSERT_EQ(p.width, 64);
    // The three samples of the flat colour differ widely, 32, 128 and 224, so a mixed-up channel
    // order could not stay within the tolerance of 3.
    EXPECT_NEAR(p.pixels[0], 0x20, 3);
    EXPECT_NEAR(p.pixels[2], 0xE0, 3);
  }
  build_options o;
  o.demo = true;
  // The option applies to all texts of the build. A UTF-8 text still converts under it, since its
  // bytes are taken as Windows-1251 characters, so the mistake is a warning and the build
  // succeeds.
  o.input_cp1251 = true;
  write_text("formats/04.txt", "Текст страницы\n");  // UTF-8
  report r;
  EXPECT_TRUE(build_issue("formats", "formats_out", o, r)) << joined(r);
  EXPECT_TRUE(has_line(r, "warning: formats/04.txt: reads as UTF-8 with letters beyond ASCII"))
      << joined(r);
  // No line may mention the three pictures, which rules out warnings about them as well as errors.
  EXPECT_FALSE(has_line(r, "back01.j2k")) << joined(r);
  EXPECT_FALSE(has_line(r, "back02.bmp")) << joined(r);
  EXPECT_FALSE(has_line(r, "back03.jp2")) << joined(r);
}

#if MAKE_ISSUE_WITH_VIEWER
TEST(make_issue_build, page_table_matches_the_viewer) {
  // Must be fatal: the loop uses page_count to index the viewer's scene_table and would run past
  // its end if the viewer had fewer pages.
  ASSERT_EQ(page_count, SCENE_PAGES);
  for (int n = 0; n < page_count; n++) {
    // The builder keeps its own table of column widths and background names, and this comparison
    // ties it to the viewer's. The viewer's names include the data folder, the builder's do not,
    // hence the prefix in the next check.
    EXPECT_EQ(page_column_width(n), scene_table[n].width) << n;
    EXPECT_EQ("data/" + page_background_name(n), scene_table[n].background) << n;
  }
  EXPECT_EQ(menu_column_width, MENU_COLUMN_WIDTH);
}
#endif
