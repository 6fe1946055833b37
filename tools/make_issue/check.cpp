// Checking a finished issue the way the viewer will read it: the pictures
// through our own loaders, the font through the viewer's measuring, the
// texts through its line breaking and the scene table's column widths.
// Without those libraries (an early build) the reference libraries and a
// local copy of the measuring stand in.
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "tools/make_issue/make_issue.h"

#if MAKE_ISSUE_WITH_IMAGES
#include "app/images/image.h"
#include "app/images/j2k.h"
#include "app/images/jpeg.h"
#include "engine/debug_log.h"
#include "engine/memory.h"
#else
#include <openjpeg.h>
#endif
#include <turbojpeg.h>
#if MAKE_ISSUE_WITH_VIEWER
#include "app/viewer/font.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#endif
#if MAKE_ISSUE_WITH_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

namespace make_issue {

namespace {

struct decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // grey (1 byte) or RGB (3 bytes)
};

#if MAKE_ISSUE_WITH_IMAGES
// kind: 0 JPEG colour, 1 JPEG grey, 2 JPEG 2000 (colour).
bool decode(const std::string& path, int kind, decoded& out) {
  image* img = kind == 2 ? load_j2k(path.c_str(), 0) : load_jpeg(path.c_str(), kind);
  if (!img) return false;
  bool ok = img->data && img->xsize > 0 && img->ysize > 0;
  if (ok) {
    out.width = img->xsize;
    out.height = img->ysize;
    const std::size_t n = static_cast<std::size_t>(img->xsize) * img->ysize * (kind == 1 ? 1 : 3);
    out.pixels.assign(img->data, img->data + n);
  }
  clear_image(img);
  return ok;
}
#else
bool decode(const std::string& path, int kind, decoded& out) {
  std::string bytes;
  if (!read_file(path, bytes) || bytes.empty()) return false;
  const int ch = kind == 1 ? 1 : 3;
  if (kind != 2) {
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, cs = 0;
    auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
    bool ok =
        h && tjDecompressHeader3(h, d, bytes.size(), &w, &ht, &sub, &cs) == 0 && w > 0 && ht > 0;
    if (ok) {
      out.width = w;
      out.height = ht;
      out.pixels.assign(static_cast<std::size_t>(w) * ht * ch, 0);
      ok = tjDecompress2(h, d, bytes.size(), out.pixels.data(), w, 0, ht,
                         ch == 1 ? TJPF_GRAY : TJPF_RGB, 0) == 0;
    }
    if (h) tjDestroy(h);
    return ok;
  }
  // JPEG 2000 codestream from memory.
  struct mem {
    const std::string* b;
    std::size_t pos;
  } m{&bytes, 0};
  opj_stream_t* s = opj_stream_default_create(OPJ_TRUE);
  opj_stream_set_user_data(s, &m, nullptr);
  opj_stream_set_user_data_length(s, bytes.size());
  opj_stream_set_read_function(s, [](void* buf, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
    auto* mm = static_cast<mem*>(u);
    if (mm->pos >= mm->b->size()) return static_cast<OPJ_SIZE_T>(-1);
    n = std::min<OPJ_SIZE_T>(n, mm->b->size() - mm->pos);
    std::memcpy(buf, mm->b->data() + mm->pos, n);
    mm->pos += n;
    return n;
  });
  opj_stream_set_skip_function(s, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
    auto* mm = static_cast<mem*>(u);
    mm->pos += static_cast<std::size_t>(n);
    return n;
  });
  opj_stream_set_seek_function(s, [](OPJ_OFF_T n, void* u) -> OPJ_BOOL {
    static_cast<mem*>(u)->pos = static_cast<std::size_t>(n);
    return OPJ_TRUE;
  });
  opj_codec_t* c = opj_create_decompress(OPJ_CODEC_J2K);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  opj_image_t* img = nullptr;
  bool ok = opj_setup_decoder(c, &p) && opj_read_header(s, c, &img) && opj_decode(c, s, img) &&
            opj_end_decompress(c, s) && img->numcomps >= 3;
  if (ok) {
    out.width = static_cast<int>(img->comps[0].w);
    out.height = static_cast<int>(img->comps[0].h);
    const std::size_t n = static_cast<std::size_t>(out.width) * out.height;
    out.pixels.resize(n * 3);
    for (std::size_t i = 0; i < n; i++)
      for (int k = 0; k < 3; k++)
        out.pixels[i * 3 + k] = static_cast<std::uint8_t>(img->comps[k].data[i]);
  }
  if (img) opj_image_destroy(img);
  opj_destroy_codec(c);
  opj_stream_destroy(s);
  return ok;
}
#endif

