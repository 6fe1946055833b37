// load_jpeg on committed golden files and on files changed in memory: the
// decoded numbers, the three formats, header variants, hostile headers and
// damaged data (always checked against the straightforward decoder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "app/images/jpeg.h"
#include "engine/cpu_features.h"
#include "engine/memory.h"
#include "tests/app/images/image_test_util.h"
#include "tests/app/images/reference_jpeg.h"

using namespace imgtest;

namespace {

const char* const kGoldenJpegs[] = {"c420_17x9", "c444_33x31", "c422_restart_33x31", "gray_33x31"};

// Decodes `path` with load_jpeg (format 0) and the reference decoder and
// expects identical pictures; returns the loader's bytes.
bytes decode_both(const std::string& path, int* w = nullptr, int* h = nullptr) {
  image* img = load_jpeg(path.c_str(), 0);
  EXPECT_NE(img, nullptr);
  if (!img) return {};
  bytes ours;
  if (img->data)
    ours.assign(img->data, img->data + static_cast<std::size_t>(img->xsize) * img->ysize * 3);
  bytes want;
  int rw = -1, rh = -1;
  EXPECT_TRUE(ref::decode(path.c_str(), &want, &rw, &rh));
  EXPECT_EQ(img->xsize, rw) << path;
  EXPECT_EQ(img->ysize, rh) << path;
  EXPECT_TRUE(ours == want) << path << ": differs from the reference decoder";
  if (w) *w = img->xsize;
  if (h) *h = img->ysize;
  mem_free(img->data);
  mem_free(img);
  return ours;
}

TEST(jpeg, golden_files_decode_to_their_committed_pixels) {
  for (const char* name : kGoldenJpegs) {
    int w = 0, h = 0;
    const bytes ours = decode_both(golden(std::string(name) + ".jpg"), &w, &h);
    const pnm want = parse_pnm(read_file(golden(std::string(name) + ".ppm")));
    ASSERT_EQ(want.channels, 3) << name;
    EXPECT_EQ(w, want.width) << name;
    EXPECT_EQ(h, want.height) << name;
    EXPECT_TRUE(ours == want.pixels) << name;
  }
}

TEST(jpeg, formats_gray_and_bgr_derive_from_the_colour_pixels) {
  const std::string path = golden("c420_17x9.jpg");
  image* rgb = load_jpeg(path.c_str(), 0);
  image* gray = load_jpeg(path.c_str(), 1);
  image* bgr = load_jpeg(path.c_str(), 2);
  ASSERT_TRUE(rgb && gray && bgr && rgb->data && gray->data && bgr->data);
  const std::size_t n = 17 * 9;
  EXPECT_EQ(gray->xsize, 17);
  EXPECT_EQ(bgr->ysize, 9);
  EXPECT_STREQ(mem_get_name(rgb->data), "jpeg data");
  EXPECT_STREQ(mem_get_name(bgr->data), "jpeg data2");
  EXPECT_STREQ(mem_get_name(rgb), "image");
  EXPECT_EQ(mem_get_heap(rgb), 1);
  EXPECT_EQ(mem_get_heap(rgb->data), 1);
  EXPECT_EQ(mem_get_size(bgr->data), n * 4);
  EXPECT_EQ(mem_get_size(gray->data), n * 3);  // the colour block is kept
  for (std::size_t i = 0; i < n; i++) {
    const std::uint8_t* p = rgb->data + 3 * i;
    ASSERT_EQ(gray->data[i], (p[0] + p[1] + p[2]) / 3) << i;
    ASSERT_EQ(bgr->data[4 * i], p[2]);
    ASSERT_EQ(bgr->data[4 * i + 1], p[1]);
    ASSERT_EQ(bgr->data[4 * i + 2], p[0]);
  }
  for (image* img : {rgb, gray, bgr}) {
    mem_free(img->data);
    mem_free(img);
  }
}

TEST(jpeg, header_variants_decode_like_the_original) {
  const bytes orig = read_file(golden("c444_33x31.jpg"));
  const bytes base = decode_both(golden("c444_33x31.jpg"));
  ASSERT_FALSE(base.empty());

  std::vector<segment> segs;
  bytes rest;
  ASSERT_TRUE(split_jpeg(orig, &segs, &rest));
  // APP and COM segments in front of the tables.
  std::vector<segment> with_app = segs;
  with_app.insert(with_app.begin(), segment{0xFE, bytes(300, 'c')});
  with_app.insert(with_app.begin(), segment{0xE1, bytes(40, 0xFF)});
  // Both quantisation tables in one segment, the second in 16-bit entries.
  std::vector<segment> merged;
  bytes dqt;
  for (const segment& s : segs) {
    if (s.marker == 0xDB) {
      dqt.insert(dqt.end(), s.payload.begin(), s.payload.end());
    } else {
      merged.push_back(s);
    }
  }
  ASSERT_EQ(dqt.size(), 130u) << "fixture has two 8-bit tables";
  bytes mixed(dqt.begin(), dqt.begin() + 65);
  mixed.push_back(static_cast<std::uint8_t>(0x10 | (dqt[65] & 15)));
  for (int k = 0; k < 64; k++)
    mixed.insert(mixed.end(), {0, dqt[66 + static_cast<std::size_t>(k)]});
  merged.insert(merged.begin(), segment{0xDB, mixed});

  const std::pair<const char*, bytes> variants[] = {
      {"app_com.jpg", join_jpeg(with_app, rest)},
      {"dqt16.jpg", dqt_to_16bit(orig)},
      {"dqt_mixed.jpg", join_jpeg(merged, rest)},
  };
  for (const auto& [name, data] : variants) {
    ASSERT_FALSE(data.empty()) << name;
    write_file(name, data);
    EXPECT_TRUE(decode_both(name) == base) << name;
  }
}

TEST(jpeg, an_all_zero_block_decodes_to_128) {
  write_file("tiny.jpg", tiny_jpeg());
  const bytes px = decode_both("tiny.jpg");
  ASSERT_EQ(px.size(), 64u * 3);
  for (std::uint8_t v : px) ASSERT_EQ(v, 128);
}

TEST(jpeg, stuffed_ff_is_a_data_byte) {
  // DC table: one code "0" for size 15. AC table: "0" for symbol 0x01 (one
  // coefficient of size 1), "1" for end of block. Entropy data 7F FF 00 C0:
  // the code, fifteen 1 bits (DC difference 32767), then the first bit of C0
  // ends the block. Reading FF 00 any other way puts AC values into the block.
  const bytes tiny = tiny_jpeg();
  bytes f(tiny.begin(), tiny.begin() + 84);  // SOI, DQT (all 1), SOF0 8x8
  f.insert(f.end(), {0xFF, 0xC4, 0, 20, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15});
  f.insert(f.end(),
           {0xFF, 0xC4, 0, 21, 0x10, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00});
  f.insert(f.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0, 0x7F, 0xFF, 0x00, 0xC0, 0xFF, 0xD9});
  write_file("stuffed.jpg", f);
  const bytes px = decode_both("stuffed.jpg");
  ASSERT_EQ(px.size(), 64u * 3);
  // Q 1, DC 32767: (1 * 32767 * 512 * 512) modulo 2^32, >> 9, >> 12, + 128.
  const auto d = static_cast<std::int32_t>(32767u * 512u * 512u) >> 9;
  const int want = std::clamp((d >> 12) + 128, 0, 255);
  for (std::uint8_t v : px) ASSERT_EQ(v, want);
}

