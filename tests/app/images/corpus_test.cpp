// Corpus comparisons with real encoders and reference decoders:
// JPEG (cjpeg, ImageMagick) against djpeg -nosmooth, J2K (opj_compress)
// against opj_decompress, BMP (ImageMagick) against its source pixels, and
// the imgdecode tool. Files are made in the test's working directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/images/bmp.h"
#include "app/images/j2k.h"
#include "app/images/jpeg.h"
#include "engine/cpu_features.h"
#include "engine/memory.h"
#include "tests/app/images/image_test_util.h"
#include "tests/app/images/reference_jpeg.h"

using namespace imgtest;

namespace {

// Source pictures: ImageMagick's built-in 640x480 logo, resized (sizes that
// are not multiples of 8 or 16), and a plasma with fine detail.
void make_sources() {
  // The trailing ! makes ImageMagick ignore the aspect ratio and produce exactly 641x479.
  // ASSERT_EQ returns from the enclosing function on failure, so this helper has to return void.
  ASSERT_EQ(run("convert logo: -resize 641x479! -type TrueColor -depth 8 logo_641x479.ppm"), 0);
  ASSERT_EQ(
      run("convert -seed 11 -size 33x31 plasma:fractal -type TrueColor -depth 8 plasma_33x31.ppm"),
      0);
  ASSERT_EQ(
      run("convert -seed 12 -size 17x9 plasma:fractal -type TrueColor -depth 8 plasma_17x9.ppm"),
      0);
  // The fixed seeds keep the plasma and the noise repeatable, so PSNR figures can be compared
  // between runs.
  ASSERT_EQ(run("convert -seed 13 -size 200x120 plasma:fractal -attenuate 0.5 +noise Gaussian "
                "-type TrueColor "
                "-depth 8 noisy_200x120.ppm"),
            0);
}

// What check_jpeg found out about one file; the limits on stats are applied by the calling test,
// since they depend on gray.
struct jpeg_result {
  std::string name;
  bool gray;
  diff_stats stats;
};

// Decodes with load_jpeg, the straightforward decoder and djpeg -nosmooth.
jpeg_result check_jpeg(const std::string& file, bool gray) {
  // PSNR 0 and difference 999 fail the limits of both tests, so a file that does not decode or has
  // the wrong size cannot pass as a good match.
  jpeg_result r{file, gray, {0, 999}};
  image* img = load_jpeg(file.c_str(), 0);
  EXPECT_TRUE(img && img->data) << file;
  if (!img || !img->data) return r;
  const std::size_t n = static_cast<std::size_t>(img->xsize) * img->ysize;
  // With 0 as second argument load_jpeg gives three bytes per pixel, for gray files too, so the
  // buffer holds n * 3 bytes.
  bytes ours(img->data, img->data + n * 3);
  bytes want;
  int w = 0, h = 0;
  EXPECT_TRUE(ref::decode(file.c_str(), &want, &w, &h));
  EXPECT_TRUE(ours == want) << file << ": fast and straightforward decoders differ";
  // The SSE2 and scalar paths give the same bytes as the AVX2 kernels.
  cpu_mask(cpu_feature::avx2, true);
  // A second decode of the same file while AVX2 is masked. The mask has to be lifted straight
  // afterwards, or the first decode of the next file would no longer exercise the AVX2 kernels.
  image* plain = load_jpeg(file.c_str(), 0);
  cpu_mask(cpu_feature::avx2, false);
  EXPECT_TRUE(plain && plain->data && bytes(plain->data, plain->data + n * 3) == ours)
      << file << ": differs without AVX2";
  clear_image(plain);
  // With -nosmooth djpeg repeats chroma samples instead of interpolating them. -pnm writes P5 for
  // a gray file and P6 for a colour one, which the channel check below relies on.
  EXPECT_EQ(run("djpeg -nosmooth -pnm " + file + " > " + file + ".pnm"), 0);
  const pnm ref = parse_pnm(read_file(file + ".pnm"));
  // parse_pnm leaves channels at 0 when it cannot read the file, so this also catches a missing or
  // truncated djpeg output.
  EXPECT_EQ(ref.channels, gray ? 1 : 3) << file;
  EXPECT_EQ(ref.width, img->xsize) << file;
  EXPECT_EQ(ref.height, img->ysize) << file;
  // compare reads n samples from both buffers without knowing their lengths, so it may run only
  // when the dimensions and channels agree. Otherwise stats keeps its failing start values.
  if (ref.channels == (gray ? 1 : 3) && ref.width == img->xsize && ref.height == img->ysize) {
    if (gray) {
      bytes ours_gray(n);
      // djpeg wrote one byte per pixel, so the first byte of each of our triples is picked out to
      // give both sides the same layout.
      for (std::size_t i = 0; i < n; i++) ours_gray[i] = ours[3 * i];
      r.stats = compare(ours_gray.data(), ref.pixels.data(), n);
    } else {
      r.stats = compare(ours.data(), ref.pixels.data(), n * 3);
    }
  }
  // The pixels go first because their pointer is stored in the record that the next line frees.
  mem_free(img->data);
  mem_free(img);
  return r;
}

// Builds the list of 79 files first (4 sources x 4 samplings x 4 qualities = 64, then 8 restart
// and optimised, 6 ImageMagick colour and 1 ImageMagick gray), then encodes and checks them in
// turn. The limits come last, in the loop that prints the table, so a poor result for one file
// does not hide the figures of the others.
TEST(corpus, jpeg_matches_djpeg) {
  make_sources();
  // cmd is a complete shell command that must create file; gray says whether one channel is
  // expected from djpeg.
  struct enc {
    std::string file, cmd;
    bool gray;
  };
  std::vector<enc> files;
  const char* sources[] = {"plasma_17x9", "plasma_33x31", "logo_641x479", "noisy_200x120"};
  const struct {
    const char* tag;
    const char* args;
  } samplings[] = {{"444", "-sample 1x1"},
                   {"422", "-sample 2x1"},
                   {"420", "-sample 2x2"},
                   {"gray", "-grayscale"}};
  for (const char* src : sources) {
    for (const auto& s : samplings) {
      for (int q : {50, 75, 90, 100}) {
        // Gives names such as logo_641x479_420_q90.jpg. The 16-bit table check further down opens
        // three of these files by name, so a change to the pattern or the qualities has to be
        // carried over there.
        const std::string f = std::string(src) + "_" + s.tag + "_q" + std::to_string(q) + ".jpg";
        files.push_back(
            {f, "cjpeg -quality " + std::to_string(q) + " " + s.args + " " + src + ".ppm > " + f,
             std::string(s.tag) == "gray"});
      }
    }
  }
  // Restart markers every MCU row, optimised Huffman tables, ImageMagick.
  for (const auto& s : samplings) {
    const bool g = std::string(s.tag) == "gray";
    files.push_back({std::string("restart_") + s.tag + ".jpg",
                     std::string("cjpeg -quality 85 -restart 1 ") + s.args +
                         " logo_641x479.ppm > restart_" + s.tag + ".jpg",
                     g});
    files.push_back({std::string("optimized_") + s.tag + ".jpg",
                     std::string("cjpeg -quality 80 -optimize ") + s.args +
                         " noisy_200x120.ppm > optimized_" + s.tag + ".jpg",
                     g});
  }
  for (const char* sf : {"1x1", "2x1", "2x2"}) {
    for (int q : {60, 95}) {
      const std::string f = std::string("magick_") + sf + "_q" + std::to_string(q) + ".jpg";
      // -interlace none asks for a sequential file rather than a progressive one.
      files.push_back({f,
                       "convert logo_641x479.ppm -quality " + std::to_string(q) +
                           " -sampling-factor " + sf + " -interlace none " + f,
                       false});
    }
  }
  files.push_back({"magick_gray.jpg",
                   "convert noisy_200x120.ppm -colorspace gray -quality 85 magick_gray.jpg", true});

  std::vector<jpeg_result> results;
  for (const enc& e : files) {
    // A failed encoder ends the test here, as there would be no fresh file to decode.
    ASSERT_EQ(run(e.cmd), 0) << e.cmd;
    results.push_back(check_jpeg(e.file, e.gray));
  }
  // The same pictures with their tables rewritten into 16-bit entries.
  for (const char* f :
       {"logo_641x479_420_q90.jpg", "plasma_33x31_444_q75.jpg", "plasma_17x9_gray_q50.jpg"}) {
    const std::string out = std::string("dqt16_") + f;
    // The values stay the same and just their storage grows: one table goes from 1 + 64 = 65
    // payload bytes to 1 + 128 = 129. The decoded pictures therefore have to be identical.
    write_file(out, dqt_to_16bit(read_file(f)));
    image* a = load_jpeg(f, 0);
    image* b = load_jpeg(out.c_str(), 0);
    ASSERT_TRUE(a && b && a->data && b->data);
    EXPECT_EQ(a->xsize, b->xsize);
    // Compares the blocks at their full allocated size, not just the xsize * ysize * 3 bytes of
    // pixels, so a difference in allocation shows up as well.
    EXPECT_TRUE(bytes(a->data, a->data + mem_get_size(a->data)) ==
                bytes(b->data, b->data + mem_get_size(b->data)))
        << out;
    clear_image(a);
    clear_image(b);
  }

  std::printf("%-32s %10s %8s\n", "file", "PSNR dB", "max diff");
  for (const jpeg_result& r : results) {
    std::printf("%-32s %10.2f %8d\n", r.name.c_str(), r.stats.psnr, r.stats.max_diff);
    if (r.gray) {
      // A largest difference of 1 means a mean squared error of at most 1, that is at least 48.1
      // dB, so for gray files this is the stricter of the two limits.
      EXPECT_LE(r.stats.max_diff, 1) << r.name;
      EXPECT_GE(r.stats.psnr, 45.0) << r.name;
    } else {
      // 38 dB allows a mean squared error of about 10.3, or roughly 3.2 levels per sample. For
      // colour the largest difference is printed but not limited.
      EXPECT_GE(r.stats.psnr, 38.0) << r.name;
    }
  }
}

// Gray files with sampling factors above 1x1 (a scan of one component is
// not interleaved), restart intervals other than one MCU row, and baseline
// files in several scans (refused unless the first scan holds every
// component: a 0 x 0 picture).
TEST(corpus, jpeg_scan_layouts_and_restart_intervals) {
  // Made again here so that the test also works when it is run alone through a filter.
  make_sources();
  ASSERT_EQ(run("convert -size 40x24 xc:black -type TrueColor -depth 8 black_40x24.ppm"), 0);
  // Scan scripts for cjpeg: each entry ended by a semicolon is one scan and lists its component
  // numbers. The three files describe three separate scans, luma followed by both chroma
  // components, and one interleaved scan. The doubled backslashes leave \n for the shell's printf
  // to expand.
  ASSERT_EQ(run("printf '0;\\n1;\\n2;\\n' > scans_each.txt && printf '0;\\n1,2;\\n' > "
                "scans_split.txt && printf '0,1,2;\\n' > scans_one.txt"),
            0);
  // cmd stops just before the output name, which the loop appends from file. refused marks files
  // that must load as a 0 x 0 picture.
  struct layout_case {
    const char* file;
    std::string cmd;
    bool gray;
    bool refused;
  };
  // Ends in a redirection, so the appended file name receives what cjpeg writes to standard
  // output.
  const std::string logo = " logo_641x479.ppm > ";
  // In cjpeg's -restart a trailing B counts MCUs, a plain number MCU rows. With 2x2 sampling the
  // 641-pixel logo has 41 MCUs per row, so an interval of 7 does not divide a row and restarts
  // fall at changing columns, with some intervals running across a row end.
  const layout_case cases[] = {
      {"gray_s22.jpg", "cjpeg -quality 85 -grayscale -sample 2x2" + logo, true, false},
      {"gray_s21.jpg", "cjpeg -quality 85 -grayscale -sample 2x1 -restart 3B" + logo, true, false},
      {"gray_s12_noisy.jpg", "cjpeg -quality 90 -grayscale -sample 1x2 noisy_200x120.ppm > ", true,
       false},
      {"magick_gray_s22.jpg", "convert logo_641x479.ppm -colorspace gray -sampling-factor 2x2 ",
       true, false},
      {"rst1b_420.jpg", "cjpeg -quality 85 -sample 2x2 -restart 1B" + logo, false, false},
      {"rst1b_444.jpg", "cjpeg -quality 85 -sample 1x1 -restart 1B" + logo, false, false},
      {"rst2_422.jpg", "cjpeg -quality 85 -sample 2x1 -restart 2" + logo, false, false},
      {"rst2_gray.jpg", "cjpeg -quality 85 -grayscale -restart 2" + logo, true, false},
      {"rst7b_420.jpg", "cjpeg -quality 85 -sample 2x2 -restart 7B" + logo, false, false},
      {"rst7b_noisy.jpg", "cjpeg -quality 95 -sample 2x2 -restart 7B noisy_200x120.ppm > ", false,
       false},
      {"rst1b_gray_s22.jpg", "cjpeg -quality 85 -grayscale -sample 2x2 -restart 1B" + logo, true,
       false},
      // Black at quality 100: every interval begins with a stuffed 0xFF.
      {"rst1b_black.jpg", "cjpeg -quality 100 -restart 1B black_40x24.ppm > ", false, false},
      {"scans_one.jpg", "cjpeg -quality 85 -scans scans_one.txt" + logo, false, false},
      {"scans_each.jpg", "cjpeg -quality 85 -scans scans_each.txt" + logo, false, true},
      {"scans_split.jpg", "cjpeg -quality 85 -scans scans_split.txt" + logo, false, true},
  };
  std::printf("%-24s %10s %8s\n", "file", "PSNR dB", "max diff");
  for (const layout_case& c : cases) {
    // rfind with position 0 can match only at the start, so this is a prefix test for commands
    // that run ImageMagick.
    const bool magick = c.cmd.rfind("convert", 0) == 0;
    ASSERT_EQ(run(c.cmd + c.file), 0) << c.cmd;
    if (c.refused) {
      image* img = load_jpeg(c.file, 0);
      // A refusal is not a null pointer: the record exists and has both dimensions 0.
      ASSERT_TRUE(img) << c.file;
      EXPECT_EQ(img->xsize, 0) << c.file;
      EXPECT_EQ(img->ysize, 0) << c.file;
      bytes want;
      // Starting from -1 makes the 0 checked below prove that the reference decoder set the width
      // itself.
      int w = -1, h = -1;
      EXPECT_TRUE(ref::decode(c.file, &want, &w, &h));
      EXPECT_EQ(w, 0) << c.file;
      EXPECT_TRUE(want.empty()) << c.file;
      clear_image(img);
      std::printf("%-24s %19s\n", c.file, "refused (0 x 0)");
      // check_jpeg expects pixel data, so a refused file must not reach it.
      continue;
    }
    const jpeg_result r = check_jpeg(c.file, c.gray);
    std::printf("%-24s %10.2f %8d\n", c.file, r.stats.psnr, r.stats.max_diff);
    if (c.gray) {
      // A difference of 2 alone would permit a mean squared error of 4, about 42.1 dB. For the
      // ImageMagick file the 45 dB floor below is therefore a limit of its own, holding the error
      // to about 2.06.
      EXPECT_LE(r.stats.max_diff, magick ? 2 : 1) << c.file;
      EXPECT_GE(r.stats.psnr, 45.0) << c.file;
    } else {
      EXPECT_GE(r.stats.psnr, 38.0) << c.file;
    }
  }
}

// Samples of a PNM with maxval up to 65535 (16-bit samples big-endian).
std::vector<int> pnm_samples(const bytes& d, int* w, int* h, int* ch, int* maxval) {
  // Starts behind the two-byte magic number, whose second character decides between three channels
  // and one.
  std::size_t i = 2;
  // Reads the next decimal header field after skipping white space and # comment lines; gives 0
  // when no digit follows. The calls must follow the header order: width, height, maxval.
  auto number = [&] {
    for (;;) {
      while (i < d.size() && std::isspace(d[i])) i++;
      if (i >= d.size() || d[i] != '#') break;
      while (i < d.size() && d[i] != '\n') i++;
    }
    int v = 0;
    while (i < d.size() && std::isdigit(d[i])) v = v * 10 + (d[i++] - '0');
    return v;
  };
  *ch = d.size() > 1 && d[1] == '6' ? 3 : 1;
  *w = number(), *h = number(), *maxval = number();
  // Exactly one white space byte ends the header. Skipping more would swallow samples whose value
  // happens to be a white space code, such as 10 or 32.
  i++;
  std::vector<int> s;
  const std::size_t n = static_cast<std::size_t>(*w) * *h * *ch;
  for (std::size_t k = 0; k < n; k++) {
    if (*maxval > 255) {
      // The high byte comes first: 0x03 0xFF gives 1023. A sample beyond the end of the data
      // becomes -1, so the vector still has w * h * ch entries and can be indexed by the caller.
      s.push_back(i + 1 < d.size() ? d[i] << 8 | d[i + 1] : -1);
      i += 2;
    } else {
      s.push_back(i < d.size() ? d[i] : -1);
      i++;
    }
  }
  return s;
}

// A PNM of the given precision with a smooth pattern plus detail.
void write_deep_pnm(const std::string& path, int w, int h, int ch, int bits) {
  // The largest sample value, 1023 for 10 bits and 4095 for 12.
  const int maxval = (1 << bits) - 1;
  std::string head = std::string(ch == 3 ? "P6" : "P5") + "\n" + std::to_string(w) + " " +
                     std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
  bytes out(head.begin(), head.end());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < ch; c++) {
        // A ramp that stays below maxval, plus steps from the low three bits of x ^ y; the modulo
        // wraps the sum back into range. For 160x90 at 10 bits, x = 159, y = 89, c = 2 gives 1480
        // * 1023 / 1490 = 1016, plus 6 * 15 = 90, and 1106 wraps to 82.
        const int v = ((x * 7 + y * 3 + c * 50) * maxval / (7 * w + 3 * h + 100) +
                       ((x ^ y) & 7) * (maxval / 64)) %
                      (maxval + 1);
        // PNM stores samples in two bytes, high byte first, once maxval exceeds 255: 1000 is
        // written as 0x03 0xE8. The cast on the next line keeps the low byte.
        if (maxval > 255) out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
      }
  write_file(path, out);
}

