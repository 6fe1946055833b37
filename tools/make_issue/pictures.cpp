// Reading PNG/JPEG sources, resampling with pixman, and writing the viewer's JPEG and
// JPEG 2000 files with libpng, libjpeg-turbo and OpenJPEG.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <openjpeg.h>
#include <pixman.h>
#include <png.h>
#include <turbojpeg.h>

#include "app/images/bmp.h"
#include "app/images/image.h"
#include "app/images/j2k.h"
#include "engine/debug_log.h"
#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

// Decodes pictures into one interleaved 8-bit form, reshapes them and encodes JPEG and JPEG 2000
// files. read_picture chooses the decoder by the first bytes, not by the file name; PNG, JPEG and
// JP2 come out as RGBA, codestreams and BMP as RGB. Oversized PNG, JPEG and JP2 sources shrink
// while they are decoded. fit_picture resamples through pixman planes and keeps the channel count,
// while the writers accept only certain counts, so rgba_to_rgb, grey_of or channel_of has to run
// before them. Readers and writers put failures into the report and return false.
struct tj_closer {
  void operator()(void* h) const { tjDestroy(h); }
};
using tj_handle = std::unique_ptr<void, tj_closer>;

// Sources may be any size up to 65535 pixels a side; they are held at most
// this large (scaled down on reading, never whole in memory).
constexpr int max_held = 8192;
// With this limit and max_held the whole factor from reduction is at most 8, and a JPEG at the
// limit still fits at scale 1/8: 65535 / 8, rounded up, is 8192.
constexpr int max_source = 65535;

// The whole factor that brings a side of `n` pixels to at most max_held.
int reduction(int w, int h) {
  const int longest = std::max(w, h);
  // Rounds up, so the longest side ends within the limit: 9000 gives (9000 + 8191) / 8192 = 2, and
  // 8192 gives 1.
  return (longest + max_held - 1) / max_held;
}

// A PNG larger than max_held: read row by row (libpng's own reader) and
// averaged over f x f boxes, so that only a few rows are in memory.
bool read_jp2(const std::string& path, picture& out, report& r);