// Files the decoder must take without reading or writing outside its
// buffers; each result is compared with the reference decoder.
TEST(jpeg, hostile_headers_give_safe_results) {
  const bytes tiny = tiny_jpeg();
  struct hostile_case {
    const char* name;
    bytes data;
    int want_w;  // -1: only compare with the reference
  };
  std::vector<hostile_case> cases;
  auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> v) {
    bytes b = tiny;
    std::size_t i = at;
    for (std::uint8_t x : v) b[i++] = x;
    return b;
  };
  // Offsets in tiny_jpeg: DQT at 2, SOF0 at 71, DHT DC at 84, DHT AC at 106, SOS at 128.
  cases.push_back({"huge_header", patched(71 + 5, {0xFF, 0xFF, 0xFF, 0xFF}), 0});
  cases.push_back({"progressive", patched(71 + 1, {0xC2}), 0});
  {
    bytes b = patched(71 + 2, {0, 14});
    b[71 + 9] = 2;
    cases.push_back({"two_components", b, 0});
  }
  cases.push_back({"zero_sampling", patched(71 + 11, {0x00}), 0});
  cases.push_back({"quant_table_7", patched(71 + 12, {7}), 0});
  cases.push_back({"dht_table_5", patched(84 + 4, {0x05}), -1});
  cases.push_back({"sos_table_9", patched(128 + 6, {0x99}), -1});
  cases.push_back({"dqt_table_4", patched(2 + 4, {0x04}), -1});
  cases.push_back({"bad_sof_length", patched(71 + 3, {12}), 0});
  {
    // A DHT that claims 16 * 255 symbols.
    bytes b = tiny;
    for (std::size_t i = 0; i < 16; i++) b.at(84 + 5 + i) = 0xFF;
    cases.push_back({"dht_4080_symbols", b, -1});
  }
  {
    // 3 components, chroma with larger sampling factors than component 0.
    bytes f = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17,   8, 0, 20,   0, 20,
               3,    1,    0x11, 0,    2, 0x32, 0, 3, 0x44, 0};
    f.insert(f.end(), tiny.begin() + 84, tiny.end() - 13);  // both DHTs
    f.insert(f.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 63, 0});
    for (int i = 0; i < 300; i++) f.push_back(static_cast<std::uint8_t>(i * 37));
    cases.push_back({"chroma_factors_above_luma", f, 20});
  }
  {
    // 3 components whose factors do not divide component 0's.
    bytes f = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17,   8, 0, 19,   0, 37,
               3,    1,    0x33, 0,    2, 0x22, 0, 3, 0x21, 0};
    f.insert(f.end(), tiny.begin() + 84, tiny.end() - 13);
    f.insert(f.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 63, 0});
    for (int i = 0; i < 500; i++) f.push_back(static_cast<std::uint8_t>(i * 13));
    cases.push_back({"factors_with_gaps", f, 37});
  }
  {
    // 4:2:0 at the widest frame: more than the row pipeline's scratch takes.
    bytes f = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17,   8, 0, 2,    0xFF, 0xFF,
               3,    1,    0x22, 0,    2, 0x11, 0, 3, 0x11, 0};
    f.insert(f.end(), tiny.begin() + 84, tiny.end() - 13);
    f.insert(f.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 63, 0});
    for (int i = 0; i < 2000; i++) f.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    cases.push_back({"widest_420", f, 65535});
  }
  cases.push_back({"no_entropy_data", bytes(tiny.begin(), tiny.end() - 3), 8});
  cases.push_back({"empty", bytes{}, 0});
  cases.push_back({"only_soi", bytes{0xFF, 0xD8}, 0});
  {
    bytes b = tiny;
    b.insert(b.begin() + 2, {0xFF, 0xFF});  // a fill byte between segments
    cases.push_back({"fill_bytes", b, 0});
  }
  for (const hostile_case& c : cases) {
    write_file(c.name, c.data);
    int w = -2, h = -2;
    decode_both(c.name, &w, &h);
    if (c.want_w >= 0) {
      EXPECT_EQ(w, c.want_w) << c.name;
    }
    image* img = load_jpeg(c.name, 2);
    ASSERT_NE(img, nullptr) << c.name;
    EXPECT_EQ(img->data == nullptr, false) << c.name;
    mem_free(img->data);
    mem_free(img);
  }
}