// Lossy files must match exactly too, because the yardstick is what opj_decompress makes of the
// same codestream and not the source picture.
TEST(corpus, j2k_equals_opj_decompress) {
  make_sources();
  // tag names both the codestream and the decoded file, so it must be unique; several cases share
  // one src.
  struct enc {
    std::string src, args, tag;
  };
  write_deep_pnm("deep10_rgb.ppm", 160, 90, 3, 10);
  write_deep_pnm("deep12_rgb.ppm", 97, 61, 3, 12);
  write_deep_pnm("deep12_gray.pgm", 120, 77, 1, 12);
  write_deep_pnm("deep10_gray.pgm", 64, 64, 1, 10);
  ASSERT_EQ(run("convert noisy_200x120.ppm -colorspace gray -depth 8 gray8.pgm"), 0);
  // Without -r opj_compress works losslessly; -r gives compression ratios, and two of them make
  // two quality layers. -n 3 halves 33x31 twice, down to 9x8. Tiles of 128x128 split the logo into
  // 6 x 4, the last column being one pixel wide.
  const std::vector<enc> files = {
      {"logo_641x479.ppm", "", "rgb8_lossless"},
      {"logo_641x479.ppm", "-r 20", "rgb8_lossy"},
      {"noisy_200x120.ppm", "-r 40,10", "rgb8_layers"},
      {"plasma_33x31.ppm", "-n 3", "rgb8_small"},
      {"gray8.pgm", "-r 10", "gray8_lossy"},
      {"gray8.pgm", "", "gray8_lossless"},
      {"deep10_rgb.ppm", "", "rgb10_lossless"},
      {"deep10_rgb.ppm", "-r 15", "rgb10_lossy"},
      {"deep12_rgb.ppm", "-r 8", "rgb12_lossy"},
      {"deep12_gray.pgm", "", "gray12_lossless"},
      {"deep10_gray.pgm", "-r 30", "gray10_lossy"},
      {"logo_641x479.ppm", "-t 128,128 -r 30", "rgb8_tiles"},
  };
  for (const enc& e : files) {
    const std::string j2k = e.tag + ".j2k";
    ASSERT_EQ(run("opj_compress -i " + e.src + " -o " + j2k + " " + e.args + " > /dev/null"), 0)
        << e.tag;
    // opj_decompress picks its output format from the extension, so gray sources need .pgm to come
    // back with one channel.
    const std::string out = e.tag + (e.src.find(".pgm") != std::string::npos ? ".pgm" : ".ppm");
    ASSERT_EQ(run("opj_decompress -i " + j2k + " -o " + out + " > /dev/null"), 0) << e.tag;
    int w = 0, h = 0, ch = 0, maxval = 0;
    const std::vector<int> ref = pnm_samples(read_file(out), &w, &h, &ch, &maxval);
    int bits = 0;
    while ((1 << bits) - 1 < maxval) bits++;
    // bits is the smallest width that holds maxval, so 255, 1023 and 4095 give shifts of 0, 2 and
    // 4. A maxval below 128 would make the shift negative.
    const int shift = bits - 8;
    image* img = load_j2k(j2k.c_str(), 0);
    ASSERT_TRUE(img && img->data) << e.tag;
    EXPECT_EQ(img->xsize, w) << e.tag;
    EXPECT_EQ(img->ysize, h) << e.tag;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    // Differences are counted and checked once; the logo alone has 921117 bytes to compare, too
    // many for a failure message each.
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < n; i++)
      for (int k = 0; k < 3; k++) {
        // load_j2k is expected to keep the top eight bits by truncation, so a 10-bit 1022 becomes
        // 255, and to repeat a gray sample in all three channels.
        const int want = (ref[i * ch + (ch == 3 ? k : 0)] >> shift) & 255;
        if (img->data[3 * i + k] != want) mismatches++;
      }
    EXPECT_EQ(mismatches, 0u) << e.tag;
    std::printf("%-16s %4dx%-4d %d comp %2d bit: %s\n", e.tag.c_str(), w, h, ch, bits,
                mismatches ? "DIFFERS" : "equal");
    clear_image(img);
  }
}

