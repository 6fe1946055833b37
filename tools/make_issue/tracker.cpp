// A small ProTracker ("M.K.", four channels, 31 samples) module writer and
// the six demo tracks: synthesised samples (bass, pluck, pad, kick, snare,
// hi-hat) and patterns composed from a chord progression per track.
#include <cmath>
#include <cstring>

#include "engine/utils.h"
#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

constexpr double pi = 3.14159265358979323846;
// A sample played at period 428 (C-2) runs at about 8287 samples a second.
constexpr double c2_rate = 8287.0;

// Amiga periods (fine tune 0) of C-1 to B-3; note 0 is C-1.
constexpr std::array<std::uint16_t, 36> periods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

struct sample {
  const char* name;
  std::vector<std::int8_t> data;  // even length
  int volume = 64;
  int loop_start = 0;   // bytes
  int loop_length = 0;  // bytes; 0: no loop
};

struct lcg {
  std::uint32_t s;
  std::uint32_t next() {
    s = noise_step(s);
    return s >> 8;
  }
  double unit() { return (next() & 0xFFFF) / 32768.0 - 1.0; }  // -1 .. 1
};

std::int8_t to_s8(double v) {
  long x = std::lround(v * 127.0);
  if (x > 127) x = 127;
  if (x < -128) x = -128;
  return static_cast<std::int8_t>(x);
}

// Tones are tuned so that note C plays a C: one cycle every `cycle` samples.
sample make_bass() {
  sample s{"bass", {}, 56, 0, 0};
  const int cycle = 64;  // C-1 = about 65 Hz
  for (int k = 0; k < 16 * cycle; k++) {
    double ph = 2 * pi * k / cycle;
    double v = 0.6 * std::sin(ph) + 0.25 * std::sin(2 * ph) + 0.12 * std::sin(3 * ph);
    s.data.push_back(to_s8(v));
  }
  s.loop_start = 0;
  s.loop_length = 16 * cycle;
  return s;
}

sample make_pluck(lcg& rnd) {
  sample s{"pluck", {}, 48, 0, 0};
  // Karplus-Strong string: a noise burst in a delay line, averaged each pass.
  const int cycle = 32;
  std::vector<double> line(cycle);
  for (auto& v : line) v = rnd.unit() * 0.8;
  for (int k = 0; k < 5000; k++) {
    double v = line[static_cast<std::size_t>(k % cycle)];
    double next = line[static_cast<std::size_t>((k + 1) % cycle)];
    line[static_cast<std::size_t>(k % cycle)] = 0.996 * 0.5 * (v + next);
    s.data.push_back(to_s8(v));
  }
  return s;
}

sample make_pad() {
  sample s{"pad", {}, 30, 0, 0};
  const int cycle = 32;
  const int n = 64 * cycle;
  for (int k = 0; k < n; k++) {
    // Two slightly detuned triangles beat slowly: a soft chorus.
    double a = std::fmod(static_cast<double>(k) / cycle, 1.0);
    double b = std::fmod(static_cast<double>(k) * 63 / (64.0 * cycle), 1.0);
    double ta = 4 * std::fabs(a - 0.5) - 1, tb = 4 * std::fabs(b - 0.5) - 1;
    s.data.push_back(to_s8(0.45 * (ta + tb)));
  }
  s.loop_length = n;
  return s;
}

sample make_kick() {
  sample s{"kick", {}, 64, 0, 0};
  double ph = 0;
  for (int k = 0; k < 2400; k++) {
    double t = k / c2_rate;
    double f = 45 + 110 * std::exp(-t * 30);
    ph += 2 * pi * f / c2_rate;
    s.data.push_back(to_s8(std::sin(ph) * std::exp(-t * 9)));
  }
  return s;
}

sample make_snare(lcg& rnd) {
  sample s{"snare", {}, 44, 0, 0};
  for (int k = 0; k < 2600; k++) {
    double t = k / c2_rate;
    double v =
        0.7 * rnd.unit() * std::exp(-t * 16) + 0.4 * std::sin(2 * pi * 190 * t) * std::exp(-t * 25);
    s.data.push_back(to_s8(v));
  }
  return s;
}

