#include "tests/engine/audio/vorbis_module_writer.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void put(std::vector<std::uint8_t>& v, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>& v, const char* text, std::size_t size) {
  const std::size_t n = std::strlen(text);
  for (std::size_t i = 0; i < size; ++i)
    v.push_back(i < n ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{0});
}

void put_pages(std::vector<std::uint8_t>& out, ogg_stream_state& os, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }
}

// Mono 44100 Hz Vorbis of `frames` samples of a 440 Hz sine at `level`.
std::vector<std::uint8_t> encode_sine(int frames, float level) {
  std::vector<std::uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 1, 44100, 0.4f) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  put_pages(out, os, true);  // the audio starts on a page of its own

  constexpr double pi = 3.14159265358979323846;
  for (int done = 0; done <= frames;) {
    const int n = std::min(1024, frames - done);
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&vd, n);
      for (int i = 0; i < n; ++i)
        buffer[0][i] = level * static_cast<float>(std::sin(2 * pi * 440.0 * (done + i) / 44100.0));
    }
    vorbis_analysis_wrote(&vd, n);  // 0: the end of the stream
    done += n > 0 ? n : 1;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        put_pages(out, os, false);
      }
    }
  }
  put_pages(out, os, true);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace

std::vector<std::uint8_t> make_vorbis_module() {
  constexpr int frames = 22050;
  const std::vector<std::uint8_t> ogg = encode_sine(frames, 0.5f);
  if (ogg.empty()) return {};
  std::vector<std::uint8_t> v;
  // File header: 60 bytes, then 276 counted from the size field.
  put_text(v, "Extended Module: ", 17);
  put_text(v, "vorbis sample", 20);
  v.push_back(0x1a);
  put_text(v, "solvane test", 20);
  put(v, 0x0104, 2);                             // version
  put(v, 276, 4);                                // header size
  put(v, 1, 2);                                  // orders
  put(v, 0, 2);                                  // restart position
  put(v, 1, 2);                                  // channels
  put(v, 1, 2);                                  // patterns
  put(v, 1, 2);                                  // instruments
  put(v, 1, 2);                                  // linear slides
  put(v, 6, 2);                                  // speed
  put(v, 125, 2);                                // tempo (BPM)
  for (int i = 0; i < 256; ++i) v.push_back(0);  // order list: pattern 0
  // Pattern 0: 16 rows; row 0 plays C-4 with instrument 1, the rest empty.
  const std::uint8_t first_row[] = {49, 1, 0, 0, 0};
  put(v, 9, 4);  // pattern header size
  v.push_back(0);
  put(v, 16, 2);
  put(v, sizeof first_row + 15, 2);
  v.insert(v.end(), first_row, first_row + sizeof first_row);
  for (int row = 1; row < 16; ++row) v.push_back(0x80);  // packed: nothing
  // Instrument 1: one sample for every note, no envelopes.
  put(v, 263, 4);
  put_text(v, "sine", 22);
  v.push_back(0);  // type
  put(v, 1, 2);    // samples
  put(v, 40, 4);   // sample header size
  for (int i = 0; i < 230; ++i) v.push_back(0);
  // Sample header: the chunk is the decoded size in bytes, then the stream.
  put(v, static_cast<std::uint32_t>(4 + ogg.size()), 4);
  put(v, 0, 4);       // loop start
  put(v, 0, 4);       // loop length
  v.push_back(64);    // volume
  v.push_back(0);     // finetune
  v.push_back(0x10);  // 16-bit
  v.push_back(128);   // panning
  v.push_back(0);     // relative note
  v.push_back(0);
  put_text(v, "sine", 22);
  put(v, frames * 2, 4);
  v.insert(v.end(), ogg.begin(), ogg.end());
  return v;
}