// A 6000 x 6000 RGB codestream is within the pixel limit and decodes like
// opj_decompress; imgdecode tells a picture above the limit from a corrupt one.
TEST(corpus, j2k_large_picture_and_the_limit) {
  // The commands are joined by &&, so status 0 means that all three succeeded. The picture has 36
  // million pixels and 108 million bytes of samples.
  ASSERT_EQ(run("convert -size 6000x6000 gradient:red-blue -type TrueColor -depth 8 big.ppm && "
                "opj_compress -i big.ppm -o big.j2k -r 200 > /dev/null && "
                "opj_decompress -i big.j2k -o big_ref.ppm > /dev/null"),
            0);
  const pnm want = parse_pnm(read_file("big_ref.ppm"));
  image* img = load_j2k("big.j2k", 0);
  ASSERT_TRUE(img && img->data);
  EXPECT_EQ(img->xsize, 6000);
  EXPECT_EQ(img->ysize, 6000);
  EXPECT_TRUE(bytes(img->data, img->data + want.pixels.size()) == want.pixels);
  clear_image(img);
  // The two PPM files take over 100 MB each and are no longer needed; big.j2k stays because the
  // cases below are derived from it.
  std::remove("big.ppm");
  std::remove("big_ref.ppm");

  const std::string imgdecode = std::string(SOLVANE_BINARY_DIR) + "/tools/imgdecode";
  // 20000 x 20000 is 400000000 pixels, above the limit of 268435456. Just the size fields are
  // changed, so the refusal has to come from the announced size.
  write_file("huge.j2k", j2k_with_size(read_file("big.j2k"), 20000, 20000));
  // Start of codestream and a SIZ marker with a zero length, and then the data end.
  write_file("corrupt.j2k", bytes{0xFF, 0x4F, 0xFF, 0x51, 0, 0});
  // 17 x 524297 is about 8.9 million pixels, well within the pixel limit, so the tile count
  // decides: one column and 524297 / 9 rounded up, 58256 rows.
  write_file("tiles.j2k", j2k_with_tiles(read_file("big.j2k"), 17, 524297, 17, 9));
  const struct {
    const char* file;
    int status;
    const char* message;
  } runs[] = {{"big.j2k", 0, ""},
              {"huge.j2k", 1,
               "imgdecode: huge.j2k is too large (20000 x 20000 pixels, at most "
               "268435456)\n"},
              {"corrupt.j2k", 1, "imgdecode: corrupt.j2k decodes to nothing\n"},
              {"tiles.j2k", 1, "imgdecode: tiles.j2k has too many tiles to decode (58256)\n"}};
  for (const auto& r : runs) {
    const int s = run(imgdecode + " " + r.file + " /dev/null 2> err.txt");
    EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == r.status) << r.file;
    const bytes err = read_file("err.txt");
    // The whole of standard error is compared, newline included; for the good file it has to be
    // empty.
    EXPECT_EQ(std::string(err.begin(), err.end()), r.message) << r.file;
  }
}