sample make_hihat(lcg& rnd) {
  sample s{"hihat", {}, 28, 0, 0};
  double prev = 0;
  for (int k = 0; k < 700; k++) {
    double t = k / c2_rate;
    double n = rnd.unit();
    s.data.push_back(to_s8((n - prev) * 0.5 * std::exp(-t * 60)));  // high-passed noise
    prev = n;
  }
  return s;
}

struct cell {
  int note = -1;  // 0..35, -1 none
  int instrument = 0;
  int effect = 0;
  int param = 0;
};
using pattern = std::array<std::array<cell, 4>, 64>;

void put_be16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

std::vector<std::uint8_t> write_module(const std::string& title, std::vector<sample> samples,
                                       const std::vector<pattern>& patterns,
                                       const std::vector<int>& order) {
  std::vector<std::uint8_t> out;
  auto put_text = [&](const std::string& t, std::size_t n) {
    for (std::size_t i = 0; i < n; i++)
      out.push_back(i < t.size() ? static_cast<std::uint8_t>(t[i]) : 0);
  };
  put_text(title, 20);
  for (std::size_t i = 0; i < 31; i++) {
    if (i < samples.size()) {
      sample& s = samples[i];
      if (s.data.size() % 2) s.data.push_back(0);
      put_text(s.name, 22);
      put_be16(out, static_cast<int>(s.data.size() / 2));
      out.push_back(0);  // fine tune
      out.push_back(static_cast<std::uint8_t>(s.volume));
      put_be16(out, s.loop_start / 2);
      put_be16(out, s.loop_length > 0 ? s.loop_length / 2 : 1);
    } else {
      put_text("", 22);
      put_be16(out, 0);
      out.push_back(0);
      out.push_back(0);
      put_be16(out, 0);
      put_be16(out, 1);
    }
  }
  out.push_back(static_cast<std::uint8_t>(order.size()));
  out.push_back(127);
  for (std::size_t i = 0; i < 128; i++)
    out.push_back(i < order.size() ? static_cast<std::uint8_t>(order[i]) : 0);
  put_text("M.K.", 4);
  for (const pattern& p : patterns) {
    for (const auto& row : p) {
      for (const cell& c : row) {
        const int period = c.note >= 0 ? periods[static_cast<std::size_t>(c.note)] : 0;
        const int ins = c.note >= 0 ? c.instrument : 0;
        out.push_back(static_cast<std::uint8_t>((ins & 0xF0) | ((period >> 8) & 0x0F)));
        out.push_back(static_cast<std::uint8_t>(period & 0xFF));
        out.push_back(static_cast<std::uint8_t>(((ins & 0x0F) << 4) | (c.effect & 0x0F)));
        out.push_back(static_cast<std::uint8_t>(c.param));
      }
    }
  }
  for (const sample& s : samples)
    for (std::int8_t v : s.data) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

enum { ins_bass = 1, ins_pluck, ins_pad, ins_kick, ins_snare, ins_hihat };

struct track_style {
  const char* title;
  int root;  // semitone of the key, 0 = C
  bool minor;
  int bpm;
  std::array<int, 4> chords;  // scale degrees of the four bars
};

constexpr std::array<track_style, 6> styles = {{
    {"kalmaris: harbour", 9, true, 112, {0, 5, 2, 6}},   // A minor
    {"kalmaris: tide", 2, false, 124, {0, 4, 5, 3}},     // D major
    {"kalmaris: lanterns", 4, true, 100, {0, 3, 6, 4}},  // E minor
    {"kalmaris: fractal", 7, false, 132, {0, 5, 3, 4}},  // G major
    {"kalmaris: night", 0, true, 96, {0, 6, 5, 4}},      // C minor
    {"kalmaris: gulls", 5, false, 118, {0, 3, 4, 0}},    // F major
}};

int scale_note(const track_style& st, int degree) {
  static constexpr std::array<int, 7> major = {0, 2, 4, 5, 7, 9, 11};
  static constexpr std::array<int, 7> minor = {0, 2, 3, 5, 7, 8, 10};
  const auto& sc = st.minor ? minor : major;
  int oct = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
  int d = degree - oct * 7;
  return st.root + 12 * oct + sc[static_cast<std::size_t>(d)];
}

int clamp_note(int n) {
  while (n < 0) n += 12;
  while (n > 35) n -= 12;
  return n;
}

// kind 0: intro (bass, pad), 1 and 2: full with two melodies, 3: break.
pattern compose_pattern(const track_style& st, int kind, lcg& rnd, bool first) {
  pattern p{};
  int melody = 7 + 2;  // scale degree of the lead, around the upper octave
  for (int bar = 0; bar < 4; bar++) {
    const int chord = st.chords[static_cast<std::size_t>(bar)];
    for (int r = 0; r < 16; r++) {
      const int row = bar * 16 + r;
      auto& c = p[static_cast<std::size_t>(row)];
      // Bass: the chord's root, an octave jump on the off beats.
      if (kind != 3 && (r % 4 == 0 || (kind != 0 && r == 10))) {
        int n = scale_note(st, chord) + (r == 10 || r == 6 ? 12 : 0);
        c[0] = cell{clamp_note(n % 24), ins_bass, 0, 0};
      } else if (kind == 3 && r == 0) {
        c[0] = cell{clamp_note(scale_note(st, chord)), ins_bass, 0, 0};
      }
      // Drums and hi-hat share channel 1.
      if (kind == 1 || kind == 2) {
        if (r == 0 || r == 8 + 2 * (kind == 2))
          c[1] = cell{24, ins_kick, 0, 0};
        else if (r == 4 || r == 12)
          c[1] = cell{24, ins_snare, 0, 0};
        else if (r % 2 == 0)
          c[1] = cell{24, ins_hihat, 0xC, r % 4 == 2 ? 40 : 24};
      } else if (kind == 3 && r % 4 == 0) {
        c[1] = cell{24, ins_hihat, 0xC, 30};
      }
      // Pad: the chord's third and fifth, one per half bar.
      if (r == 0 || r == 8) {
        int n = scale_note(st, chord + (r == 0 ? 2 : 4)) + 12;
        c[2] = cell{clamp_note(n), ins_pad, 0xC, kind == 3 ? 40 : 28};
      }
      // Lead: a random walk over the scale, on the chord tones at bar starts.
      if (kind != 0 && r % 2 == 0 && (rnd.next() % 8 < (kind == 3 ? 3u : 6u) || r == 0)) {
        if (r == 0)
          melody = 7 + chord % 7;
        else
          melody += static_cast<int>(rnd.next() % 5) - 2;
        if (melody < 4) melody = 4;
        if (melody > 13) melody = 13;
        c[3] = cell{clamp_note(scale_note(st, melody) + 12), ins_pluck, 0, 0};
      }
    }
  }
  if (first) {
    p[0][1].effect = 0xF;  // tempo in beats per minute
    p[0][1].param = st.bpm;
  }
  return p;
}

}  // namespace

std::vector<std::uint8_t> compose_module(int index) {
  const track_style& st = styles[static_cast<std::size_t>(((index % 6) + 6) % 6)];
  lcg rnd{0x5eed0000u + static_cast<std::uint32_t>(index) * 7919u};
  std::vector<sample> samples;
  samples.push_back(make_bass());
  samples.push_back(make_pluck(rnd));
  samples.push_back(make_pad());
  samples.push_back(make_kick());
  samples.push_back(make_snare(rnd));
  samples.push_back(make_hihat(rnd));
  std::vector<pattern> patterns;
  patterns.push_back(compose_pattern(st, 0, rnd, true));
  patterns.push_back(compose_pattern(st, 1, rnd, false));
  patterns.push_back(compose_pattern(st, 2, rnd, false));
  patterns.push_back(compose_pattern(st, 3, rnd, false));
  const std::vector<int> order = {0, 1, 2, 3, 1, 2};
  return write_module(st.title, std::move(samples), patterns, order);
}

}  // namespace make_issue