// Starts again from the first byte of the PNG with its own libpng reader, after read_png has
// learned the size. f must be at least 1; read_png passes the result of reduction.
bool read_png_reduced(const std::string& path, const std::string& bytes, int f, picture& out,
                      report& r) {
  // The read position within bytes. It only points at the string, which therefore has to stay
  // alive and unchanged until the last row is read.
  struct reader {
    const std::string* b;
    std::size_t at;
  } src{&bytes, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A null info stands for either failure: no read struct, or a read struct without its info
  // struct. The destroy call copes with both.
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    report_error(r, path + ": unreadable PNG (libpng could not start)");
    return false;
  }
  // Both buffers are declared before setjmp, because a jump back from libpng must not skip the
  // destructors of objects made after it.
  std::vector<std::uint8_t> row;
  std::vector<std::uint32_t> sums;
  // A libpng error from here on, including the "cut short" one raised in the read callback, jumps
  // back to this point and takes the branch. That is the only place where decoding errors are
  // cleaned up, so new code below must not create objects with destructors across libpng calls.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    report_error(r, path + ": unreadable PNG");
    return false;
  }
  png_set_read_fn(png, &src, [](png_structp p, png_bytep data, png_size_t n) {
    auto* s = static_cast<reader*>(png_get_io_ptr(p));
    if (s->at + n > s->b->size()) png_error(p, "cut short");
    std::memcpy(data, s->b->data() + s->at, n);
    s->at += n;
  });
  png_set_user_limits(png, max_source, max_source);
  png_read_info(png, info);
  const int w = static_cast<int>(png_get_image_width(png, info));
  const int h = static_cast<int>(png_get_image_height(png, info));
  // An interlaced file stores the picture in several passes over its whole area. A row is complete
  // only after the last pass, so averaging a few rows at a time cannot work with it.
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    png_destroy_read_struct(&png, &info, nullptr);
    report_error(r, path + ": an interlaced PNG of " + std::to_string(w) + "x" + std::to_string(h) +
                        "; above " + std::to_string(max_held) +
                        " pixels save it without interlacing");
    return false;
  }
  // These conversions turn palette, grey, 16-bit and alpha-less files alike into four bytes per
  // pixel, the layout that row and the loops below count on. They must be set before
  // png_read_update_info, which puts them into effect.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  // Rounds up, so that a partial box at the right or bottom edge still gets a pixel: 9001 columns
  // with f = 2 make 4501.
  out.width = (w + f - 1) / f;
  out.height = (h + f - 1) / f;
  out.channels = 4;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  row.assign(static_cast<std::size_t>(w) * 4, 0);
  sums.assign(static_cast<std::size_t>(out.width) * 4, 0);
  for (int y = 0; y < h; y++) {
    png_read_row(png, row.data(), nullptr);
    // Adds the row to the running sums of its boxes, one sum per output column and channel. With f
    // at most 8 a sum reaches 255 * 64 = 16320, far below the range of 32 bits.
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++)
        sums[static_cast<std::size_t>(x / f) * 4 + c] += row[static_cast<std::size_t>(x) * 4 + c];
    if ((y + 1) % f == 0 || y + 1 == h) {
      // The number of rows gathered in sums. It is f, except in a last band cut off by the bottom
      // edge: with h = 9001 and f = 2, row 9000 closes a band of one row.
      const int rows = y % f + 1;
      std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y / f) * out.width * 4];
      for (int ox = 0; ox < out.width; ox++) {
        // The last box may be narrower too: 9001 columns with f = 2 leave min(2, 9001 - 9000) = 1
        // for column 4500. Dividing by f * f there would darken the edge.
        const int cols = std::min(f, w - ox * f);
        for (int c = 0; c < 4; c++) {
          const std::size_t k = static_cast<std::size_t>(ox) * 4 + c;
          // Half the divisor is added first, so the mean is rounded to nearest: a sum of 7 over 4
          // pixels gives (7 + 2) / 4 = 2.
          dst[k] = static_cast<std::uint8_t>((sums[k] + rows * cols / 2) / (rows * cols));
        }
      }
      // The sums must be back at zero before the next band starts, or it would include this one.
      std::fill(sums.begin(), sums.end(), 0u);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool read_png(const std::string& path, const std::string& bytes, picture& out, report& r) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    report_error(r, path + ": unreadable PNG (" + img.message + ")");
    return false;
  }
  if (img.width == 0 || img.height == 0 || img.width > max_source || img.height > max_source) {
    png_image_free(&img);
    report_error(r, path + ": PNG size " + std::to_string(img.width) + "x" +
                        std::to_string(img.height) + " is out of range (1 to " +
                        std::to_string(max_source) + ")");
    return false;
  }
  // libpng's simplified reader delivers the whole picture at once, so a large one is handed to the
  // row reader. The free releases only libpng's internal state; width and height stay readable in
  // img.
  if (img.width > max_held || img.height > max_held) {
    png_image_free(&img);
    return read_png_reduced(
        path, bytes, reduction(static_cast<int>(img.width), static_cast<int>(img.height)), out, r);
  }
  img.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.channels = 4;
  out.pixels.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    // The message lives in img, so it is reported before img is released.
    report_error(r, path + ": unreadable PNG (" + img.message + ")");
    png_image_free(&img);
    return false;
  }
  return true;
}

