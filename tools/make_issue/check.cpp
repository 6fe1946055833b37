// Checking a finished issue the way the viewer will read it: the pictures
// through our own loaders, the font through the viewer's measuring, the
// texts through its line breaking and the scene table's column widths.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "tools/make_issue/make_issue.h"

#include "app/images/image.h"
#include "app/images/j2k.h"
#include "app/images/jpeg.h"
#include "app/viewer/font.h"
#include "app/viewer/render.h"
#include "app/viewer/scene.h"
#include "app/viewer/text.h"
#include "engine/debug_log.h"
#include "engine/memory.h"
#include <turbojpeg.h>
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
// The font as the viewer sees it: cell size and each code's width.
struct font_metrics {
  int charx = 0, chary = 0;
  std::array<int, 256> width{};
  // Whether the code's cell has a pixel the viewer draws (brighter than
  // FONT_DRAW_INK); the width counts fainter pixels too.
  std::array<bool, 256> drawn{};
  int brightest = 0;
};

// The brightest pixel of each cell of a 32 x 8 grid.
void find_drawn_ink(const decoded& g, font_metrics& m) {
  const int cw = g.width / 32, ch = g.height / 8;
  for (int c = 0; c < 256; c++) {
    int most = 0;
    for (int y = (c / 32) * ch; y < (c / 32 + 1) * ch; y++)
      for (int x = (c % 32) * cw; x < (c % 32 + 1) * cw; x++)
        most = std::max<int>(most, g.pixels[static_cast<std::size_t>(y) * g.width + x]);
    m.drawn[static_cast<std::size_t>(c)] = most > FONT_DRAW_INK;
    m.brightest = std::max(m.brightest, most);
  }
}

bool measure(const std::string& path, font_metrics& m) {
  if (!load_font(path.c_str(), 32, 8) || !font) return false;
  m.charx = charx;
  m.chary = chary;
  for (int c = 0; c < 256; c++) m.width[static_cast<std::size_t>(c)] = csize[c];
  close_font();
  return m.charx > 0 && m.chary > 0;
}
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