// The font as the viewer sees it: cell size and each code's width.
struct font_metrics {
  int charx = 0, chary = 0;
  std::array<int, 256> width{};
};

#if MAKE_ISSUE_WITH_VIEWER
bool measure(const std::string& path, font_metrics& m) {
  if (!load_font(path.c_str(), 32, 8) || !font) return false;
  m.charx = charx;
  m.chary = chary;
  for (int c = 0; c < 256; c++) m.width[static_cast<std::size_t>(c)] = csize[c];
  close_font();
  return m.charx > 0 && m.chary > 0;
}
#else
bool measure(const std::string& path, font_metrics& m) {
  decoded d;
  if (!decode(path, 1, d)) return false;
  const int cw = d.width * 512 / 32, chh = d.height * 512 / 8;
  const int cellw = cw >> 9, cellh = chh >> 9;
  for (int g = 0; g < 256; g++) {
    const int x0 = ((g % 32) * cw) >> 9, y0 = ((g / 32) * chh) >> 9;
    int left = cellw, right = 0;
    for (int y = 0; y < cellh; y++)
      for (int c = 0; c < cellw; c++) {
        const int px = x0 + c, py = y0 + y;
        if (px < d.width && py < d.height &&
            d.pixels[static_cast<std::size_t>(py) * d.width + px] > 5)
          left = std::min(left, c), right = std::max(right, c);
      }
    const int w = static_cast<std::int8_t>(static_cast<std::uint8_t>(right - left + 1));
    m.width[static_cast<std::size_t>(g)] = w >= 0 ? w : static_cast<std::int8_t>(cw & 0xFF);
  }
  m.charx = cellw;
  m.chary = cellh;
  return cellw > 0 && cellh > 0;
}
#endif

int char_width(const font_metrics& m, std::uint8_t c) {
  if (c < 32 || c == '#' || c == '^') return 0;
  if (c == 32) return m.charx / 2;
  if (c == 133) return 3 * m.width['.'] + 4;
  return m.width[c];
}

// Start and length of every laid-out line, as the viewer breaks the text.
struct layout {
  std::vector<int> start, size;
};

#if MAKE_ISSUE_WITH_VIEWER
layout break_lines(std::string text, int width, const font_metrics&) {
  layout l;
  std::vector<std::uint8_t> buf(text.begin(), text.end());
  buf.push_back(0);
  prepare_text(buf.data(), width, nullptr);
  for (int k = 0; k < lines; k++) l.start.push_back(line_ptr[k]), l.size.push_back(line_size[k]);
  return l;
}
#else
layout break_lines(std::string text, int width, const font_metrics& m) {
  layout l;
  const auto at = [&](int i) -> std::uint8_t {
    return i >= 0 && i < static_cast<int>(text.size())
               ? static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)])
               : 0;
  };
  int s = 0, i = 0, w = 0;
  l.start.push_back(0);
  while (at(i) != 0) {
    const std::uint8_t c = at(i);
    int cost = (c == 13 || c == 10) ? 0 : char_width(m, c);
    if (cost) cost += 2;
    w += cost;
    if (w <= width && c != 13) {
      i++;
      continue;
    }
    int b = i;
    while (b >= s && at(b) != ' ' && at(b) != 13 && at(b) != 10) b--;
    if (b < s) b = i > s ? i - 1 : i;  // a word wider than the column: cut it
    l.size.push_back(b - s);
    s = b + 1;
    if (at(s) == 13 || at(s) == 10) s++;
    l.start.push_back(s);
    w = 0;
    i = b + 1;
  }
  l.size.push_back(i - s);
  return l;
}
#endif

// Column width, background file and its loader of each page, from the
// viewer's scene table when it is linked in.
int page_width(int page) {
#if MAKE_ISSUE_WITH_VIEWER
  return scene_table[page].width;
#else
  return page_column_width(page);
#endif
}

std::string page_background(int page) {
#if MAKE_ISSUE_WITH_VIEWER
  const std::string path = scene_table[page].background;  // "data/backNN..."
  return path.compare(0, 5, "data/") == 0 ? path.substr(5) : path;
#else
  return page_background_name(page);
#endif
}

bool page_background_is_jpeg(int page) {
#if MAKE_ISSUE_WITH_VIEWER
  return scene_table[page].jpeg != 0;
#else
  return page == 17;
#endif
}