bool read_jpeg_file(const std::string& path, const std::string& bytes, picture& out, report& r) {
  tj_handle h(tjInitDecompress());
  if (!h) {
    report_error(r, "libjpeg-turbo could not start");
    return false;
  }
  int w = 0, ht = 0, sub = 0, space = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(h.get(), data, bytes.size(), &w, &ht, &sub, &space) != 0) {
    report_error(r, path + ": unreadable JPEG (" + tjGetErrorStr2(h.get()) + ")");
    return false;
  }
  if (w <= 0 || ht <= 0 || w > max_source || ht > max_source) {
    report_error(r, path + ": unreadable JPEG (size " + std::to_string(w) + "x" +
                        std::to_string(ht) + " is out of range 1 to " + std::to_string(max_source) +
                        ")");
    return false;
  }
  // Larger pictures are decoded scaled down (1/2 to 1/8) by the decoder.
  if (w > max_held || ht > max_held) {
    int n = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&n);
    int best_w = 0, best_h = 0;
    for (int k = 0; k < n; k++) {
      const int sw = TJSCALED(w, factors[k]), sh = TJSCALED(ht, factors[k]);
      // Takes the widest scaled size with both sides within the limit. For 20000x10000, 1/2 gives
      // 10000x5000, which is too wide, and 3/8 gives 7500x3750, which is kept. The decoder later
      // finds the factor again from this width and height, so they must be sizes that TJSCALED
      // produced.
      if (sw <= max_held && sh <= max_held && sw > best_w) best_w = sw, best_h = sh;
    }
    if (best_w == 0) {
      report_error(r, path + ": unreadable JPEG (size " + std::to_string(w) + "x" +
                          std::to_string(ht) + " cannot be scaled down to " +
                          std::to_string(max_held) + ")");
      return false;
    }
    w = best_w, ht = best_h;
  }
  // Print files come in CMYK or YCCK; libjpeg-turbo turns YCCK into CMYK,
  // and the ink amounts become RGB here.
  const bool cmyk = space == TJCS_CMYK || space == TJCS_YCCK;
  out.width = w;
  out.height = ht;
  out.channels = 4;
  out.pixels.assign(static_cast<std::size_t>(w) * ht * 4, 0);
  // Both pixel formats take four bytes, so one buffer size serves CMYK and RGBA. The CMYK samples
  // are turned into RGB in place below.
  if (tjDecompress2(h.get(), data, bytes.size(), out.pixels.data(), w, 0, ht,
                    cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0) {
    // A non-fatal error leaves the decoded part in the buffer; that picture is kept and only a
    // warning is given.
    if (tjGetErrorCode(h.get()) == TJERR_FATAL) {
      report_error(r, path + ": unreadable JPEG (" + tjGetErrorStr2(h.get()) + ")");
      return false;
    }
    // Read as far as the data goes; what is lost shows in the picture.
    report_warning(
        r, path + ": damaged or cut short (" + tjGetErrorStr2(h.get()) + "); look at the page");
  }
  if (cmyk) {
    // Adobe's APP14 marker: its CMYK and YCCK samples are stored inverted.
    const bool inverted = jpeg_has_adobe_marker(data, bytes.size());
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      std::uint8_t* p = &out.pixels[i];
      // Remaining light of each ink and of black: 255 - ink, or the stored
      // value itself when the samples are inverted.
      const int k = inverted ? p[3] : 255 - p[3];
      for (int c = 0; c < 3; c++) {
        const int light = inverted ? p[c] : 255 - p[c];
        // The ink's light is dimmed by the black plate's light, with rounding: light 200 and k 128
        // give (25600 + 127) / 255 = 100.
        p[c] = static_cast<std::uint8_t>((light * k + 127) / 255);
      }
      // The fourth byte held black and now becomes alpha. It can be overwritten only here, after k
      // has been taken from it.
      p[3] = 255;
    }
  }
  // Orientation comes last, on the finished RGBA pixels, as it may exchange width and height.
  // After this step w and ht may no longer describe the picture in out.
  const int orientation = jpeg_exif_orientation(data, bytes.size());
  if (orientation != 1) out = orient_picture(out, orientation);
  return true;
}

// The rectangle (x0, y0, w, h) of `dst` receives the picture, the rest
// stays as it is; its pixel (x0 + x, y0 + y) reads the source at
// (sx * x + tx, sy * y + ty). Downscaling averages with a box over each destination pixel,
// upscaling interpolates linearly.
void composite_scaled(pixman_image_t* src, pixman_image_t* dst, double sx, double sy, double tx,
                      double ty, int x0, int y0, int w, int h) {
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  // pixman's transform leads from destination to source, so a factor above 1 shrinks the picture.
  // The values are 16.16 fixed point and cannot reach 32768, which also limits the source
  // coordinates.
  t.matrix[0][0] = pixman_double_to_fixed(sx);
  t.matrix[0][2] = pixman_double_to_fixed(tx);
  t.matrix[1][1] = pixman_double_to_fixed(sy);
  t.matrix[1][2] = pixman_double_to_fixed(ty);
  pixman_image_set_transform(src, &t);
  int n = 0;
  // The kernel widens with the shrink factor: at sx = 3 each destination pixel averages about
  // three source columns. The lower bound of 1 keeps it from becoming narrower than a source pixel
  // when enlarging.
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(std::max(sx, 1.0)), pixman_double_to_fixed(std::max(sy, 1.0)),
      PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
  pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  // pixman keeps its own copy of the filter parameters, so the array, which came from malloc, is
  // released here.
  std::free(params);
  // Samples beyond the border take the nearest edge pixel. Otherwise they would count as
  // transparent black and darken the rim.
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, x0, y0, w, h);
}

