// UTF-8 sources to the viewer's Windows-1251 texts with CR LF line ends.
// The code page itself comes from iconv; this file only walks the UTF-8
// input so that errors can name the line and column.
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <map>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

struct cp1251_tables {
  std::array<std::uint32_t, 256> to_unicode{};
  std::map<std::uint32_t, std::uint8_t> from_unicode;
  bool ok = false;
};

// Asks iconv for the Unicode value of every byte of the code page once.
const cp1251_tables& tables() {
  static cp1251_tables t = [] {
    cp1251_tables r;
    iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) return r;
    for (int b = 0; b < 256; b++) {
      char in = static_cast<char>(b);
      unsigned char out[8] = {};
      char* ip = &in;
      char* op = reinterpret_cast<char*>(out);
      std::size_t il = 1, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && ol == 4) {
        std::uint32_t u =
            out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<std::uint32_t>(out[3]) << 24);
        r.to_unicode[static_cast<std::size_t>(b)] = u;
        r.from_unicode.emplace(u, static_cast<std::uint8_t>(b));
      }
    }
    iconv_close(cd);
    r.ok = r.from_unicode.size() > 200;
    return r;
  }();
  return t;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
std::size_t decode_utf8(const std::string& s, std::size_t i, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  std::size_t len;
  std::uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string where(const std::string& name, int line, int column) {
  return name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
}

std::string code_point_name(std::uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

const std::uint32_t* cp1251_to_unicode_table() {
  return tables().to_unicode.data();
}

bool utf8_to_cp1251(const std::string& utf8, const std::string& name, bool replace,
                    std::string& out, report& r) {
  out.clear();
  const cp1251_tables& t = tables();
  if (!t.ok) {
    report_error(r, "iconv cannot convert to WINDOWS-1251 on this system");
    return false;
  }
  int errors = 0;
  int line = 1, column = 1;
  std::size_t i = 0;
  if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // byte order mark
  while (i < utf8.size()) {
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8(utf8, i, cp);
    if (len == 0) {
      report_error(r, where(name, line, column) + "not valid UTF-8");
      return false;
    }
    i += len;
    if (cp == '\r' || cp == '\n') {
      // CR LF, a lone LF and a lone CR all become one CR LF.
      if (cp == '\r' && i < utf8.size() && utf8[i] == '\n') i++;
      out += "\r\n";
      line++;
      column = 1;
      continue;
    }
    if (cp == '\t' || cp == 0xA0) {
      // Tabs and no-break spaces have no width in the viewer's font (only
      // code 32 is a space there); a space keeps the words apart.
      out += ' ';
    } else if (cp == 0xAD) {
      // A soft hyphen would show as a glyph the font has no ink for; the
      // viewer breaks lines at spaces only, so it is left out.
    } else if (cp == 0) {
      report_error(r, where(name, line, column) + "zero byte (the viewer would end the text here)");
      errors++;
    } else if (auto it = t.from_unicode.find(cp); it != t.from_unicode.end() && cp != '?') {
      out += static_cast<char>(it->second);
    } else if (cp == '?') {
      out += '?';
    } else if (replace) {
      report_warning(r, where(name, line, column) + "character " + code_point_name(cp) +
                            " has no Windows-1251 code; written as \"?\"");
      out += '?';
    } else {
      report_error(r, where(name, line, column) + "character " + code_point_name(cp) +
                          " has no Windows-1251 code (use --replace to write \"?\")");
      errors++;
    }
    column++;
  }
  return errors == 0;
}

}  // namespace make_issue
