// UTF-8 sources to the viewer's Windows-1251 texts with CR LF line ends.
// The code page itself comes from iconv; this file only walks the UTF-8
// input so that errors can name the line and column.
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <locale.h>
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

// The code page's letters that texts may hold decomposed, as a base letter
// and a combining mark (pasted from the web, or saved so by some systems).
struct composition {
  std::uint32_t base, mark, letter;
};
constexpr composition compositions[] = {
    {0x0413, 0x0301, 0x0403}, {0x0433, 0x0301, 0x0453},  // Ѓ ѓ
    {0x041A, 0x0301, 0x040C}, {0x043A, 0x0301, 0x045C},  // Ќ ќ
    {0x0423, 0x0306, 0x040E}, {0x0443, 0x0306, 0x045E},  // Ў ў
    {0x0415, 0x0308, 0x0401}, {0x0435, 0x0308, 0x0451},  // Ё ё
    {0x0406, 0x0308, 0x0407}, {0x0456, 0x0308, 0x0457},  // Ї ї
    {0x0418, 0x0306, 0x0419}, {0x0438, 0x0306, 0x0439},  // Й й
};

bool is_combining_mark(std::uint32_t cp) {
  return cp >= 0x0300 && cp <= 0x036F;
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

void append_utf8(std::string& out, std::uint32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The character itself and its code point: "\"é\" (U+00E9)". Controls are
// shown by their code point only.
std::string character_name(std::uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return buf;
  std::string s = "\"";
  append_utf8(s, cp);
  return s + "\" (" + buf + ")";
}

// iconv's transliteration of one character into Windows-1251 ("é" to "e",
// "ß" to "ss"); empty when there is none. glibc takes the transliteration
// rules from the locale, so a UTF-8 locale is in force during the call.
std::string transliterate(std::uint32_t cp) {
  static locale_t utf8_locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, nullptr)) return l;
    return static_cast<locale_t>(nullptr);
  }();
  const locale_t previous = utf8_locale ? uselocale(utf8_locale) : nullptr;
  std::string result;
  iconv_t cd = iconv_open("WINDOWS-1251//TRANSLIT", "UTF-32LE");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                           static_cast<unsigned char>(cp >> 16),
                           static_cast<unsigned char>(cp >> 24)};
    char out[16];
    char* ip = reinterpret_cast<char*>(in);
    char* op = out;
    std::size_t il = sizeof in, ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0)
      result.assign(out, static_cast<std::size_t>(op - out));
    iconv_close(cd);
  }
  if (previous) uselocale(previous);
  // iconv writes "?" where it knows no transliteration. The spaces it puts
  // around some forms (" 1/2 ") are dropped; a form longer than twice the
  // character's own UTF-8 bytes is not taken, so a text never grows by more.
  if (result.find('?') != result.npos) result.clear();
  while (!result.empty() && result.front() == ' ') result.erase(0, 1);
  while (!result.empty() && result.back() == ' ') result.pop_back();
  const std::size_t utf8_size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if (result.size() > 2 * utf8_size) result.clear();
  return result;
}

// Text that is not UTF-8 but reads as Windows-1251: mostly Cyrillic letters
// among its bytes above 127, and none of the one byte the code page lacks.
bool looks_like_cp1251(const std::string& s) {
  std::size_t high = 0, letters = 0;
  for (char ch : s) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (c == 0x98) return false;
    if (c < 0x80) continue;
    high++;
    if (c >= 0xC0 || c == 0xA8 || c == 0xB8) letters++;
  }
  return high > 0 && letters * 2 >= high;
}

}  // namespace

const std::uint32_t* cp1251_to_unicode_table() {
  return tables().to_unicode.data();
}

std::string cp1251_to_utf8(const std::string& cp) {
  const std::uint32_t* uni = cp1251_to_unicode_table();
  std::string out;
  for (char ch : cp) {
    const std::uint32_t u = uni[static_cast<std::uint8_t>(ch)];
    append_utf8(out, u == 0 && ch != 0 ? 0xFFFD : u);
  }
  return out;
}

bool utf8_to_cp1251(const std::string& utf8, const std::string& name, bool replace,
                    std::string& out, report& r, std::vector<text_position>* positions) {
  out.clear();
  if (positions) positions->clear();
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
      report_error(r, where(name, line, column) + "not valid UTF-8" +
                          (looks_like_cp1251(utf8) ? " (the file reads as Windows-1251: give "
                                                     "--input-encoding cp1251 to take it as it is)"
                                                   : ""));
      return false;
    }
    i += len;
    // A base letter and its combining mark that the code page holds as one.
    if (std::uint32_t next = 0; i < utf8.size()) {
      if (const std::size_t next_len = decode_utf8(utf8, i, next);
          next_len && is_combining_mark(next))
        for (const composition& c : compositions)
          if (c.base == cp && c.mark == next) {
            cp = c.letter;
            i += next_len;
            break;
          }
    }
    // Source place of every byte written from here on.
    const auto mark = [&] {
      if (positions) positions->resize(out.size(), text_position{line, column});
    };
    if (cp == '\r' || cp == '\n') {
      // CR LF, a lone LF and a lone CR all become one CR LF.
      if (cp == '\r' && i < utf8.size() && utf8[i] == '\n') i++;
      out += "\r\n";
      mark();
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
    } else if (replace && is_combining_mark(cp)) {
      // An accent as a mark of its own: the letter before it stays, as
      // with the precomposed letters ("é" to "e").
      report_warning(r, where(name, line, column) + "combining mark " + character_name(cp) +
                            " has no Windows-1251 code; left out");
    } else if (replace) {
      std::string t = transliterate(cp);
      report_warning(r, where(name, line, column) + "character " + character_name(cp) +
                            " has no Windows-1251 code; written as \"" +
                            (t.empty() ? "?" : cp1251_to_utf8(t)) + "\"" +
                            (t.empty() ? " (no transliteration)" : ""));
      out += t.empty() ? "?" : t;
    } else {
      report_error(r, where(name, line, column) + "character " + character_name(cp) +
                          " has no Windows-1251 code (use --replace to transliterate it)");
      errors++;
    }
    mark();
    column++;
  }
  return errors == 0;
}

}  // namespace make_issue
