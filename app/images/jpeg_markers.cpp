// Marker stage of the JPEG decoder: the tables, the frame and the scan
// header, read up to the start of the entropy-coded data.
#include <cstring>

#include "app/images/jpeg.h"
#include "app/images/jpeg_stages.h"

namespace {

using jpeg_stage::jpeg_input;
using jpeg_stage::skip_bytes;
using jpeg_stage::sync_input;

// Reads one table-class byte's table of a DHT payload; false stops the
// marker reader (bad table number or more than 256 symbols).
bool read_dht_table(std::int32_t* remaining) {
  const std::int32_t tc = jpeg_read_byte();
  const std::int32_t number = tc & 15;
  if (number > 3) return false;
  jpeg_huffman_table_t t;
  std::memset(&t, 0, sizeof t);
  std::int32_t total = 0;
  for (int i = 0; i < 16; i++) {
    t.counts[i] = static_cast<std::uint8_t>(jpeg_read_byte());
    total += t.counts[i];
  }
  if (total > 256) return false;
  for (std::int32_t i = 0; i < total; i++)
    t.values[i] = static_cast<std::uint8_t>(jpeg_read_byte());
  std::uint32_t code = 0;
  std::int32_t idx = 0;
  for (int len = 1; len <= 16; len++) {
    for (int i = 0; i < t.counts[len - 1]; i++) {
      t.lengths[idx] = static_cast<std::uint8_t>(len);
      t.codes[idx] = static_cast<std::uint16_t>(code);
      idx++;
      code++;
    }
    code <<= 1;
  }
  const bool ac = (tc & 0x10) != 0;
  (ac ? jpeg_file.ac_tables : jpeg_file.dc_tables)[number] = t;
  *remaining -= 17 + total;
  return true;
}

bool read_dqt_table(std::int32_t* remaining) {
  const std::int32_t pq = jpeg_read_byte();
  const std::int32_t number = pq & 15;
  if (number > 3) return false;
  std::int32_t* q = jpeg_file.qtables[number];
  if ((pq >> 4) == 0) {
    for (int i = 0; i < 64; i++) q[i] = jpeg_read_byte();
    *remaining -= 65;
  } else {
    for (int i = 0; i < 64; i++) q[i] = jpeg_read_word();
    *remaining -= 129;
  }
  return true;
}

std::uint64_t jpeg_file_bytes;

// Size of jpeg_file.file, without moving its read position; 0 when unknown.
std::uint64_t current_file_size() {
  std::FILE* f = jpeg_file.file;
  if (!f) return 0;
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// Frame header; false when it fails the length check or the bounds, and the
// frame then counts as absent.
bool read_sof0(std::int32_t length) {
  const std::int32_t precision = jpeg_read_byte();
  const std::int32_t height = jpeg_read_word();
  const std::int32_t width = jpeg_read_word();
  const std::int32_t n = jpeg_read_byte();
  if (length != 8 + 3 * n) return false;
  if (n != 1 && n != 3) return false;
  jpeg_component_t comps[3] = {};
  for (std::int32_t i = 0; i < n; i++) {
    comps[i].id = jpeg_read_byte();
    const std::int32_t hv = jpeg_read_byte();
    comps[i].h = hv >> 4;
    comps[i].v = hv & 15;
    comps[i].tq = jpeg_read_byte();
    if (comps[i].h == 0 || comps[i].v == 0 || comps[i].tq > 3) return false;
  }
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > JPEG_MAX_PIXELS || pixels > jpeg_file_bytes * JPEG_MAX_PIXELS_PER_FILE_BYTE)
    return false;
  jpeg_file.precision = precision;
  jpeg_file.height = height;
  jpeg_file.width = width;
  jpeg_file.components_num = n;
  for (std::int32_t i = 0; i < 3; i++) jpeg_file.components[i] = comps[i];
  return true;
}

bool read_sos() {
  const std::int32_t ns = jpeg_read_byte();
  bool in_scan[3] = {false, false, false};
  for (std::int32_t i = 0; i < ns; i++) {
    const std::int32_t id = jpeg_read_byte();
    const std::int32_t t = jpeg_read_byte();
    const std::int32_t td = t >> 4;
    const std::int32_t ta = t & 15;
    if (td > 3 || ta > 3) return false;
    for (std::int32_t c = 0; c < jpeg_file.components_num; c++) {
      if (jpeg_file.components[c].id == id) {
        jpeg_file.components[c].td = td;
        jpeg_file.components[c].ta = ta;
        in_scan[c] = true;
      }
    }
  }
  jpeg_file.ss = jpeg_read_byte();
  jpeg_file.se = jpeg_read_byte();
  const std::int32_t a = jpeg_read_byte();
  jpeg_file.ah = a >> 4;
  jpeg_file.al = a & 15;
  // Only one scan is decoded: a file whose first scan leaves components to
  // later scans is refused like a progressive one (no frame, 0 x 0).
  for (std::int32_t c = 0; c < jpeg_file.components_num; c++) {
    if (!in_scan[c]) {
      jpeg_file.width = jpeg_file.height = jpeg_file.components_num = 0;
      return false;
    }
  }
  return true;
}

}  // namespace

std::int32_t jpeg_readmarkers() {
  sync_input();
  jpeg_file_bytes = current_file_size();
  for (;;) {
    if (jpeg_read_byte() != 0xFF || jpeg_input.eof) return 0;
    const std::int32_t code = jpeg_read_byte();
    if (jpeg_input.eof) return 0;
    if (code == 0xD8) continue;  // SOI
    const std::int32_t length = jpeg_read_word();
    std::int32_t payload = length - 2;
    switch (code) {
      case 0xC0:
        if (!read_sof0(length)) {
          jpeg_file.width = jpeg_file.height = jpeg_file.components_num = 0;
          return 0;
        }
        break;
      case 0xC4:
        while (payload > 0) {
          if (!read_dht_table(&payload)) return 0;
          if (jpeg_input.eof) return 0;
        }
        break;
      case 0xDB:
        while (payload > 0) {
          if (!read_dqt_table(&payload)) return 0;
          if (jpeg_input.eof) return 0;
        }
        break;
      case 0xDD:
        jpeg_file.restart_interval = jpeg_read_word();
        break;
      case 0xDA:
        return read_sos() ? 1 : 0;
      case 0xC1:
      case 0xC2:
      case 0xC3:
      case 0xC5:
      case 0xC6:
      case 0xC7:
      case 0xC8:
      case 0xC9:
      case 0xCA:
      case 0xCB:
      case 0xCD:
      case 0xCE:
      case 0xCF:
      case 0xD9:
        return 0;
      default:
        // DAC, RSTn, DNL, APPn, COM and everything else: skipped.
        skip_bytes(payload);
        break;
    }
  }
}