struct pixman_closer {
  void operator()(pixman_image_t* p) const { pixman_image_unref(p); }
};
using pixman_handle = std::unique_ptr<pixman_image_t, pixman_closer>;

// One plane of a picture for pixman: colour as x8r8g8b8, or one channel
// (grey or alpha) as a8 with rows padded to four bytes.
struct plane {
  int width = 0, height = 0, stride = 0;
  // The pixels that image points into. It is declared before image so that image is destroyed
  // first; moving a plane keeps the buffer's address, and copying is ruled out by the handle.
  std::vector<std::uint32_t> words;
  pixman_handle image;
};

plane make_plane(int width, int height, bool colour) {
  plane p;
  p.width = width;
  p.height = height;
  // pixman wants strides in whole 32-bit words: five grey pixels take (5 + 3) / 4 * 4 = 8 bytes.
  // Colour rows have no padding, which lets fit_picture index them straight through.
  p.stride = colour ? width * 4 : (width + 3) / 4 * 4;
  p.words.assign(static_cast<std::size_t>(p.stride / 4) * height, 0);
  p.image.reset(pixman_image_create_bits(colour ? PIXMAN_x8r8g8b8 : PIXMAN_a8, width, height,
                                         p.words.data(), p.stride));
  return p;
}

// Finds row y by the stride, not the width, since a8 rows may end in padding bytes.
std::uint8_t* plane_bytes(plane& p, int y) {
  return reinterpret_cast<std::uint8_t*>(p.words.data()) + static_cast<std::size_t>(y) * p.stride;
}

}  // namespace

bool read_picture(const std::string& path, picture& out, report& r) {
  std::string bytes;
  if (!read_file(path, bytes)) {
    report_error(r, path + ": cannot read the file (" + std::strerror(errno) + ")");
    return false;
  }
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    return read_png(path, bytes, out, r);
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0)
    return read_jpeg_file(path, bytes, out, r);
  // JPEG 2000 codestreams and BMP through the viewer's own loaders.
  const bool j2k = bytes.size() >= 4 && std::memcmp(bytes.data(), "\xFF\x4F\xFF\x51", 4) == 0;
  const bool bmp = bytes.size() >= 2 && std::memcmp(bytes.data(), "BM", 2) == 0;
  if (j2k || bmp) {
    // No path returns between hide_debug and show_debug, so the two calls stay paired. An early
    // exit added here would have to keep that.
    hide_debug();
    image* img = j2k ? load_j2k(path.c_str(), 0) : load_bmp(path.c_str(), 0);
    show_debug();
    const bool ok = img && img->data && img->xsize > 0 && img->ysize > 0;
    if (ok) {
      out.width = img->xsize;
      out.height = img->ysize;
      out.channels = 3;
      // The pixels are copied before the image goes to clear_image; the loader's data is taken as
      // three bytes per pixel without row padding.
      out.pixels.assign(img->data,
                        img->data + static_cast<std::size_t>(out.width) * out.height * 3);
    }
    clear_image(img);
    if (!ok) report_error(r, path + ": a damaged " + (j2k ? "JPEG 2000" : "BMP") + " picture");
    return ok;
  }
  const auto is = [&](std::size_t at, const char* sig) {
    const std::size_t n = std::strlen(sig);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, sig, n) == 0;
  };
  // A JP2 file opens with a box whose length takes the first four bytes, so its type is looked for
  // at offset 4.
  if (is(4, "jP  ")) return read_jp2(path, out, r);
  std::string format;
  if (is(0, "GIF8"))
    format = "a GIF picture";
  else if (is(0, "RIFF") && is(8, "WEBP"))
    format = "a WebP picture";
  else if (is(0, "II*") || is(0, "MM\0*"))
    format = "a TIFF picture";
  report_error(r, path + ": " +
                      (format.empty() ? "not a picture this tool reads"
                                      : format + ", which this tool does not read") +
                      " (PNG, JPEG, JPEG 2000 or BMP)");
  return false;
}