std::string page_text_name(int n) {
  return n < page_count ? two_digits(n) + ".txt" : "txt_.txt";
}

// A text's findings name `label` and, with `positions`, the source's line
// and column of each byte rather than the Windows-1251 copy's.
void check_text(const std::string& label, const std::string& text, int column,
                const font_metrics& fm, const std::vector<text_position>* positions, report& r) {
  if (text.size() > 63999)
    report_error(
        r, label + ": " + std::to_string(text.size()) + " bytes; the viewer reads only 63999");
  int line = 1, col = 1;
  const auto place = [&](std::size_t i, int l, int c, bool with_column) {
    if (positions && i < positions->size()) l = (*positions)[i].line, c = (*positions)[i].column;
    return label + ":" + std::to_string(l) +
           (with_column ? std::string(":") + std::to_string(c) : "") + ": ";
  };
  std::size_t word_start = 0;
  int word_w = 0, word_line = 1, word_col = 1;
  std::vector<int> no_ink_reported(256, 0);
  auto end_word = [&](std::size_t end) {
    if (word_w > column)
      report_warning(r, place(word_start, word_line, word_col, true) + "word \"" +
                            cp1251_to_utf8(text.substr(word_start, end - word_start)) + "\" is " +
                            std::to_string(word_w) + " pixels wide, the column " +
                            std::to_string(column));
    word_w = 0;
  };
  for (std::size_t i = 0; i < text.size(); i++) {
    const std::uint8_t c = static_cast<std::uint8_t>(text[i]);
    if (c == 0) {
      report_error(r, place(i, line, col, true) + "zero byte ends the text");
      break;
    }
    if (c == '\r' || c == '\n' || c == ' ') {
      end_word(i);
      if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
        report_warning(r,
                       place(i, line, col, false) + "a lone LF does not end a line in the viewer");
      if (c == '\r') line++, col = 0;
      if (c != '\n') col++;
      continue;
    }
    if (word_w == 0) word_start = i, word_line = line, word_col = col;
    const int w = char_width(fm, c);
    if (w > 0) word_w += w + 2;
    if (c > 32 && c != '#' && c != '^' && c != 133 && w <= 0 && !no_ink_reported[c]) {
      no_ink_reported[c] = 1;
      report_error(r, place(i, line, col, true) + "code " + std::to_string(c) +
                          " has no ink in the font (invisible)");
    }
    col++;
  }
  end_word(text.size());
}

// The end of a JPEG or JPEG 2000 codestream: the end marker FF D9, which a
// cut file lacks (the viewer's decoders then show grey or missing parts).
bool has_end_marker(const std::string& b) {
  std::size_t n = b.size();
  while (n > 0 && b[n - 1] == '\0') n--;  // padding some writers add
  return n >= 4 && static_cast<std::uint8_t>(b[n - 2]) == 0xFF &&
         static_cast<std::uint8_t>(b[n - 1]) == 0xD9;
}

// libjpeg-turbo's strict reading: any warning (data cut short, corrupt
// entropy data) counts, where the viewer's decoder goes on quietly.
bool jpeg_decodes_cleanly(const std::string& b, std::string& why) {
  tjhandle h = tjInitDecompress();
  if (!h) return why = "libjpeg-turbo could not start", false;
  int w = 0, ht = 0, sub = 0, cs = 0;
  auto* d = reinterpret_cast<const unsigned char*>(b.data());
  bool ok = tjDecompressHeader3(h, d, b.size(), &w, &ht, &sub, &cs) == 0 && w > 0 && ht > 0;
  if (ok) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * ht * 3);
    ok = tjDecompress2(h, d, b.size(), px.data(), w, 0, ht, TJPF_RGB, 0) == 0;
  }
  if (!ok) why = tjGetErrorStr2(h);
  tjDestroy(h);
  return ok;
}

// Damage the viewer's forgiving loaders would show rather than refuse: a
// file too large, cut short, or with broken picture data. Empty on success.
std::string picture_damage(const std::string& path, bool jpeg) {
  std::string bytes;
  if (!read_file(path, bytes)) return "cannot be read";
  if (bytes.size() > max_data_file_bytes)
    return std::to_string(bytes.size()) + " bytes, more than the " +
           std::to_string(max_data_file_bytes >> 20) + " MiB any picture of an issue needs";
  if (!has_end_marker(bytes)) return "cut short (no end-of-image marker)";
  std::string why;
  if (jpeg && !jpeg_decodes_cleanly(bytes, why)) return "damaged (" + why + ")";
  return {};
}

