// make_issue --bundle, the Linux archive: the viewer built for older systems
// (scripts/build-bullseye.sh, build-bullseye/ship/ beside the build tree)
// with the libraries and notices collected beside it, and the oldest glibc
// the shipped files run on, read from their ELF version needs
// (.gnu.version_r: "GLIBC_2.31" and the like).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

namespace fs = std::filesystem;

// The presence of this file beside a viewer marks the folder as a prebuilt shipment;
// read_prebuilt_linux then takes the libraries and notices from its lines.
constexpr const char* SHIPMENT_LIST = "notices.txt";

template <typename T>
bool read_at(const std::string& bytes, std::uint64_t at, T& out) {
  // The size test comes first so that the subtraction cannot wrap; testing at + sizeof(T) instead
  // could overflow for a huge offset taken from a damaged file.
  if (at > bytes.size() || bytes.size() - at < sizeof(T)) return false;
  // Copied rather than cast, since an offset in the file need not be aligned for T.
  std::memcpy(&out, bytes.data() + at, sizeof(T));
  return true;
}

// "2.31" < "2.4" is false: the parts compare as numbers.
std::vector<int> version_parts(const std::string& v) {
  // "2.31" becomes {2, 31}. Vectors compare part by part and a shorter one that matches so far is
  // the smaller, so "2.3" sorts before "2.3.1".
  std::vector<int> out;
  std::istringstream in(v);
  for (std::string part; std::getline(in, part, '.');) out.push_back(std::atoi(part.c_str()));
  return out;
}

// Lets through numbered versions only: "GLIBC_PRIVATE" fails on its letters, "GLIBCXX_3.4" on the
// prefix and a bare "GLIBC_" on its length.
bool is_glibc_version(const std::string& name) {
  constexpr std::string_view prefix = "GLIBC_";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The releases of the common distributions that first came with a glibc
// (Debian's and Ubuntu's long-term ones).
struct release {
  const char* glibc;
  const char* name;
};
// Both tables must stay in rising glibc order, because first_with returns the first entry that is
// new enough.
constexpr release debian_releases[] = {
    {"2.28", "Debian 10"}, {"2.31", "Debian 11"}, {"2.36", "Debian 12"}, {"2.41", "Debian 13"}};
constexpr release ubuntu_releases[] = {{"2.27", "Ubuntu 18.04"},
                                       {"2.31", "Ubuntu 20.04"},
                                       {"2.35", "Ubuntu 22.04"},
                                       {"2.39", "Ubuntu 24.04"}};

// For "2.34" this gives Debian 12 (2.36) and Ubuntu 22.04 (2.35). The result is null when the
// table ends before the wanted version, as "2.41" does for Ubuntu.
template <std::size_t N>
const char* first_with(const release (&list)[N], const std::string& glibc) {
  for (const release& r : list)
    if (!glibc_older(r.glibc, glibc)) return r.name;
  return nullptr;
}

}  // namespace

// Strict: equal versions are not older than each other, which lets first_with accept an exact
// match.
bool glibc_older(const std::string& a, const std::string& b) {
  return version_parts(a) < version_parts(b);
}