// BMP rows are padded to a multiple of four bytes. Widths 1 to 5 give rows of 3, 6, 9, 12 and 15
// bytes, hence 1, 2, 3, 0 and 1 padding bytes, which covers every case.
TEST(corpus, bmp_from_imagemagick) {
  for (int w = 1; w <= 5; w++) {
    const std::string base = std::string("b").append(std::to_string(w));
    ASSERT_EQ(run("convert -seed " + std::to_string(w) + " -size " + std::to_string(w) +
                  "x4 plasma:fractal -type TrueColor -depth 8 " + base + ".ppm"),
              0);
    // The bmp3: prefix fixes the header version, and TrueColor keeps ImageMagick from writing a
    // palette.
    ASSERT_EQ(run("convert " + base + ".ppm -type TrueColor bmp3:" + base + ".bmp"), 0);
    const pnm src = parse_pnm(read_file(base + ".ppm"));
    ASSERT_EQ(src.channels, 3);
    image* img = load_bmp((base + ".bmp").c_str(), 0);
    ASSERT_TRUE(img && img->data) << w;
    EXPECT_EQ(img->xsize, w);
    EXPECT_EQ(img->ysize, 4);
    // BMP files normally store rows bottom-up in B, G, R order, so equality with the PPM shows
    // that load_bmp turns both around.
    EXPECT_TRUE(bytes(img->data, img->data + src.pixels.size()) == src.pixels) << "width " << w;
    image* gray = load_bmp((base + ".bmp").c_str(), 1);
    ASSERT_TRUE(gray && gray->data);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * 4; i++) {
      const std::uint8_t* p = &src.pixels[3 * i];
      // Gray is the plain mean of the three channels, rounded down: 10, 20 and 25 give 18.
      ASSERT_EQ(gray->data[i], (p[0] + p[1] + p[2]) / 3);
    }
    clear_image(img);
    clear_image(gray);
  }
}