void truncated_and_mutated_round();

TEST(jpeg, truncated_and_mutated_files_match_the_reference) {
  // Damaged data: every decode must end, and the fast decoder must agree
  // with the straightforward one on every damaged file too, with the AVX2
  // kernels and without them.
  for (const bool avx2 : {true, false}) {
    cpu_mask(cpu_feature::avx2, !avx2);
    truncated_and_mutated_round();
  }
  cpu_mask(cpu_feature::avx2, false);
}

void truncated_and_mutated_round() {
  std::mt19937 rng(12345);
  for (const char* name : kGoldenJpegs) {
    const bytes orig = read_file(golden(std::string(name) + ".jpg"));
    for (std::size_t cut : {orig.size() / 2, orig.size() - 3, orig.size() * 3 / 4}) {
      write_file("cut.jpg", bytes(orig.begin(), orig.begin() + static_cast<std::ptrdiff_t>(cut)));
      decode_both("cut.jpg");
    }
    for (int round = 0; round < 60; round++) {
      bytes m = orig;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < flips; k++) {
        const std::size_t at = rng() % m.size();
        m[at] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
      }
      write_file("mutated.jpg", m);
      decode_both("mutated.jpg");
      if (testing::Test::HasFailure()) {
        write_file(std::string("failed_") + name + ".jpg", m);
        return;
      }
    }
  }
}