// Walks the section table to each version-needs section, then its libraries, then the versions
// wanted of each library, keeping the highest glibc one. True with an empty newest means that no
// numbered glibc version is needed. After false, newest may hold a version met before the damage,
// so it must not be used.
bool elf_glibc_needed(const std::string& bytes, std::string& newest, std::string& why) {
  newest.clear();
  // 64 bytes is the size of the 64-bit ELF header, so the three header reads below cannot run past
  // the end and their results need no check.
  if (bytes.size() < 64 || bytes.compare(0, 4, "\177ELF") != 0) {
    why = "not an ELF file";
    return false;
  }
  if (bytes[4] != 2 || bytes[5] != 1) {
    why = "not a 64-bit little-endian ELF file";
    return false;
  }
  std::uint64_t shoff = 0;
  std::uint16_t shentsize = 0, shnum = 0;
  read_at(bytes, 0x28, shoff);
  read_at(bytes, 0x3a, shentsize);
  read_at(bytes, 0x3c, shnum);
  if (shnum == 0) return true;  // no sections: nothing needed by version
  // Entries larger than 64 bytes are accepted, since the table is stepped through by shentsize.
  if (shentsize < 64) {
    why = "damaged section table";
    return false;
  }
  // For a version-needs section, link is the index of the string table with its names and info is
  // the number of Verneed entries, hence the name count at the call.
  const auto section = [&](std::uint32_t i, std::uint32_t& type, std::uint64_t& offset,
                           std::uint64_t& size, std::uint32_t& link, std::uint32_t& info) {
    const std::uint64_t at = shoff + std::uint64_t{i} * shentsize;
    return read_at(bytes, at + 4, type) && read_at(bytes, at + 24, offset) &&
           read_at(bytes, at + 32, size) && read_at(bytes, at + 40, link) &&
           read_at(bytes, at + 44, info);
  };
  // The bytes of a section lie in the file (those of .bss need not).
  const auto in_file = [&](std::uint64_t offset, std::uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
  };
  constexpr std::uint32_t SHT_GNU_VERNEED = 0x6ffffffe;
  for (std::uint32_t i = 0; i < shnum; i++) {
    std::uint32_t type = 0, link = 0, count = 0, str_type = 0, str_link = 0, str_info = 0;
    std::uint64_t offset = 0, size = 0, str_offset = 0, str_size = 0;
    if (!section(i, type, offset, size, link, count)) {
      why = "damaged section table";
      return false;
    }
    if (type != SHT_GNU_VERNEED) continue;
    // The order matters: the section's own range and the link index are checked before the string
    // table's header is read, and str_offset and str_size are used only once they are known to lie
    // in the file.
    if (!in_file(offset, size) || link >= shnum ||
        !section(link, str_type, str_offset, str_size, str_link, str_info) ||
        !in_file(str_offset, str_size)) {
      why = "damaged version section";
      return false;
    }
    const auto name_at = [&](std::uint32_t at, std::string& out) {
      if (at >= str_size) return false;
      const char* s = bytes.data() + str_offset + at;
      // The length is capped at the end of the string table, so a name without a closing zero
      // cannot be read beyond it.
      out.assign(s, strnlen(s, str_size - at));
      return true;
    };
    // Verneed {u16 version, u16 cnt, u32 file, u32 aux, u32 next} and
    // Vernaux {u32 hash, u16 flags, u16 other, u32 name, u32 next}; every
    // step stays inside the section (a loop in the links ends there too).
    std::uint64_t need = offset;
    for (std::uint32_t n = 0; n < count; n++) {
      std::uint16_t aux_count = 0;
      std::uint32_t aux = 0, next = 0;
      if (need + 16 > offset + size || !read_at(bytes, need + 2, aux_count) ||
          !read_at(bytes, need + 8, aux) || !read_at(bytes, need + 12, next)) {
        why = "damaged version section";
        return false;
      }
      // aux counts from the start of its Verneed entry, while aux_next below counts from the
      // current Vernaux.
      std::uint64_t a = need + aux;
      for (std::uint16_t k = 0; k < aux_count; k++) {
        std::uint32_t name = 0, aux_next = 0;
        std::string text;
        if (a + 16 > offset + size || !read_at(bytes, a + 8, name) ||
            !read_at(bytes, a + 12, aux_next) || !name_at(name, text)) {
          why = "damaged version section";
          return false;
        }
        if (is_glibc_version(text)) {
          const std::string v = text.substr(6);
          // With "2.4" held, "2.31" replaces it, as 31 is more than 4; a text comparison would
          // keep "2.4".
          if (newest.empty() || glibc_older(newest, v)) newest = v;
        }
        if (aux_next == 0) break;  // the last of this library's versions
        a += aux_next;
      }
      if (next == 0) break;  // the last library
      need += next;
    }
  }
  return true;
}

// A file that cannot be read or parsed gives a warning and is left out, so the result speaks for
// the remaining files only.
std::string glibc_needed(const std::vector<fs::path>& files, report& r) {
  std::string newest;
  for (const fs::path& f : files) {
    std::string bytes, v, why;
    if (!read_file(f.string(), bytes) || !elf_glibc_needed(bytes, v, why)) {
      report_warning(r, "bundle: cannot read the glibc versions " + f.string() +
                            " needs: " + (why.empty() ? "cannot read it" : why));
      continue;
    }
    if (!v.empty() && (newest.empty() || glibc_older(newest, v))) newest = v;
  }
  return newest;
}

