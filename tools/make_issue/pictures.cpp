// Reading PNG/JPEG sources, resampling, and writing the viewer's JPEG and
// JPEG 2000 files with libpng, libjpeg-turbo and OpenJPEG.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <openjpeg.h>
#include <png.h>
#include <turbojpeg.h>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

struct tj_closer {
  void operator()(void* h) const { tjDestroy(h); }
};
using tj_handle = std::unique_ptr<void, tj_closer>;

bool read_png(const std::string& path, const std::string& bytes, picture& out, report& r) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    report_error(r, path + ": unreadable PNG (" + img.message + ")");
    return false;
  }
  if (img.width == 0 || img.height == 0 || img.width > 8192 || img.height > 8192) {
    png_image_free(&img);
    report_error(r, path + ": PNG size " + std::to_string(img.width) + "x" +
                        std::to_string(img.height) + " is out of range (1 to 8192)");
    return false;
  }
  img.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.channels = 4;
  out.pixels.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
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
  if (w <= 0 || ht <= 0 || w > 8192 || ht > 8192) {
    report_error(r, path + ": unreadable JPEG (size " + std::to_string(w) + "x" +
                        std::to_string(ht) + " is out of range 1 to 8192)");
    return false;
  }
  out.width = w;
  out.height = ht;
  out.channels = 4;
  out.pixels.assign(static_cast<std::size_t>(w) * ht * 4, 0);
  if (tjDecompress2(h.get(), data, bytes.size(), out.pixels.data(), w, 0, ht, TJPF_RGBA,
                    TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(h.get()) == TJERR_FATAL) {
    report_error(r, path + ": unreadable JPEG (" + tjGetErrorStr2(h.get()) + ")");
    return false;
  }
  return true;
}

// Tent-filter weights for one axis: for each output index the first source
// index and the weights of the source samples it averages.
struct axis_weights {
  std::vector<int> first;
  std::vector<std::vector<float>> w;
};

axis_weights make_weights(int src, int dst) {
  axis_weights a;
  a.first.resize(static_cast<std::size_t>(dst));
  a.w.resize(static_cast<std::size_t>(dst));
  const double scale = static_cast<double>(src) / dst;
  const double radius = std::max(1.0, scale);
  for (int o = 0; o < dst; o++) {
    const double centre = (o + 0.5) * scale - 0.5;
    int lo = static_cast<int>(std::floor(centre - radius)) + 1;
    int hi = static_cast<int>(std::ceil(centre + radius)) - 1;
    lo = std::max(lo, 0);
    hi = std::min(hi, src - 1);
    std::vector<float> w;
    double sum = 0;
    for (int s = lo; s <= hi; s++) {
      double d = 1.0 - std::fabs(s - centre) / radius;
      if (d < 0) d = 0;
      w.push_back(static_cast<float>(d));
      sum += d;
    }
    if (sum <= 0) {  // degenerate: take the nearest sample
      lo = std::clamp(static_cast<int>(std::lround(centre)), 0, src - 1);
      w.assign(1, 1.0f);
      sum = 1;
    }
    for (auto& x : w) x = static_cast<float>(x / sum);
    a.first[static_cast<std::size_t>(o)] = lo;
    a.w[static_cast<std::size_t>(o)] = std::move(w);
  }
  return a;
}

}  // namespace

bool read_picture(const std::string& path, picture& out, report& r) {
  std::string bytes;
  if (!read_file(path, bytes)) {
    report_error(r, path + ": cannot read the file");
    return false;
  }
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    return read_png(path, bytes, out, r);
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0)
    return read_jpeg_file(path, bytes, out, r);
  report_error(r, path + ": not a PNG or JPEG picture");
  return false;
}

picture scale_picture(const picture& in, int width, int height) {
  picture out;
  out.width = width;
  out.height = height;
  out.channels = in.channels;
  out.pixels.assign(static_cast<std::size_t>(width) * height * in.channels, 0);
  if (in.width <= 0 || in.height <= 0 || width <= 0 || height <= 0) return out;
  const int ch = in.channels;
  const axis_weights ax = make_weights(in.width, width);
  const axis_weights ay = make_weights(in.height, height);
  // Horizontal pass into floats, then vertical pass into bytes.
  std::vector<float> tmp(static_cast<std::size_t>(width) * in.height * ch);
  for (int y = 0; y < in.height; y++) {
    const std::uint8_t* row = &in.pixels[static_cast<std::size_t>(y) * in.width * ch];
    for (int x = 0; x < width; x++) {
      const auto& w = ax.w[static_cast<std::size_t>(x)];
      const int f = ax.first[static_cast<std::size_t>(x)];
      for (int c = 0; c < ch; c++) {
        float s = 0;
        for (std::size_t k = 0; k < w.size(); k++)
          s += w[k] * row[(f + static_cast<int>(k)) * ch + c];
        tmp[(static_cast<std::size_t>(y) * width + x) * ch + c] = s;
      }
    }
  }
  for (int y = 0; y < height; y++) {
    const auto& w = ay.w[static_cast<std::size_t>(y)];
    const int f = ay.first[static_cast<std::size_t>(y)];
    for (int x = 0; x < width; x++) {
      for (int c = 0; c < ch; c++) {
        float s = 0;
        for (std::size_t k = 0; k < w.size(); k++)
          s += w[k] * tmp[((static_cast<std::size_t>(f) + k) * width + x) * ch + c];
        out.pixels[(static_cast<std::size_t>(y) * width + x) * ch + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(s), 0L, 255L));
      }
    }
  }
  return out;
}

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
  tjFree(buf);
  if (!ok) report_error(r, path + ": cannot write the file");
  return ok;
}

namespace {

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

}  // namespace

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
  image->x0 = image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(rgb.width);
  image->y1 = static_cast<OPJ_UINT32>(rgb.height);
  const std::size_t n = static_cast<std::size_t>(rgb.width) * rgb.height;
  for (int c = 0; c < 3; c++) {
    for (std::size_t i = 0; i < n; i++) image->comps[c].data[i] = rgb.pixels[i * 3 + c];
  }
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.cp_disto_alloc = 1;
  params.tcp_rates[0] = rate;  // compression ratio; 0 = lossless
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
  std::unique_ptr<opj_stream_t, opj_stream_closer> stream(
      opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE));
  if (!stream) {
    report_error(r, path + ": cannot write the file");
    return false;
  }
  bool ok = opj_start_compress(codec.get(), image.get(), stream.get()) &&
            opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
  if (!ok) report_error(r, path + ": JPEG 2000 encoding failed: " + messages);
  return ok;
}

}  // namespace make_issue