layout break_lines(std::string text, int width, const font_metrics&) {
  layout l;
  std::vector<std::uint8_t> buf(text.begin(), text.end());
  buf.push_back(0);
  prepare_text(buf.data(), width, nullptr);
  for (int k = 0; k < lines; k++) l.start.push_back(line_ptr[k]), l.size.push_back(line_size[k]);
  return l;
}
// A text's findings name `label` and, with `positions`, the source's line
// and column of each byte rather than the Windows-1251 copy's.
void check_text(const std::string& label, const std::string& text, int column,
                const font_metrics& fm, bool faint_font,
                const std::vector<text_position>* positions, report& r) {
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
    if (c > 32 && c != '#' && c != '^' && c != 133 && (w <= 0 || (!fm.drawn[c] && !faint_font)) &&
        !no_ink_reported[c]) {
      no_ink_reported[c] = 1;
      report_error(r, place(i, line, col, true) + "code " + std::to_string(c) +
                          (w <= 0 ? " has no ink in the font (invisible)"
                                  : " has no pixel brighter than " + std::to_string(FONT_DRAW_INK) +
                                        " in the font, the least the viewer draws (invisible)"));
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

// What the viewer's forgiving loaders would show rather than refuse: a
// file too large, cut short, or with broken picture data. Some of it the
// viewer shows whole all the same (a JPEG lacking only its end marker, a
// file padded past the size any issue needs): those are warnings.
struct damage {
  std::string text;  // empty: none
  bool error = true;
};
damage picture_damage(const std::string& path, bool jpeg) {
  std::string bytes;
  if (!read_file(path, bytes))
    return {"cannot be read (" + std::string(std::strerror(errno)) + ")"};
  damage d;
  if (bytes.size() > max_data_file_bytes)
    d = {std::to_string(bytes.size()) + " bytes, more than the " +
             std::to_string(max_data_file_bytes >> 20) + " MiB any picture of an issue needs",
         false};
  std::string why;
  if (!has_end_marker(bytes)) {
    // Only the end marker missing: with it put back the data decode clean.
    if (!jpeg || !jpeg_decodes_cleanly(bytes + "\xFF\xD9", why))
      return {"cut short (no end-of-image marker)"};
    if (d.text.empty()) d = {"no end-of-image marker; the viewer shows it whole", false};
    return d;
  }
  if (jpeg && !jpeg_decodes_cleanly(bytes, why)) return {"damaged (" + why + ")"};
  return d;
}

// A file of the issue is there and is a regular file; else an error.
bool present(const std::string& path, const std::string& shown, const std::string& what,
             report& r) {
  if (file_exists(path)) return true;
  report_error(r, shown + (path_exists(path) ? ": not a regular file (" + what + "); refused"
                                             : ": missing (" + what + ")"));
  return false;
}

// The overlay is blended over the text (grey by the mask's weight): where
// the mask is nearly opaque over the text column or the page number, the
// reader sees the overlay instead of them, as an overlay without alpha does.
void check_overlay_cover(const decoded& alpha, int chary, const std::string& shown, report& r) {
  struct area {
    const char* what;
    int x0, y0, x1, y1;
  };
  // The page number ("12/34") takes about two cell heights of width.
  const area areas[] = {
      {"the text column", TEXT_LEFT, TEXT_TOP, TEXT_LEFT + menu_column_width,
       screen_height - chary - TEXT_FADE},
      {"the page number", screen_width - PAGE_NUMBER_MARGIN - 2 * chary, PAGE_NUMBER_Y,
       screen_width - PAGE_NUMBER_MARGIN, PAGE_NUMBER_Y + chary},
  };
  std::string hidden;
  for (const area& a : areas) {
    long covered = 0, all = 0;
    for (int y = std::max(0, a.y0); y < std::min(a.y1, alpha.height); y++)
      for (int x = std::max(0, a.x0); x < std::min(a.x1, alpha.width); x++, all++)
        if (alpha.pixels[static_cast<std::size_t>(y) * alpha.width + x] >= 192) covered++;
    if (all > 0 && covered * 2 > all)
      hidden +=
          (hidden.empty() ? "" : " and ") + std::to_string(covered * 100 / all) + "% of " + a.what;
  }
  if (!hidden.empty())
    report_warning(r, shown + ": the overlay is nearly opaque over " + hidden +
                          " and hides them from the reader (an overlay without transparency?)");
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
  const std::string data = out_dir + "/" + data_name + "/";
  const int errors_before = r.errors;
  // Names in messages: the source a file was made from, or its place in
  // the issue as the editor named it.
  const auto label = [&](const std::string& name) {
    if (origins) {
      if (auto it = origins->files.find(name); it != origins->files.end()) return it->second.path;
      return origins->shown_dir + "/" + (name == config_name ? "" : data_name + "/") + name;
    }
    return (name == config_name ? out_dir + "/" : data) + name;
  };
  // Without origins this is --check on a finished issue: its manifest says
  // whether any file changed since it was built.
  if (!origins) check_manifest(out_dir, r);
  // The loaders log through the engine's debug log; keep it quiet here.
  hide_debug();
  std::string config;
  const std::string config_path = out_dir + "/" + config_name;
  if (not_a_file(config_path))
    report_error(r, label(config_name) +
                        ": not a regular file; the viewer would read it as "
                        "its option file");
  else if (!read_file(config_path, config))
    report_warning(r, label(config_name) + ": missing; the viewer opens at 640x480");
  else
    check_config(config, label(config_name), r);

  // Pictures: strict checks of the bytes, then the viewer's own loaders.
  const auto picture_ok = [&](const std::string& name, bool jpeg, const std::string& what) {
    const std::string path = data + name;
    if (!present(path, label(name), what, r)) return false;
    const damage d = picture_damage(path, jpeg);
    if (d.text.empty()) return true;
    if (d.error) {
      report_error(r, label(name) + ": " + d.text + " (" + what + ")");
      return false;
    }
    report_warning(r, label(name) + ": " + d.text + " (" + what + ")");
    return true;
  };
  for (int n = 0; n < page_count; n++) {
    const std::string name = page_background_name(n);
    const bool jpeg = issue::pages[n].jpeg;
    const std::string what = "background of page " + std::to_string(n);
    decoded d;
    if (!picture_ok(name, jpeg, what)) continue;
    if (!decode(data + name, jpeg ? 0 : 2, d)) {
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
  const bool fg_ok = overlay_ok(overlay_color_name, "overlay", fg);
  const bool alpha_ok = overlay_ok(overlay_alpha_name, "overlay mask", alpha);
  const bool overlay_drawn =
      fg_ok && alpha_ok && fg.width == alpha.width && fg.height == alpha.height;
  if (fg_ok && alpha_ok) {
    if (fg.width != alpha.width || fg.height != alpha.height)
      report_error(r, label(overlay_alpha_name) + ": its size differs from " + overlay_color_name);
    if (fg.width > screen_width || fg.height > screen_height)
      report_error(r, label(overlay_color_name) + ": " + std::to_string(fg.width) + "x" +
                          std::to_string(fg.height) +
                          " is larger than the 640x480 window; the overlay is not clipped");
  }

  // Font.
  font_metrics fm;
  const std::string font_path = data + font_name;
  const std::string font_label = label(font_name);
  bool font_ok = picture_ok(font_name, true, "font");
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
    } else {
      find_drawn_ink(g, fm);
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
    else if (!fm.drawn['A'] || !fm.drawn['a'])
      report_error(r, font_label + ": the brightest pixel of \"A\" or \"a\" is not above " +
                          std::to_string(FONT_DRAW_INK) +
                          " (brightest in the picture: " + std::to_string(fm.brightest) +
                          "); the viewer draws only brighter pixels, so the text is invisible");
    if (fm.chary < 8)
      report_error(r, font_label + ": cells only " + std::to_string(fm.chary) + " rows high");
    report_note(r, "font: cells " + std::to_string(fm.charx) + "x" + std::to_string(fm.chary) +
                       ", widths " + std::to_string(lo) + " to " + std::to_string(hi) + ", " +
                       std::to_string(blank) + " codes above 32 without ink");
  }

  if (overlay_drawn)
    check_overlay_cover(alpha, font_ok ? fm.chary : 36, label(overlay_alpha_name), r);

  // Texts.
  for (int n = 0; n <= page_count; n++) {
    const std::string name = page_text_name(n);
    const std::string path = label(name);
    const std::string what = n < page_count ? "page " + std::to_string(n) + " text" : "menu text";
    std::string text;
    if (!present(data + name, path, what, r)) continue;
    if (!read_file(data + name, text)) {
      report_error(r, path + ": cannot be read (" + std::strerror(errno) + ")");
      continue;
    }
    if (text.empty()) {
      report_error(r, path + ": empty (" + what + "); the viewer shows nothing");
      continue;
    }
    if (!font_ok) continue;
    const int column = page_column_width(n);
    const source_origin* origin = nullptr;
    if (origins)
      if (auto it = origins->files.find(name); it != origins->files.end()) origin = &it->second;
    check_text(path, text, column, fm, !fm.drawn['A'] || !fm.drawn['a'],
               origin ? &origin->positions : nullptr, r);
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
  for (int n = 0; n < track_count; n++) {
    const std::string name = track_name(n);
    const std::string path = label(name);
    std::string bytes;
    // The viewer skips a missing track and plays the others; one that is
    // there but cannot be read would be played as silence.
    if (!path_exists(data + name)) {
      report_warning(
          r, path + ": missing (music track " + std::to_string(n) + "); the viewer skips it");
      continue;
    }
    if (!present(data + name, path, "music track " + std::to_string(n), r)) continue;
    if (!read_file(data + name, bytes)) {
      report_error(r, path + ": cannot be read (" + std::strerror(errno) + ") (music track " +
                          std::to_string(n) + ")");
      continue;
    }
    if (bytes.empty()) {
      report_error(r, path + ": empty (music track " + std::to_string(n) + ")");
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
  show_debug();
  return r.errors == errors_before;
}

}  // namespace make_issue