// "2.31" yields "(Debian 11, Ubuntu 20.04 and newer); ". With one release known only that one is
// named, and with none the bracket is dropped; the closing words complete the sentence in each
// case.
std::string glibc_text(const std::string& glibc) {
  if (glibc.empty()) return "  It runs on 64-bit Linux (x86-64) X desktops.\n";
  std::string t =
      "  It runs on 64-bit Linux (x86-64) X desktops with glibc " + glibc + " or later\n  ";
  const char* debian = first_with(debian_releases, glibc);
  const char* ubuntu = first_with(ubuntu_releases, glibc);
  if (debian && ubuntu)
    t += "(" + std::string(debian) + ", " + ubuntu + " and newer); ";
  else if (debian || ubuntu)
    t += "(" + std::string(debian ? debian : ubuntu) + " and newer); ";
  return t + "nothing else needs to be installed.\n";
}

// Returns an empty path unless both the viewer and its shipment list exist. An outdated viewer is
// still returned, with a warning.
fs::path prebuilt_linux_viewer(const fs::path& tool_folder, report& r) {
  std::error_code ec;
  const fs::path v = fs::weakly_canonical(tool_folder / MAKE_ISSUE_PREBUILT_VIEWER_X11, ec);
  if (ec || !fs::is_regular_file(v, ec) ||
      !fs::is_regular_file(v.parent_path() / SHIPMENT_LIST, ec))
    return {};
  // A viewer built here after it: the older build would ship old code.
  const fs::path here = tool_folder / MAKE_ISSUE_DEFAULT_VIEWER_X11;
  // A separate error code keeps the two time queries from overwriting each other's failure; when
  // no viewer was built here, the comparison is skipped.
  std::error_code here_ec;
  const auto here_time = fs::last_write_time(here, here_ec);
  const auto time = fs::last_write_time(v, ec);
  if (!ec && !here_ec && time < here_time)
    report_warning(r, "bundle: " + v.string() + " is older than " +
                          fs::weakly_canonical(here, here_ec).string() +
                          "; make bullseye builds it anew");
  return v;
}

bool is_prebuilt_linux(const fs::path& viewer) {
  std::error_code ec;
  return fs::is_regular_file(viewer.parent_path() / SHIPMENT_LIST, ec);
}

// Appends to libs and notices as it reads, so after false they may hold the entries of earlier
// lines.
bool read_prebuilt_linux(const fs::path& viewer, std::vector<carried_library>& libs,
                         std::vector<notice>& notices, report& r) {
  const fs::path ship = viewer.parent_path();
  const fs::path list = ship / SHIPMENT_LIST;
  std::string text;
  if (!read_file(list.string(), text)) {
    report_error(r, "cannot read " + list.string());
    return false;
  }
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    number++;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    std::error_code ec;
    // The path is built before the field count is tested, so f[3] is touched only when it exists.
    const fs::path copyright = ship / "notices" / (f.size() == 4 ? f[3] : "");
    // An empty line or a missing last field fails the count, and a slash in the notice's name is
    // refused so that it names a file directly in notices/.
    if (f.size() != 4 || f[3].find('/') != std::string::npos ||
        !fs::is_regular_file(copyright, ec)) {
      report_error(r, list.string() + ":" + std::to_string(number) +
                          ": not FILE, PACKAGE, VERSION and a notice in notices/ "
                          "(scripts/build-bullseye.sh writes it)");
      return false;
    }
    notices.push_back(notice{f[0], f[1], f[2], copyright.string()});
    // Other files need a notice only; those under lib/ are also carried, "lib/libmpg123.so.0"
    // under the name "libmpg123.so.0".
    if (f[0].rfind("lib/", 0) != 0) continue;
    const std::string name = f[0].substr(4);
    const fs::path file = ship / f[0];
    if (name.empty() || name.find('/') != std::string::npos || !fs::is_regular_file(file, ec)) {
      report_error(r, list.string() + ":" + std::to_string(number) + ": no file " + file.string());
      return false;
    }
    libs.push_back(carried_library{name, file.string(), f[1], f[2], copyright.string()});
  }
  // Sorts the whole vector, including entries the caller passed in; libs keeps the list's order.
  std::sort(notices.begin(), notices.end(),
            [](const notice& a, const notice& b) { return a.file < b.file; });
  return true;
}

}  // namespace make_issue