TEST(jpeg, load_takes_only_the_named_blocks) {
  // "jpeg data" and "image", plus "jpeg data2" for format 2: no other block
  // is taken, not even for a moment.
  const std::string path = golden("c420_17x9.jpg");
  for (const auto& [format, blocks] : {std::pair{0, 2}, std::pair{1, 2}, std::pair{2, 3}}) {
    const std::int32_t held = dsize;
    mem_refuse_countdown = 1000;
    image* img = load_jpeg(path.c_str(), format);
    const std::int32_t taken = 1000 - mem_refuse_countdown;
    mem_refuse_countdown = 0;
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(taken, blocks) << "format " << format;
    EXPECT_EQ(dsize, held) << "format " << format;
    mem_free(img->data);
    mem_free(img);
  }
}

// The steps driven one by one on a file opened here, after a full load has
// left its own state behind.
struct jpeg_steps : testing::Test {
  void SetUp() override {
    image* img = load_jpeg(golden("c444_33x31.jpg").c_str(), 0);
    ASSERT_NE(img, nullptr);
    mem_free(img->data);
    mem_free(img);
  }
  void open(const std::string& path) {
    std::memset(&jpeg_file, 0, sizeof jpeg_file);
    jpeg_file.file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(jpeg_file.file, nullptr);
  }
  void TearDown() override {
    if (jpeg_file.file) std::fclose(jpeg_file.file);
    std::memset(&jpeg_file, 0, sizeof jpeg_file);
  }
};

TEST_F(jpeg_steps, bit_reader_shares_the_byte_stream) {
  write_file("bits.bin", {0x12, 0x34, 0xFF, 0x00, 0xFF, 0xD3, 0x81, 0xFF, 0xFF, 0xE0, 0x55, 0x66,
                          0x7F, 0xFF, 0x00, 0xAB});
  open("bits.bin");
  jpeg_file.dc_pred[0] = 5, jpeg_file.dc_pred[1] = 6, jpeg_file.dc_pred[2] = 7;
  EXPECT_EQ(jpeg_read_bits(4), 0x1u);
  EXPECT_EQ(jpeg_read_byte(), 0x34);    // the rest of 0x12 is dropped
  EXPECT_EQ(jpeg_read_bits(8), 0xFFu);  // stuffed zero
  EXPECT_EQ(jpeg_file.dc_pred[1], 6);
  EXPECT_EQ(jpeg_read_bits(8), 0x81u);  // RST3 dropped, predictors cleared
  EXPECT_EQ(jpeg_file.dc_pred[0] | jpeg_file.dc_pred[1] | jpeg_file.dc_pred[2], 0);
  EXPECT_EQ(jpeg_read_bits(8), 0x55u);  // fill bytes and APP0 marker dropped
  EXPECT_EQ(jpeg_read_bits(8), 0x66u);
  // One code "0" for 0x42; sixteen 1 bits match nothing and give their low
  // eight bits.
  jpeg_huffman_table_t t{};
  t.counts[0] = 1, t.values[0] = 0x42, t.lengths[0] = 1, t.codes[0] = 0;
  EXPECT_EQ(jpeg_huffmancode(&t), 0x42);
  EXPECT_EQ(jpeg_huffmancode(&t), 0xFF);
  EXPECT_EQ(jpeg_read_bits(7), 0x2Bu);
  EXPECT_EQ(jpeg_read_bits(8), 0u);  // past the end
}

TEST_F(jpeg_steps, decompress_leaves_the_samples_for_the_conversion) {
  for (const char* name : {"c444_33x31", "c420_17x9", "gray_33x31"}) {
    const std::string path = golden(std::string(name) + ".jpg");
    image* want = load_jpeg(path.c_str(), 0);
    ASSERT_TRUE(want && want->data);
    open(path);
    EXPECT_EQ(jpeg_readmarkers(), 1) << name;
    ASSERT_EQ(jpeg_file.width, want->xsize) << name;
    ASSERT_EQ(jpeg_file.height, want->ysize) << name;
    const std::size_t count = static_cast<std::size_t>(want->xsize) * want->ysize;
    bytes buf(count * 3, 0);
    jpeg_file.pixels = buf.data();
    jpeg_decompress();
    if (jpeg_file.components_num == 3) {
      jpeg_ycbcr2rgb();
      EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want->data)) << name;
    } else {
      // Gray: one sample a pixel, at the start of the buffer.
      for (std::size_t i = 0; i < count; i++) ASSERT_EQ(buf[i], want->data[3 * i]) << name;
    }
    jpeg_file.pixels = nullptr;
    std::fclose(jpeg_file.file);
    jpeg_file.file = nullptr;
    mem_free(want->data);
    mem_free(want);
  }
}

TEST(jpeg, a_missing_file_gives_null) {
  EXPECT_EQ(load_jpeg("no_such_file.jpg", 0), nullptr);
}

}  // namespace