// imgdecode: output files and exit codes.
std::string tool() {
  return std::string(SOLVANE_BINARY_DIR) + "/tools/imgdecode";
}

// std::system returns a wait status, not the exit code. A command that did not exit normally gives
// -1, which differs from the codes 0, 1 and 2 expected below.
int exit_code(const std::string& cmd) {
  const int s = run(cmd);
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

TEST(corpus, imgdecode_tool) {
  make_sources();
  ASSERT_EQ(run("cjpeg -quality 90 -sample 2x2 plasma_33x31.ppm > p.jpg"), 0);
  ASSERT_EQ(run("convert plasma_33x31.ppm -type TrueColor bmp3:p.bmp"), 0);
  ASSERT_EQ(run("opj_compress -i plasma_33x31.ppm -o p.j2k -n 3 > /dev/null"), 0);
  ASSERT_EQ(exit_code(tool() + " p.jpg p0.ppm"), 0);
  ASSERT_EQ(exit_code(tool() + " --format 1 p.jpg p1.pgm"), 0);
  ASSERT_EQ(exit_code(tool() + " --format 2 p.jpg p2.ppm"), 0);
  ASSERT_EQ(exit_code(tool() + " p.bmp b.ppm"), 0);
  ASSERT_EQ(exit_code(tool() + " --gray p.bmp b.pgm"), 0);
  ASSERT_EQ(exit_code(tool() + " p.j2k j.ppm"), 0);

  const pnm p0 = parse_pnm(read_file("p0.ppm")), p1 = parse_pnm(read_file("p1.pgm"));
  const pnm p2 = parse_pnm(read_file("p2.ppm"));
  ASSERT_EQ(p0.channels, 3);
  ASSERT_EQ(p1.channels, 1);
  EXPECT_EQ(p0.width, 33);
  EXPECT_EQ(p0.height, 31);
  EXPECT_TRUE(p2.pixels == p0.pixels) << "format 2 is written back in R, G, B order";
  // Format 1 must equal the mean, rounded down, of the default colour output, checked for all 1023
  // pixels.
  for (std::size_t i = 0; i < 33 * 31; i++)
    ASSERT_EQ(p1.pixels[i], (p0.pixels[3 * i] + p0.pixels[3 * i + 1] + p0.pixels[3 * i + 2]) / 3);
  EXPECT_TRUE(parse_pnm(read_file("b.ppm")).pixels ==
              parse_pnm(read_file("plasma_33x31.ppm")).pixels);
  EXPECT_EQ(parse_pnm(read_file("b.pgm")).channels, 1);
  // p.j2k was made without -r and is lossless, so the source has to come back exactly.
  EXPECT_EQ(parse_pnm(read_file("j.ppm")).pixels, parse_pnm(read_file("plasma_33x31.ppm")).pixels);

  write_file("junk.bin", bytes(100, 7));
  // A minimal file with a progressive frame header (marker 0xC2) for an 8x8 picture of one
  // component, followed directly by the end marker.
  write_file("sof2.jpg", {0xFF, 0xD8, 0xFF, 0xC2, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0xFF, 0xD9});
  for (const char* bad : {"missing.jpg", "junk.bin", "sof2.jpg"}) {
    const std::string cmd = tool() + " " + bad + " out.ppm 2> err.txt";
    EXPECT_EQ(exit_code(cmd), 1) << bad;
    const bytes err = read_file("err.txt");
    const std::string text(err.begin(), err.end());
    EXPECT_FALSE(text.empty()) << bad;
    // The first newline must be the last character, which means one complete line. Without a
    // newline find gives npos and the check fails too.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  }
  // Wrong usage exits with 2, while an input that cannot be decoded exits with 1.
  EXPECT_EQ(exit_code(tool() + " --format 7 p.jpg x.ppm 2> /dev/null"), 2);

  // Output onto the input itself, by its name or through a link: refused,
  // the input untouched.
  const bytes before = read_file("p.jpg");
  ASSERT_EQ(run("ln -sf p.jpg link.jpg"), 0);
  // The same file by its own name, by another path and through a symbolic link. Comparing the
  // argument strings would recognise just the first.
  for (const char* out : {"p.jpg", "./p.jpg", "link.jpg"})
    EXPECT_EQ(exit_code(tool() + " p.jpg " + out + " 2> /dev/null"), 2) << out;
  // Opening the output for writing would already truncate the input, so the refusal has to come
  // before that.
  EXPECT_TRUE(read_file("p.jpg") == before);
  EXPECT_EQ(exit_code(tool() + " --help > help.txt"), 0);
  const bytes help = read_file("help.txt");
  EXPECT_NE(std::string(help.begin(), help.end()).find("usage: imgdecode"), std::string::npos);
}

}  // namespace