// Turns or mirrors by an EXIF orientation. Each output pixel fetches its source pixel, so the
// cases below map output to input. A value outside 2 to 8 returns the picture unchanged.
picture orient_picture(const picture& in, int orientation) {
  if (orientation < 2 || orientation > 8) return in;
  // Orientations 5 to 8 exchange rows and columns, so the output takes its width from the input's
  // height.
  const bool swap = orientation >= 5;
  picture out;
  out.width = swap ? in.height : in.width;
  out.height = swap ? in.width : in.height;
  out.channels = in.channels;
  out.pixels.resize(in.pixels.size());
  const int w = in.width, h = in.height, ch = in.channels;
  for (int y = 0; y < out.height; y++)
    for (int x = 0; x < out.width; x++) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        // A quarter turn clockwise: for a 4x3 input, output (0, 0) reads (0, 2), the bottom left
        // corner. Case 8 turns the other way and reads (3, 0) there.
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y, sy = x;
          break;
        default:
          break;
      }
      std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * out.width + x) * ch],
                  &in.pixels[(static_cast<std::size_t>(sy) * w + sx) * ch],
                  static_cast<std::size_t>(ch));
    }
  return out;
}

// Resamples to exactly width x height and keeps the channel count. Stretch fills the target and
// ignores proportions, cover fills it and crops, and contain shows everything and leaves bars of
// zeros, which are black and, with four channels, transparent.
picture fit_picture(const picture& in, int width, int height, fit_mode mode) {
  picture out;
  out.width = width;
  out.height = height;
  out.channels = in.channels;
  out.pixels.assign(static_cast<std::size_t>(width) * height * in.channels, 0);
  if (in.width <= 0 || in.height <= 0 || width <= 0 || height <= 0) return out;
  const int ch = in.channels;
  // Where the picture lands: source step per destination pixel, offset,
  // and the destination rectangle it covers.
  double sx = static_cast<double>(in.width) / width, sy = static_cast<double>(in.height) / height;
  double tx = 0, ty = 0;
  int x0 = 0, y0 = 0, w = width, h = height;
  if (mode == fit_mode::cover) {
    const double s =
        std::max(static_cast<double>(width) / in.width, static_cast<double>(height) / in.height);
    // The larger scale fills both sides and the offsets centre the crop. 400x300 into 200x200
    // gives s = 2/3, a step of 1.5 and tx = 200 - 150 = 50, so source columns 50 to 350 are used
    // and ty is 0.
    sx = sy = 1.0 / s;
    tx = in.width / 2.0 - width / (2.0 * s);
    ty = in.height / 2.0 - height / (2.0 * s);
  } else if (mode == fit_mode::contain) {
    const double s =
        std::min(static_cast<double>(width) / in.width, static_cast<double>(height) / in.height);
    // The rounded size stays within 1 and the target, since a very flat picture could round to
    // nothing: 1000x1 into 100x100 gives a height of 0.1, raised to 1. 400x300 into 200x200 gives
    // 200x150 with y0 = 25.
    w = std::clamp(static_cast<int>(std::lround(in.width * s)), 1, width);
    h = std::clamp(static_cast<int>(std::lround(in.height * s)), 1, height);
    x0 = (width - w) / 2;
    y0 = (height - h) / 2;
    // The step is taken from the rounded size, not from s, so that the whole source lands exactly
    // on the w x h rectangle.
    sx = static_cast<double>(in.width) / w;
    sy = static_cast<double>(in.height) / h;
  }
  const bool colour = ch >= 3;
  const bool alpha = ch == 4 || ch == 1;
  const std::size_t n_in = static_cast<std::size_t>(in.width) * in.height;
  if (colour) {
    plane src = make_plane(in.width, in.height, true), dst = make_plane(width, height, true);
    for (std::size_t i = 0; i < n_in; i++) {
      const std::uint8_t* p = &in.pixels[i * ch];
      // x8r8g8b8 is a packed 32-bit word with red in bits 16 to 23, whatever the byte order of the
      // machine; the shifts below unpack it the same way.
      src.words[i] = 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    composite_scaled(src.image.get(), dst.image.get(), sx, sy, tx, ty, x0, y0, w, h);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; i++) {
      const std::uint32_t v = dst.words[i];
      std::uint8_t* q = &out.pixels[i * ch];
      q[0] = static_cast<std::uint8_t>(v >> 16);
      q[1] = static_cast<std::uint8_t>(v >> 8);
      q[2] = static_cast<std::uint8_t>(v);
    }
  }
  if (alpha) {
    // Grey pictures and the alpha channel are resampled on their own, so
    // that colour under transparent pixels keeps its value.
    const int k = ch == 1 ? 0 : 3;
    plane src = make_plane(in.width, in.height, false), dst = make_plane(width, height, false);
    for (int y = 0; y < in.height; y++)
      for (int x = 0; x < in.width; x++)
        plane_bytes(src, y)[x] = in.pixels[(static_cast<std::size_t>(y) * in.width + x) * ch + k];
    composite_scaled(src.image.get(), dst.image.get(), sx, sy, tx, ty, x0, y0, w, h);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        out.pixels[(static_cast<std::size_t>(y) * width + x) * ch + k] = plane_bytes(dst, y)[x];
  }
  return out;
}

