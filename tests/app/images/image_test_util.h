// Helpers shared by the picture tests: files, PNM parsing, comparisons,
// JPEG segment surgery and a tiny hand-made JPEG.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace imgtest {

using bytes = std::vector<std::uint8_t>;

inline std::string golden(const std::string& name) {
  return std::string(SOLVANE_SOURCE_DIR) + "/tests/app/images/golden/" + name;
}

inline bytes read_file(const std::string& path) {
  bytes out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

inline void write_file(const std::string& path, const bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

struct pnm {
  int width = 0, height = 0, channels = 0, maxval = 0;
  bytes pixels;  // 8-bit samples (maxval 255 expected)
};

// Parses a binary P5/P6 file with maxval 255; channels 0 when it fails.
inline pnm parse_pnm(const bytes& d) {
  pnm p;
  std::size_t i = 0;
  auto skip_ws = [&] {
    for (;;) {
      while (i < d.size() && std::isspace(d[i])) i++;
      if (i < d.size() && d[i] == '#') {
        while (i < d.size() && d[i] != '\n') i++;
      } else {
        return;
      }
    }
  };
  auto number = [&] {
    skip_ws();
    int v = 0;
    while (i < d.size() && std::isdigit(d[i])) v = v * 10 + (d[i++] - '0');
    return v;
  };
  if (d.size() < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return p;
  const int ch = d[1] == '6' ? 3 : 1;
  i = 2;
  p.width = number();
  p.height = number();
  p.maxval = number();
  i++;  // one whitespace byte
  const std::size_t n = static_cast<std::size_t>(p.width) * p.height * ch;
  if (p.maxval != 255 || d.size() < i + n) return p;
  p.pixels.assign(d.begin() + static_cast<std::ptrdiff_t>(i),
                  d.begin() + static_cast<std::ptrdiff_t>(i + n));
  p.channels = ch;
  return p;
}

struct diff_stats {
  double psnr;  // infinity when equal
  int max_diff;
};

inline diff_stats compare(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double se = 0;
  int mx = 0;
  for (std::size_t i = 0; i < n; i++) {
    const int d = std::abs(a[i] - b[i]);
    se += d * d;
    if (d > mx) mx = d;
  }
  const double mse = n ? se / static_cast<double>(n) : 0;
  return {mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse), mx};
}

inline int run(const std::string& cmd) {
  return std::system(cmd.c_str());
}

// JPEG segment surgery on a whole file in memory.
struct segment {
  std::uint8_t marker;
  bytes payload;  // without the length field
};

// Splits a file into the segments before the scan and the rest (SOS
// segment and entropy data onwards, kept as raw bytes).
inline bool split_jpeg(const bytes& f, std::vector<segment>* segs, bytes* rest) {
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return false;
  std::size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xFF) {
    const std::uint8_t m = f[i + 1];
    if (m == 0xDA) {
      rest->assign(f.begin() + static_cast<std::ptrdiff_t>(i), f.end());
      return true;
    }
    const std::size_t len = static_cast<std::size_t>(f[i + 2] << 8 | f[i + 3]);
    if (len < 2 || i + 2 + len > f.size()) return false;
    segs->push_back({m, bytes(f.begin() + static_cast<std::ptrdiff_t>(i + 4),
                              f.begin() + static_cast<std::ptrdiff_t>(i + 2 + len))});
    i += 2 + len;
  }
  return false;
}

inline bytes join_jpeg(const std::vector<segment>& segs, const bytes& rest) {
  bytes out = {0xFF, 0xD8};
  for (const segment& s : segs) {
    const std::size_t len = s.payload.size() + 2;
    out.insert(out.end(), {0xFF, s.marker, static_cast<std::uint8_t>(len >> 8),
                           static_cast<std::uint8_t>(len)});
    out.insert(out.end(), s.payload.begin(), s.payload.end());
  }
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Rewrites every 8-bit DQT table into 16-bit entries (same values).
inline bytes dqt_to_16bit(const bytes& file) {
  std::vector<segment> segs;
  bytes rest;
  if (!split_jpeg(file, &segs, &rest)) return {};
  for (segment& s : segs) {
    if (s.marker != 0xDB) continue;
    bytes out;
    std::size_t i = 0;
    while (i < s.payload.size()) {
      const std::uint8_t pq = s.payload[i++];
      out.push_back(static_cast<std::uint8_t>(0x10 | (pq & 15)));
      for (int k = 0; k < 64; k++) {
        if (pq >> 4) {
          out.push_back(s.payload[i++]);
          out.push_back(s.payload[i++]);
        } else {
          out.push_back(0);
          out.push_back(s.payload[i++]);
        }
      }
    }
    s.payload = out;
  }
  return join_jpeg(segs, rest);
}

// The smallest useful baseline file: one 8x8 grey block (or w x h of them)
// whose DC and AC tables hold one 1-bit code for symbol 0 each; every block
// is "DC difference 0, end of block", i.e. two zero bits.
inline bytes tiny_jpeg(int width = 8, int height = 8, std::uint8_t entropy_byte = 0x00,
                       std::size_t entropy_len = 1) {
  bytes f = {0xFF, 0xD8};
  f.insert(f.end(), {0xFF, 0xDB, 0, 67, 0x00});
  for (int i = 0; i < 64; i++) f.push_back(1);
  f.insert(f.end(), {0xFF, 0xC0, 0, 11, 8, static_cast<std::uint8_t>(height >> 8),
                     static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8),
                     static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
  for (std::uint8_t tc : {0x00, 0x10}) {
    f.insert(f.end(), {0xFF, 0xC4, 0, 20, tc, 1});
    for (int i = 0; i < 15; i++) f.push_back(0);
    f.push_back(0);  // the one symbol: 0
  }
  f.insert(f.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
  for (std::size_t i = 0; i < entropy_len; i++) f.push_back(entropy_byte);
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

// A J2K codestream whose SIZ segment announces a width x height picture in
// one tile (the coded data stay those of the original).
inline bytes j2k_with_size(bytes cs, std::uint32_t width, std::uint32_t height) {
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; i++) cs[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  if (cs.size() < 32) return cs;
  put32(8, width), put32(12, height), put32(16, 0), put32(20, 0);  // Xsiz, Ysiz, offsets
  put32(24, width), put32(28, height);                             // tile size
  return cs;
}

// The codestream with its picture size and tile size set in the SIZ segment
// (no offsets).
inline bytes j2k_with_tiles(bytes cs, std::uint32_t width, std::uint32_t height,
                            std::uint32_t tile_w, std::uint32_t tile_h) {
  cs = j2k_with_size(std::move(cs), width, height);
  if (cs.size() < 32) return cs;
  for (int i = 0; i < 4; i++) {
    cs[24 + i] = static_cast<std::uint8_t>(tile_w >> (24 - 8 * i));
    cs[28 + i] = static_cast<std::uint8_t>(tile_h >> (24 - 8 * i));
  }
  return cs;
}

}  // namespace imgtest
