// load_j2k on committed codestreams and on broken input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/images/j2k.h"
#include "engine/memory.h"
#include "tests/app/images/image_test_util.h"

using namespace imgtest;

namespace {

// Blocks held by the memory manager, not counting the log's line buffer.
int blocks_held() {
  int n = 0;
  for (mem_block_header* list : {sstart, dstart})
    for (mem_block_header* b = list; b; b = b->next)
      if (std::strcmp(b->name, "dprint") != 0) n++;
  return n;
}

TEST(j2k, golden_codestreams_decode_to_their_committed_pixels) {
  for (const char* name : {"rgb8_33x31", "gray12_17x9"}) {
    image* img = load_j2k(golden(std::string(name) + ".j2k").c_str(), 0);
    ASSERT_TRUE(img && img->data) << name;
    const pnm want = parse_pnm(read_file(golden(std::string(name) + ".ppm")));
    ASSERT_EQ(want.channels, 3);
    EXPECT_EQ(img->xsize, want.width);
    EXPECT_EQ(img->ysize, want.height);
    EXPECT_TRUE(bytes(img->data, img->data + want.pixels.size()) == want.pixels) << name;
    EXPECT_STREQ(mem_get_name(img), "load_j2k");
    EXPECT_STREQ(mem_get_name(img->data), "load_j2k");
    EXPECT_EQ(mem_get_heap(img->data), 0);
    clear_image(img);
  }
  EXPECT_EQ(blocks_held(), 0);
}

TEST(j2k, gray_samples_fill_all_three_bytes) {
  image* img = load_j2k(golden("gray12_17x9.j2k").c_str(), 0);
  ASSERT_TRUE(img && img->data);
  for (int i = 0; i < 17 * 9; i++) {
    ASSERT_EQ(img->data[3 * i], img->data[3 * i + 1]);
    ASSERT_EQ(img->data[3 * i], img->data[3 * i + 2]);
  }
  clear_image(img);
}

TEST(j2k, undecodable_input_logs_and_leaves_nothing) {
  const bytes good = read_file(golden("rgb8_33x31.j2k"));
  write_file("empty.j2k", {});
  write_file("header_only.j2k", bytes(good.begin(), good.begin() + 30));
  bytes jp2_box = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  write_file("box.j2k", jp2_box);
  for (const char* path : {"missing.j2k", "empty.j2k", "header_only.j2k", "box.j2k"}) {
    std::remove("log.txt");
    EXPECT_EQ(load_j2k(path, 0), nullptr) << path;
    const bytes log = read_file("log.txt");
    EXPECT_NE(std::string(log.begin(), log.end()).find("Error in opj_decode()\n"),
              std::string::npos)
        << path;
    EXPECT_EQ(blocks_held(), 0) << path;
  }
}

TEST(j2k, truncated_codestreams_never_leak) {
  const bytes good = read_file(golden("rgb8_33x31.j2k"));
  for (std::size_t cut = 40; cut < good.size(); cut += good.size() / 9) {
    write_file("cut.j2k", bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    image* img = load_j2k("cut.j2k", 0);
    if (img) {
      EXPECT_EQ(img->xsize, 33);
      EXPECT_EQ(mem_get_size(img->data), 33u * 31 * 3);
    }
    clear_image(img);
    EXPECT_EQ(blocks_held(), 0) << cut;
  }
}

// The size limit in pixels: a picture at the limit decodes, one pixel more
// is refused as too large (the announced size is noted), and a header far
// above the limit is refused before anything is decoded.
TEST(j2k, pixel_limit_refuses_only_pictures_above_it) {
  EXPECT_EQ(J2K_MAX_PIXELS, 1ull << 28);
  const std::string path = golden("rgb8_33x31.j2k");
  j2k_max_pixels = 33 * 31;
  image* img = load_j2k(path.c_str(), 0);
  ASSERT_TRUE(img && img->data);
  EXPECT_FALSE(j2k_last_failure.too_large);
  clear_image(img);
  j2k_max_pixels = 33 * 31 - 1;
  EXPECT_EQ(load_j2k(path.c_str(), 0), nullptr);
  EXPECT_TRUE(j2k_last_failure.too_large);
  EXPECT_EQ(j2k_last_failure.width, 33u);
  EXPECT_EQ(j2k_last_failure.height, 31u);
  j2k_max_pixels = J2K_MAX_PIXELS;
  EXPECT_EQ(blocks_held(), 0);

  // 16385 x 16384 is one row of pixels above 2^28.
  write_file("huge.j2k", j2k_with_size(read_file(path), 16385, 16384));
  EXPECT_EQ(load_j2k("huge.j2k", 0), nullptr);
  EXPECT_TRUE(j2k_last_failure.too_large);
  EXPECT_EQ(j2k_last_failure.width, 16385u);
  // A corrupt codestream is not too large.
  write_file("cut.j2k", bytes(4, 0xFF));
  EXPECT_EQ(load_j2k("cut.j2k", 0), nullptr);
  EXPECT_FALSE(j2k_last_failure.too_large);
  EXPECT_EQ(blocks_held(), 0);
}

// A header announcing many tiny tiles (17 x 524297 pixels in 58256 tiles of
// 17 x 9) would cost the library over half a GB of tile bookkeeping before
// any pixel: it is refused from the header alone, with a log line. The same
// picture in a few large tiles, and a small picture in small tiles, are not
// refused for their tiles.
TEST(j2k, many_tiles_are_refused_before_decoding) {
  const bytes golden_cs = read_file(golden("rgb8_33x31.j2k"));
  std::remove("log.txt");
  write_file("tiles.j2k", j2k_with_tiles(golden_cs, 17, 524297, 17, 9));
  EXPECT_EQ(load_j2k("tiles.j2k", 0), nullptr);
  EXPECT_EQ(j2k_last_failure.tiles, 58256u);
  EXPECT_FALSE(j2k_last_failure.too_large);
  const bytes log_bytes = read_file("log.txt");
  const std::string log(log_bytes.begin(), log_bytes.end());
  EXPECT_NE(log.find("load_j2k: tiles.j2k: 58256 tiles would take about 625 MB to decode; refused"),
            std::string::npos)
      << log;
  // The largest header in 1 x 1 tiles: the estimate saturates, no wrap.
  write_file("most.j2k", j2k_with_tiles(golden_cs, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1));
  EXPECT_EQ(load_j2k("most.j2k", 0), nullptr);
  EXPECT_EQ(j2k_last_failure.tiles, 0xFFFFFFFFull * 0xFFFFFFFFull);
  struct fit_case {
    std::uint32_t w, h, tile_w, tile_h;
  };
  for (const fit_case& c : {fit_case{17, 524297, 17, 65536}, fit_case{33, 31, 1, 1}}) {
    write_file("fits.j2k", j2k_with_tiles(golden_cs, c.w, c.h, c.tile_w, c.tile_h));
    if (image* img = load_j2k("fits.j2k", 0)) clear_image(img);
    EXPECT_EQ(j2k_last_failure.tiles, 0u)
        << c.w << "x" << c.h << " in " << c.tile_w << "x" << c.tile_h;
  }
  EXPECT_EQ(blocks_held(), 0);
}

}  // namespace