picture scale_picture(const picture& in, int width, int height) {
  return fit_picture(in, width, height, fit_mode::stretch);
}

// Drops alpha without blending, so transparent pixels show their stored colour. Grey is repeated
// into all three channels.
picture rgba_to_rgb(const picture& in) {
  if (in.channels == 3) return in;
  picture out;
  out.width = in.width;
  out.height = in.height;
  out.channels = 3;
  const std::size_t n = static_cast<std::size_t>(in.width) * in.height;
  out.pixels.resize(n * 3);
  for (std::size_t i = 0; i < n; i++) {
    for (int c = 0; c < 3; c++)
      out.pixels[i * 3 + c] = in.channels == 1 ? in.pixels[i] : in.pixels[i * in.channels + c];
  }
  return out;
}

// Copies one channel out as a grey picture, for example 3 for the alpha of an RGBA picture.
// channel must be below in.channels; it is not checked.
picture channel_of(const picture& in, int channel) {
  picture out;
  out.width = in.width;
  out.height = in.height;
  out.channels = 1;
  const std::size_t n = static_cast<std::size_t>(in.width) * in.height;
  out.pixels.resize(n);
  for (std::size_t i = 0; i < n; i++) out.pixels[i] = in.pixels[i * in.channels + channel];
  return out;
}

picture grey_of(const picture& in) {
  if (in.channels == 1) return in;
  picture out;
  out.width = in.width;
  out.height = in.height;
  out.channels = 1;
  const std::size_t n = static_cast<std::size_t>(in.width) * in.height;
  out.pixels.resize(n);
  for (std::size_t i = 0; i < n; i++) {
    const std::uint8_t* p = &in.pixels[i * in.channels];
    // The plain mean of the three colours, rounded down and without luminance weights: pure red
    // gives 255 / 3 = 85. Alpha plays no part.
    out.pixels[i] = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
  }
  return out;
}

bool write_jpeg(const std::string& path, const picture& in, int quality, report& r) {
  if (in.channels != 1 && in.channels != 3) {
    report_error(r, path + ": internal: JPEG needs a grey or RGB picture");
    return false;
  }
  tj_handle h(tjInitCompress());
  if (!h) {
    report_error(r, "libjpeg-turbo could not start");
    return false;
  }
  // Starting from null lets the encoder allocate the buffer itself, so it has to be released with
  // tjFree, on the failure path too.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // Baseline sequential, standard Huffman tables, no restart markers: the
  // form the viewer's decoder reads. Colour keeps full chroma resolution.
  const int pf = in.channels == 1 ? TJPF_GRAY : TJPF_RGB;
  const int sub = in.channels == 1 ? TJSAMP_GRAY : TJSAMP_444;
  int rc = tjCompress2(h.get(), in.pixels.data(), in.width, 0, in.height, pf, &buf, &size, sub,
                       quality, TJFLAG_ACCURATEDCT);
  if (rc != 0) {
    report_error(r, path + ": JPEG encoding failed (" + tjGetErrorStr2(h.get()) + ")");
    if (buf) tjFree(buf);
    return false;
  }
  bool ok = write_file(path, buf, size);
  // errno is saved at once, because freeing the buffer may change it before the message is built.
  const int why = errno;
  tjFree(buf);
  if (!ok) report_error(r, path + ": cannot write the file (" + std::strerror(why) + ")");
  return ok;
}