bool looks_like_module(const std::string& b) {
  auto at = [&](std::size_t off, const char* sig) {
    return b.size() >= off + std::strlen(sig) && b.compare(off, std::strlen(sig), sig) == 0;
  };
  return at(1080, "M.K.") || at(1080, "M!K!") || at(1080, "FLT4") || at(1080, "4CHN") ||
         at(1080, "6CHN") || at(1080, "8CHN") || at(0, "Extended Module:") || at(0, "IMPM") ||
         at(44, "SCRM") || at(0, "MO3");
}

}  // namespace

bool check_issue(const std::string& out_dir, report& r, const check_origins* origins) {
  const std::string data = out_dir + "/data/";
  const int errors_before = r.errors;
  // Names in messages: the source a file was made from, or its place in
  // the issue as the editor named it.
  const auto label = [&](const std::string& name) {
    if (origins) {
      if (auto it = origins->files.find(name); it != origins->files.end()) return it->second.path;
      return origins->shown_dir + (name == "config.ini" ? "/" : "/data/") + name;
    }
    return (name == "config.ini" ? out_dir + "/" : data) + name;
  };
#if MAKE_ISSUE_WITH_IMAGES
  // The loaders log through the engine's debug log; keep it quiet here.
  hide_debug();
#endif
  std::string config;
  if (!read_file(out_dir + "/config.ini", config))
    report_warning(r, label("config.ini") + ": missing; the viewer opens at 640x480");
  else
    check_config(config, label("config.ini"), r);

  // Pictures: strict checks of the bytes, then the viewer's own loaders.
  const auto picture_ok = [&](const std::string& name, bool jpeg, const std::string& what) {
    const std::string path = data + name;
    if (!file_exists(path)) {
      report_error(r, label(name) + ": missing (" + what + ")");
      return false;
    }
    const std::string damage = picture_damage(path, jpeg);
    if (!damage.empty()) report_error(r, label(name) + ": " + damage + " (" + what + ")");
    return damage.empty();
  };
  for (int n = 0; n < page_count; n++) {
    const std::string name = page_background(n);
    const std::string what = "background of page " + std::to_string(n);
    decoded d;
    if (!picture_ok(name, page_background_is_jpeg(n), what)) continue;
    if (!decode(data + name, page_background_is_jpeg(n) ? 0 : 2, d)) {
      report_error(r, label(name) + ": cannot be decoded (" + what + ")");
    } else if (d.width != screen_width || d.height != screen_height) {
      report_warning(r, label(name) + ": " + std::to_string(d.width) + "x" +
                            std::to_string(d.height) +
                            "; the viewer scales it to the window (640x480 expected)");
    }
  }
  const auto overlay_ok = [&](const std::string& name, const std::string& what, decoded& d) {
    if (!picture_ok(name, true, what)) return false;
    if (decode(data + name, 1, d)) return true;
    report_error(r, label(name) + ": cannot be decoded (" + what + ")");
    return false;
  };
  decoded fg, alpha;
  const bool fg_ok = overlay_ok("fg_color.jpg", "overlay", fg);
  const bool alpha_ok = overlay_ok("fg_alpha.jpg", "overlay mask", alpha);
  if (fg_ok && alpha_ok) {
    if (fg.width != alpha.width || fg.height != alpha.height)
      report_error(r, label("fg_alpha.jpg") + ": its size differs from fg_color.jpg");
    if (fg.width > screen_width || fg.height > screen_height)
      report_error(r, label("fg_color.jpg") + ": " + std::to_string(fg.width) + "x" +
                          std::to_string(fg.height) +
                          " is larger than the 640x480 window; the overlay is not clipped");
  }

  // Font.
  font_metrics fm;
  const std::string font_path = data + "font_288.jpg";
  const std::string font_label = label("font_288.jpg");
  bool font_ok = picture_ok("font_288.jpg", true, "font");
  if (font_ok) {
    decoded g;
    if (!decode(font_path, 1, g)) {
      report_error(r, font_label + ": cannot be decoded (font)");
      font_ok = false;
    } else if (g.width % 32 != 0 || g.width / 32 > 127 || g.height % 8 != 0 || g.height < 64 ||
               g.height > 1016) {
      report_error(r, font_label + ": " + std::to_string(g.width) + "x" + std::to_string(g.height) +
                          " is no font grid (32 cells of 1 to 127 pixels across, 8 rows of "
                          "8 to 127 pixels)");
      font_ok = false;
    }
  }
  if (font_ok && !measure(font_path, fm)) {
    report_error(r, font_label + ": cannot be decoded (font)");
    font_ok = false;
  }
  if (font_ok) {
    int lo = 1000, hi = 0, blank = 0;
    for (int c = 33; c < 256; c++) {
      const int w = fm.width[static_cast<std::size_t>(c)];
      if (w <= 0) {
        blank++;
        continue;
      }
      lo = std::min(lo, w), hi = std::max(hi, w);
      if (w > fm.charx)
        report_error(r, font_label + ": code " + std::to_string(c) + " is wider than its cell");
    }
    if (fm.width['A'] <= 0 || fm.width['a'] <= 0)
      report_error(r, font_label + ": no ink for \"A\" or \"a\"");
    if (fm.chary < 8)
      report_error(r, font_label + ": cells only " + std::to_string(fm.chary) + " rows high");
    report_note(r, "font: cells " + std::to_string(fm.charx) + "x" + std::to_string(fm.chary) +
                       ", widths " + std::to_string(lo) + " to " + std::to_string(hi) + ", " +
                       std::to_string(blank) + " codes above 32 without ink");
  }

  // Texts.
  for (int n = 0; n <= page_count; n++) {
    const std::string name = page_text_name(n);
    const std::string path = label(name);
    const std::string what = n < page_count ? "page " + std::to_string(n) + " text" : "menu text";
    std::string text;
    if (!read_file(data + name, text)) {
      report_error(r, path + ": missing (" + what + ")");
      continue;
    }
    if (text.empty()) {
      report_error(r, path + ": empty (" + what + "); the viewer shows nothing");
      continue;
    }
    if (!font_ok) continue;
    const int column = n < page_count ? page_width(n) : menu_column_width;
    const source_origin* origin = nullptr;
    if (origins)
      if (auto it = origins->files.find(name); it != origins->files.end()) origin = &it->second;
    check_text(path, text, column, fm, origin ? &origin->positions : nullptr, r);
    if (n < page_count) continue;
    // Menu: the n-th selectable laid-out line opens page n.
    const layout l = break_lines(text, column, fm);
    int selectable = 0;
    bool empty_last = false;
    for (std::size_t k = 0; k < l.start.size(); k++) {
      const std::size_t s = static_cast<std::size_t>(l.start[k]);
      const char c = s < text.size() ? text[s] : '\0';
      if (c != '#' && c != '\r' && c != '\n') {
        selectable++;
        if (c == '\0') empty_last = true;
      }
    }
    if (empty_last)
      report_error(
          r, path + ": the text ends with a line end; the empty last line counts as a menu entry");
    // Fewer entries leave the last pages unreachable from the menu, which
    // the viewer handles; more would open pages that do not exist.
    const std::string count =
        std::to_string(selectable) + " selectable menu lines (after line breaking at " +
        std::to_string(column) + " pixels) for " + std::to_string(page_count) + " pages";
    if (selectable < page_count)
      report_warning(r, path + ": " + count + "; pages " + std::to_string(selectable) + " to " +
                            std::to_string(page_count - 1) + " cannot be opened from the menu");
    else if (selectable != page_count && !(empty_last && selectable == page_count + 1))
      report_error(r, path + ": " + count);
  }

  // Music.
  for (int n = 0; n < 6; n++) {
    const std::string name = std::string("m") + two_digits(n) + ".mo3";
    const std::string path = label(name);
    std::string bytes;
    if (!read_file(data + name, bytes) || bytes.empty()) {
      report_error(r, path + ": missing (music track " + std::to_string(n) + ")");
      continue;
    }
    if (bytes.size() > max_data_file_bytes) {
      report_error(r, path + ": " + std::to_string(bytes.size()) + " bytes, more than the " +
                          std::to_string(max_data_file_bytes >> 20) +
                          " MiB any music track of an issue needs");
      continue;
    }
#if MAKE_ISSUE_WITH_OPENMPT
    openmpt_module* mod =
        openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!mod) {
      report_error(r, path + ": not a tracker module the module player can read");
    } else {
      if (openmpt_module_get_duration_seconds(mod) < 1.0)
        report_warning(r, path + ": shorter than a second");
      openmpt_module_destroy(mod);
    }
#else
    if (!looks_like_module(bytes))
      report_warning(r, path + ": not a tracker module format this tool knows");
#endif
  }
  (void)looks_like_module;
#if MAKE_ISSUE_WITH_IMAGES
  show_debug();
#endif
  return r.errors == errors_before;
}

}  // namespace make_issue
