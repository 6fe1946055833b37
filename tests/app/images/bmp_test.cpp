// load_bmp on files written by the test: layouts, padding, damaged headers.
#include <gtest/gtest.h>

#include "app/images/bmp.h"
#include "engine/memory.h"
#include "tests/app/images/image_test_util.h"

using namespace imgtest;

namespace {

// Stores the lowest byte first, as BMP headers need: 54 becomes 36 00 00 00 in hex.
void put32(bytes* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; i++)
    (*b)[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A 24-bit bottom-up file; rows given top to bottom as R, G, B triples.
bytes make_bmp(int w, int h, const bytes& rgb_top_down) {
  // Rows are padded to a multiple of 4 bytes: width 3 needs 9 bytes and takes 12, width 4 needs 12
  // and takes 12.
  const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
  // The pixels follow 14 bytes of file header and 40 of info header. Header fields not set below
  // stay 0, which includes "no compression".
  bytes f(54 + stride * static_cast<std::size_t>(h), 0);
  f[0] = 'B', f[1] = 'M';
  put32(&f, 2, static_cast<std::uint32_t>(f.size()));
  put32(&f, 10, 54);
  put32(&f, 14, 40);
  put32(&f, 18, static_cast<std::uint32_t>(w));
  put32(&f, 22, static_cast<std::uint32_t>(h));
  f[26] = 1, f[28] = 24;
  for (int y = 0; y < h; y++) {
    // The bottom row comes first in the file, so row y is written at place h - 1 - y.
    std::uint8_t* row = &f[54 + stride * static_cast<std::size_t>(h - 1 - y)];
    for (int x = 0; x < w; x++) {
      const std::uint8_t* p = &rgb_top_down[3 * static_cast<std::size_t>(y * w + x)];
      // The file holds blue, green, red.
      row[3 * x] = p[2], row[3 * x + 1] = p[1], row[3 * x + 2] = p[0];
    }
    // The filler is not 0, so a loader that takes padding for pixels yields visibly wrong bytes.
    for (std::size_t k = static_cast<std::size_t>(w) * 3; k < stride; k++)
      row[k] = 0xEE;  // padding
  }
  return f;
}

bytes pattern(int w, int h) {
  bytes b;
  // The step of 29 is odd, so no value repeats within 256 bytes. The images here need at most 45,
  // and any shifted or swapped byte shows up.
  for (int i = 0; i < w * h * 3; i++) b.push_back(static_cast<std::uint8_t>(i * 29 + 3));
  return b;
}

TEST(bmp, two_by_two_colour_and_gray) {
  // Top row red, white; bottom row blue, green.
  const bytes px = {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0};
  write_file("a.bmp", make_bmp(2, 2, px));
  image* c = load_bmp("a.bmp", 0);
  ASSERT_TRUE(c && c->data);
  EXPECT_EQ(c->xsize, 2);
  EXPECT_EQ(c->ysize, 2);
  EXPECT_EQ(bytes(c->data, c->data + 12), px);
  EXPECT_STREQ(mem_get_name(c), "bmp image");
  EXPECT_EQ(mem_get_heap(c), 0);
  EXPECT_STREQ(mem_get_name(c->data), "img data");
  EXPECT_EQ(mem_get_heap(c->data), 1);
  image* g = load_bmp("a.bmp", 1);
  ASSERT_TRUE(g && g->data);
  EXPECT_EQ(mem_get_size(g->data), 4u);
  // Gray is the mean of the three channels: red, green and blue each give 255 / 3 = 85, white
  // gives 765 / 3 = 255.
  EXPECT_EQ(bytes(g->data, g->data + 4), (bytes{85, 255, 85, 85}));
  clear_image(c);
  clear_image(g);
  EXPECT_EQ(sstart, nullptr);  // the staging block is gone
}

TEST(bmp, every_row_padding_loads_without_skew) {
  // Widths 1 to 5 need 1, 2, 3, 0 and 1 padding bytes, which covers every possible amount.
  for (int w = 1; w <= 5; w++) {
    const bytes px = pattern(w, 3);
    write_file("p.bmp", make_bmp(w, 3, px));
    image* img = load_bmp("p.bmp", 0);
    ASSERT_TRUE(img && img->data) << w;
    EXPECT_EQ(bytes(img->data, img->data + px.size()), px) << "width " << w;
    clear_image(img);
  }
}

TEST(bmp, damaged_files_stay_inside_their_buffers) {
  // The intact file has 102 bytes: 54 of headers and 4 rows of 12.
  const bytes good = make_bmp(3, 4, pattern(3, 4));
  struct bmp_case {
    const char* name;
    bytes data;
    int want_w, want_h;
    bool has_data;
  };
  std::vector<bmp_case> cases;
  bytes small_size_field = good;
  // The size field claims 60 of the 102 bytes, yet the full picture is expected: the field must
  // not limit what is read.
  put32(&small_size_field, 2, 60);
  cases.push_back({"size_field_small", small_size_field, 3, 4, true});
  bytes huge_size_field = good;
  put32(&huge_size_field, 2, 0xFFFFFFF0u);
  cases.push_back({"size_field_huge", huge_size_field, 3, 4, true});
  // Only the padding of the last stored row is cut, so all pixels are still there and the file
  // must load.
  cases.push_back({"no_last_padding", bytes(good.begin(), good.end() - 3), 3, 4, true});
  // Leaves 28 of the 48 pixel bytes. An incomplete picture is expected to give sizes of 0 and no
  // data.
  cases.push_back({"rows_missing", bytes(good.begin(), good.end() - 20), 0, 0, false});
  bytes huge = good;
  // 65535 x 65535 x 3 is about 12.9 billion bytes, far more than the file holds and beyond 32
  // bits.
  put32(&huge, 18, 65535);
  put32(&huge, 22, 65535);
  cases.push_back({"huge_header", huge, 0, 0, false});
  bytes overflow = good;
  // Here the row length alone, 3 x 0x7FFFFFFF, no longer fits in 32 bits.
  put32(&overflow, 18, 0x7FFFFFFF);
  put32(&overflow, 22, 0x7FFFFFFF);
  cases.push_back({"overflowing_size", overflow, 0, 0, false});
  bytes top_down = good;
  // A negative height marks a top-down file. The record is expected to keep 3 and -4 but to carry
  // no data, unlike the other refused files.
  put32(&top_down, 22, static_cast<std::uint32_t>(-4));
  cases.push_back({"negative_height", top_down, 3, -4, false});
  // Ends inside the info header, after the width and height, which must still not be reported.
  cases.push_back({"short_header", bytes(good.begin(), good.begin() + 30), 0, 0, false});
  for (const bmp_case& c : cases) {
    write_file(c.name, c.data);
    for (int gray : {0, 1}) {
      image* img = load_bmp(c.name, gray);
      ASSERT_NE(img, nullptr) << c.name;
      EXPECT_EQ(img->xsize, c.want_w) << c.name;
      EXPECT_EQ(img->ysize, c.want_h) << c.name;
      EXPECT_EQ(img->data != nullptr, c.has_data) << c.name;
      // The 36 bytes are 3 x 4 pixels of 3 channels. Gray loads are checked for sizes and presence
      // of data only.
      if (c.has_data && !gray) {
        EXPECT_EQ(bytes(img->data, img->data + 36), pattern(3, 4)) << c.name;
      }
      clear_image(img);
    }
  }
  // The staging block must be gone after refused files as well.
  EXPECT_EQ(sstart, nullptr);
}

TEST(bmp, a_missing_file_gives_an_empty_record) {
  image* img = load_bmp("missing.bmp", 0);
  // A failed load still returns a record, which the caller has to clear like any other.
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->data, nullptr);
  EXPECT_EQ(img->xsize, 0);
  EXPECT_EQ(img->ysize, 0);
  clear_image(img);
}

}  // namespace