namespace {

// Collects OpenJPEG's error texts in the string given as client. That string must outlive the
// codec, so both users declare it first.
void opj_message(const char* msg, void* client) {
  auto* text = static_cast<std::string*>(client);
  *text += msg;
  while (!text->empty() && text->back() == '\n') text->pop_back();
}

struct opj_image_closer {
  void operator()(opj_image_t* p) const { opj_image_destroy(p); }
};
struct opj_codec_closer {
  void operator()(opj_codec_t* p) const { opj_destroy_codec(p); }
};
struct opj_stream_closer {
  void operator()(opj_stream_t* p) const { opj_stream_destroy(p); }
};

// JPEG 2000 in its box format (.jp2) with OpenJPEG; larger than max_held it
// is decoded at a reduced resolution (halved per level by the decoder).
bool read_jp2(const std::string& path, picture& out, report& r) {
  std::string messages;
  std::unique_ptr<opj_stream_t, opj_stream_closer> stream(
      opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE));
  std::unique_ptr<opj_codec_t, opj_codec_closer> codec(opj_create_decompress(OPJ_CODEC_JP2));
  if (!stream || !codec) {
    report_error(r, path + ": cannot read the file (" + std::strerror(errno) + ")");
    return false;
  }
  opj_set_error_handler(codec.get(), opj_message, &messages);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  opj_image_t* raw = nullptr;
  if (!opj_setup_decoder(codec.get(), &params) ||
      !opj_read_header(stream.get(), codec.get(), &raw)) {
    if (raw) opj_image_destroy(raw);
    report_error(r, path + ": unreadable JPEG 2000 (" + messages + ")");
    return false;
  }
  // Ownership passes to the handle only now; the failure branch above therefore destroys raw by
  // hand.
  std::unique_ptr<opj_image_t, opj_image_closer> image(raw);
  // The differences are unsigned: an x1 below x0 would wrap to a huge number and fail the range
  // test that follows.
  const std::uint32_t w = image->x1 - image->x0, h = image->y1 - image->y0;
  if (w == 0 || h == 0 || w > max_source || h > max_source) {
    report_error(r, path + ": JPEG 2000 size " + std::to_string(w) + "x" + std::to_string(h) +
                        " is out of range (1 to " + std::to_string(max_source) + ")");
    return false;
  }
  // Counts the halvings needed: 20000 becomes 10000, then 5000, so reduce is 2. The factor has to
  // be set after the header is read and before decoding.
  OPJ_UINT32 reduce = 0;
  while (std::max(w, h) >> reduce > static_cast<std::uint32_t>(max_held)) reduce++;
  if (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), reduce)) {
    report_error(r, path + ": JPEG 2000 of " + std::to_string(w) + "x" + std::to_string(h) +
                        " has too few resolution levels to be read smaller");
    return false;
  }
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    report_error(r, path + ": unreadable JPEG 2000 (" + messages + ")");
    return false;
  }
  const opj_image_comp_t* c = image->comps;
  const unsigned n = image->numcomps;
  if (n == 0 || !c[0].data || c[0].w == 0 || c[0].h == 0) {
    report_error(r, path + ": a JPEG 2000 file without pictures");
    return false;
  }
  // The samples of one pixel are fetched with the same index from each component, so those used
  // must be equal in size. Components after the fourth are ignored.
  for (unsigned k = 1; k < std::min(n, 4u); k++)
    if (c[k].w != c[0].w || c[k].h != c[0].h || !c[k].data) {
      report_error(r, path +
                          ": a JPEG 2000 file whose colours differ in size (subsampled); "
                          "save it without subsampling");
      return false;
    }
  // The size comes from the decoded component, not from w and h, which still hold the unreduced
  // size.
  out.width = static_cast<int>(c[0].w);
  out.height = static_cast<int>(c[0].h);
  out.channels = 4;
  // Filling with 255 makes the picture opaque when the file has no alpha component.
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 255);
  const auto sample = [&](unsigned k, std::size_t i) {
    // Signed samples are shifted up to start at 0, so -128 at 8 bits becomes 0. The value is then
    // scaled to 8 bits, rounding down: 2048 of 4095 at 12 bits gives 127.
    const int v = c[k].data[i] + (c[k].sgnd ? 1 << (c[k].prec - 1) : 0);
    const int top = (1 << c[k].prec) - 1;
    return static_cast<std::uint8_t>(std::clamp(v, 0, top) * 255 / std::max(top, 1));
  };
  const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
  for (std::size_t i = 0; i < count; i++) {
    std::uint8_t* p = &out.pixels[i * 4];
    // Three or more components are read as colour with an optional alpha, one or two as grey with
    // an optional alpha.
    if (n >= 3) {
      p[0] = sample(0, i), p[1] = sample(1, i), p[2] = sample(2, i);
      if (n >= 4) p[3] = sample(3, i);
    } else {
      p[0] = p[1] = p[2] = sample(0, i);
      if (n == 2) p[3] = sample(1, i);
    }
  }
  return true;
}

}  // namespace

