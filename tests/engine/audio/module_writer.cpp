/*
 * Builds a ProTracker file image in one zeroed buffer, writing the header, a single pattern and
 * the sample at fixed offsets, so fields left unwritten stay zero. write_module saves the same
 * bytes to disk.
 */
#include "tests/engine/audio/module_writer.h"

#include <fstream>

namespace {

// High byte first, as the format stores its words: 428 becomes 0x01, 0xac.
void put16(std::vector<std::uint8_t>& v, std::size_t at, unsigned value) {
  v[at] = static_cast<std::uint8_t>(value >> 8);
  v[at + 1] = static_cast<std::uint8_t>(value);
}

// The sample number is split over bytes 0 and 2: sample 1, period 428, effect 0xf, param 2 gives
// 01 ac 1f 02.
void cell(std::vector<std::uint8_t>& v, std::size_t at, unsigned sample, unsigned period,
          unsigned effect, unsigned param) {
  v[at] = static_cast<std::uint8_t>((sample & 0xf0) | (period >> 8));
  v[at + 1] = static_cast<std::uint8_t>(period);
  v[at + 2] = static_cast<std::uint8_t>(((sample & 0x0f) << 4) | effect);
  v[at + 3] = static_cast<std::uint8_t>(param);
}

}  // namespace

std::vector<std::uint8_t> make_module(int rows, int speed, int level) {
  constexpr unsigned sample_words = 16;
  constexpr std::size_t header = 20 + 31 * 30 + 2 + 128 + 4;
  std::vector<std::uint8_t> v(header + 64 * 4 * 4 + sample_words * 2, 0);
  const char title[] = "test";
  std::copy(title, title + 4, v.begin());
  // Sample 1: a looped square wave at full volume.
  const std::size_t s1 = 20;
  put16(v, s1 + 22, sample_words);
  v[s1 + 25] = 64;
  put16(v, s1 + 26, 0);
  put16(v, s1 + 28, sample_words);
  for (int i = 1; i < 31; ++i) put16(v, 20 + 30 * i + 28, 1);  // empty samples: no loop
  const std::size_t song = 20 + 31 * 30;
  v[song] = 1;  // one order
  v[song + 1] = 127;
  v[song + 2] = 0;  // pattern 0
  v[header - 4] = 'M';
  v[header - 3] = '.';
  v[header - 2] = 'K';
  v[header - 1] = '.';
  const std::size_t pat = header;
  // Speed must stay below 32, since effect F takes larger values as a tempo.
  cell(v, pat + 0, 1, 428, 0xf, static_cast<unsigned>(speed));  // C-3, speed
  cell(v, pat + 4, 0, 0, 0xf, 125);                             // 125 BPM
  // Effect D on the last wanted row leaves the pattern early, and with one order the song ends
  // there; rows = 5 puts it in row 4.
  if (rows < 64) cell(v, pat + (static_cast<std::size_t>(rows) - 1) * 16 + 8, 0, 0, 0xd, 0);
  std::uint8_t* data = &v[header + 64 * 16];
  // Signed 8-bit samples: level 100 gives 16 bytes of 0x64, then 16 of 0x9c.
  for (unsigned i = 0; i < sample_words * 2; ++i)
    data[i] = static_cast<std::uint8_t>(i < sample_words ? level : -level);
  return v;
}

void write_module(const std::string& path, int rows, int speed, int level) {
  const auto v = make_module(rows, speed, level);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}