// Writes a bare codestream, not the boxed form, so read_picture sends the result to load_j2k and
// not to read_jp2.
bool write_j2k(const std::string& path, const picture& rgb, float rate, report& r) {
  if (rgb.channels != 3) {
    report_error(r, path + ": internal: J2K needs an RGB picture");
    return false;
  }
  std::array<opj_image_cmptparm_t, 3> parms{};
  for (auto& p : parms) {
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(rgb.width);
    p.h = static_cast<OPJ_UINT32>(rgb.height);
    p.prec = 8;
    p.sgnd = 0;
  }
  std::unique_ptr<opj_image_t, opj_image_closer> image(
      opj_image_create(3, parms.data(), OPJ_CLRSPC_SRGB));
  if (!image) {
    report_error(r, path + ": OpenJPEG could not create the image");
    return false;
  }
  // The picture area is set by hand, since creating the image sets up only the components.
  image->x0 = image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(rgb.width);
  image->y1 = static_cast<OPJ_UINT32>(rgb.height);
  const std::size_t n = static_cast<std::size_t>(rgb.width) * rgb.height;
  for (int c = 0; c < 3; c++) {
    // OpenJPEG keeps each colour in an array of its own with one integer per sample, so the
    // interleaved bytes are spread out here.
    for (std::size_t i = 0; i < n; i++) image->comps[c].data[i] = rgb.pixels[i * 3 + c];
  }
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  // Makes the encoder distribute its data by the ratio in tcp_rates, which would otherwise have no
  // effect.
  params.cp_disto_alloc = 1;
  params.tcp_rates[0] = rate;  // compression ratio; 0 = lossless
  // Rate 0 needs the reversible wavelet to give back the exact pixels; above 0 the irreversible
  // one is used.
  params.irreversible = rate > 0 ? 1 : 0;
  params.tcp_mct = 1;
  std::string messages;
  std::unique_ptr<opj_codec_t, opj_codec_closer> codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec) {
    report_error(r, path + ": OpenJPEG could not create an encoder");
    return false;
  }
  opj_set_error_handler(codec.get(), opj_message, &messages);
  if (!opj_setup_encoder(codec.get(), &params, image.get())) {
    report_error(r, path + ": OpenJPEG setup failed: " + messages);
    return false;
  }
  // Opening the stream empties an existing file, so this comes after the setup steps: if one of
  // those fails, the old file is still there.
  std::unique_ptr<opj_stream_t, opj_stream_closer> stream(
      opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE));
  if (!stream) {
    report_error(r, path + ": cannot write the file (" + std::strerror(errno) + ")");
    return false;
  }
  // The three steps must run in this order, and the first failure skips the rest.
  bool ok = opj_start_compress(codec.get(), image.get(), stream.get()) &&
            opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
  if (!ok)
    report_error(r, path + ": JPEG 2000 encoding failed: " +
                        (messages.empty() ? std::string(std::strerror(errno)) : messages));
  stream.reset();  // closes the file
  return ok;
}

}  // namespace make_issue
