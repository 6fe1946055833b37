// make_issue --bundle: the licence notices every archive carries in
// LICENSES/. The libraries come from what the build really linked and what
// the program loads: the link map beside the program (PROGRAM.map, written
// by the build) for the static archives and start-up objects, ldd for the
// shared libraries of a Linux program, and the libraries the archive
// carries in lib/. Each file's notice is its Debian package's copyright
// file; files of the dependency prefixes (scripts/build-deps.sh, built from
// Debian source packages) take the copyright file of their source package
// kept in the prefix.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

namespace fs = std::filesystem;

void add_unique(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

bool is_library_file(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const auto ends = [&](const char* s) {
    const std::size_t n = std::strlen(s);
    return name.size() > n && name.compare(name.size() - n, n, s) == 0;
  };
  return ends(".a") || ends(".o") || ends(".obj") || ends(".lib") ||
         name.find(".so") != std::string::npos;
}

// The absolute paths of the files a link map names as linked: archives
// members were taken from ("/usr/lib/x86_64-linux-gnu/libopenjp2.a(j2k.c.o)"),
// objects and shared libraries loaded ("LOAD /usr/lib/.../crt1.o" in GNU
// ld's map, "/path/crt1.o:(.text)" in lld's). Relative paths are the build's
// own objects and libraries.
std::vector<std::string> parse_link_map(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const bool load = line.rfind("LOAD ", 0) == 0;
    for (std::size_t at = line.find('/'); at != std::string::npos; at = line.find('/', at + 1)) {
      if (at > 0 && line[at - 1] != ' ' && line[at - 1] != '\t') continue;
      const std::size_t end = line.find_first_of(" \t():", at);
      const std::string path = line.substr(at, end == std::string::npos ? end : end - at);
      const char next = end == std::string::npos ? 0 : line[end];
      const bool archive =
          next == '(' && path.size() > 2 && path.compare(path.size() - 2, 2, ".a") == 0;
      if ((archive || ((load || next == ':') && is_library_file(path)))) add_unique(out, path);
      at = end == std::string::npos ? line.size() - 1 : end;
      if (at >= line.size()) break;
    }
  }
  return out;
}

// The files ldd resolves for an ELF file, the dynamic loader included.
bool ldd_files(const std::string& file, std::vector<std::string>& out, report& r) {
  std::string listing;
  if (run_and_wait({"ldd", file}, &listing) != 0) {
    report_error(r, "bundle: ldd failed on " + file + "; its libraries' notices cannot be known");
    return false;
  }
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = line.find(" => ");
    std::string path =
        at == std::string::npos ? line.substr(line.find_first_not_of(" \t")) : line.substr(at + 4);
    path = path.substr(0, path.find(" ("));
    if (!path.empty() && path[0] == '/') add_unique(out, path);
    if (line.find("not found") != std::string::npos) {
      report_error(r, "bundle: " + file + " needs" + line.substr(0, line.find(" =>")) +
                          ", which this system lacks");
      return false;
    }
  }
  return true;
}

// The names dpkg may know a library file by: as given, normalised, its
// real path, and each of these in /lib and /usr/lib (merged /usr).
std::vector<std::string> dpkg_names(const std::string& file) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const std::string& p :
       {file, fs::path(file).lexically_normal().string(), fs::canonical(file, ec).string()}) {
    if (p.empty()) continue;
    add_unique(out, p);
    if (p.rfind("/usr/lib/", 0) == 0) add_unique(out, p.substr(4));
    if (p.rfind("/lib/", 0) == 0 || p.rfind("/lib64/", 0) == 0) add_unique(out, "/usr" + p);
  }
  return out;
}

// The packages holding the files, by dpkg's records (one query for all):
// package, version and copyright file filled in where one package holds a
// file and has a copyright file.
void dpkg_owners(std::vector<notice>& notices) {
  std::vector<std::string> args{"dpkg-query", "-S"};
  for (const notice& n : notices)
    for (const std::string& name : dpkg_names(n.file)) add_unique(args, name);
  std::string out;
  run_and_wait(args, &out);                                // not 0 when some file is no package's
  std::vector<std::pair<std::string, std::string>> owner;  // path, package
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // "libmpg123-0:amd64: /usr/lib/x86_64-linux-gnu/libmpg123.so.0.47.0"
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos || line.substr(0, colon).find(", ") != std::string::npos)
      continue;
    owner.emplace_back(line.substr(colon + 2), line.substr(0, colon));
  }
  std::vector<std::string> query{"dpkg-query", "-W", "-f=${binary:Package} ${Version}\n"};
  for (notice& n : notices)
    for (const std::string& name : dpkg_names(n.file)) {
      const auto at =
          std::find_if(owner.begin(), owner.end(), [&](const auto& o) { return o.first == name; });
      if (at == owner.end()) continue;
      n.package = at->second;
      add_unique(query, n.package);
      break;
    }
  std::string versions;
  if (query.size() > 3) run_and_wait(query, &versions);
  for (notice& n : notices) {
    if (n.package.empty()) continue;
    std::istringstream v(versions);
    for (std::string line; std::getline(v, line);)
      if (line.rfind(n.package + " ", 0) == 0) n.version = line.substr(n.package.size() + 1);
    n.package = n.package.substr(0, n.package.find(':'));
    std::error_code ec;
    const fs::path copyright = fs::path("/usr/share/doc") / n.package / "copyright";
    if (fs::is_regular_file(copyright, ec)) n.copyright = copyright.string();
  }
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::string x, y;
  return read_file(a.string(), x) && read_file(b.string(), y) && x == y;
}

// The dependency prefix (scripts/build-deps.sh) holding a file: the nearest
// folder above it with the prefix's file list FILES.txt; empty when none.
fs::path cache_prefix(const std::string& file) {
  std::error_code ec;
  const fs::path p = fs::absolute(file, ec).lexically_normal();
  for (fs::path dir = p.parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path())
    if (fs::is_regular_file(dir / "FILES.txt", ec) && fs::is_regular_file(dir / "RECIPE.txt", ec))
      return dir;
  return {};
}

// A file of a dependency prefix: FILES.txt names its source package and
// version ("openjpeg2 2.5.0-2+deb12u3 lib/libopenjp2.a"). The notice is the
// source's debian/copyright kept in the prefix
// (share/licences/<source>.copyright), else the copyright file of an
// installed binary package of the same source package and version.
bool cache_owner(const std::string& file, notice& n) {
  const fs::path prefix = cache_prefix(file);
  if (prefix.empty()) return false;
  std::error_code ec;
  const std::string relative =
      fs::absolute(file, ec).lexically_normal().lexically_relative(prefix).string();
  std::string list;
  if (!read_file((prefix / "FILES.txt").string(), list)) return false;
  std::string source, version;
  std::istringstream entries(list);
  for (std::string line; std::getline(entries, line);) {
    std::istringstream fields(line);
    std::string s, v, path;
    if (fields >> s >> v >> path && path == relative) {
      source = s;
      version = v;
      break;
    }
  }
  if (source.empty()) return false;
  const fs::path kept = prefix / "share" / "licences" / (source + ".copyright");
  if (fs::is_regular_file(kept, ec)) {
    n.package = source;
    n.version = version;
    n.copyright = kept.string();
    return true;
  }
  std::string installed;
  if (run_and_wait({"dpkg-query", "-W",
                    "-f=${db:Status-Abbrev}|${binary:Package}|${source:Package}|"
                    "${source:Version}\n"},
                   &installed) != 0)
    return false;
  std::istringstream lines(installed);
  for (std::string line; std::getline(lines, line);) {
    // "ii |libopenjp2-7:amd64|openjpeg2|2.5.0-2+deb12u3"
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
    if (f.size() != 4 || f[0].rfind("ii", 0) != 0 || f[2] != source || f[3] != version) continue;
    const std::string package = f[1].substr(0, f[1].find(':'));
    const fs::path copyright = fs::path("/usr/share/doc") / package / "copyright";
    if (!fs::is_regular_file(copyright, ec)) continue;
    n.package = package;
    n.version = version;
    n.copyright = copyright.string();
    return true;
  }
  return false;
}

// A library Emscripten built into its cache from its own sources
// (/usr/share/emscripten/cache/sysroot/lib/...): the emscripten package's.
bool emscripten_owner(const std::string& file, notice& n) {
  const std::string marker = "/emscripten/cache/";
  const std::size_t at = file.find(marker);
  if (at == std::string::npos) return false;
  std::vector<notice> one{notice{file.substr(0, at + std::strlen("/emscripten")), {}, {}, {}}};
  dpkg_owners(one);
  if (one[0].copyright.empty()) return false;
  n.package = one[0].package;
  n.version = one[0].version;
  n.copyright = one[0].copyright;
  return true;
}

constexpr const char* COMMON_LICENCES = "/usr/share/common-licenses/";

// The licence texts of Debian's common folder that a copyright file names
// ("/usr/share/common-licenses/LGPL-2.1").
std::vector<std::string> common_licences(const fs::path& copyright) {
  std::string text;
  std::vector<std::string> out;
  if (!read_file(copyright.string(), text)) return out;
  const std::size_t prefix = std::strlen(COMMON_LICENCES);
  for (std::size_t at = text.find(COMMON_LICENCES); at != std::string::npos;
       at = text.find(COMMON_LICENCES, at + prefix)) {
    std::size_t end = at + prefix;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                 (text[end] != '\0' && std::strchr(".+-_", text[end]))))
      end++;
    while (end > at + prefix && text[end - 1] == '.') end--;  // a sentence's full stop
    const std::string name = text.substr(at + prefix, end - at - prefix);
    std::error_code ec;
    if (!name.empty() && fs::is_regular_file(fs::path(COMMON_LICENCES) / name, ec) &&
        std::find(out.begin(), out.end(), name) == out.end())
      out.push_back(name);
  }
  return out;
}

}  // namespace

std::vector<licence_file> licence_files(
    const std::vector<std::pair<std::string, std::vector<notice>>>& programs,
    const std::string& own_licence) {
  std::vector<licence_file> out;
  std::vector<std::string> names;
  const auto carry = [&](const std::string& name, const fs::path& path) {
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(name);
    out.push_back(licence_file{name, path.string(), {}});
  };
  std::string index =
      "The Solvane Engine and the viewer are under the MIT licence (solvane.LICENSE).\n"
      "The libraries inside the programs, or loaded by them, are under their own\n"
      "licences: each line names a library file as the build found it, its Debian\n"
      "package and version, and the package's copyright file here.\n";
  // Packages of one source share their copyright file: carried once.
  std::vector<std::pair<std::string, std::string>> texts;  // text, its name
  const auto notice_file = [&](const notice& n) {
    std::string text;
    read_file(n.copyright, text);
    for (const auto& [t, name] : texts)
      if (t == text) return name;
    texts.emplace_back(text, n.package + ".copyright");
    return texts.back().second;
  };
  for (const auto& [program, notices] : programs) {
    index += "\n" + program + ":\n";
    for (const notice& n : notices) {
      const std::string file = notice_file(n);
      index += "  " + fs::path(n.file).filename().string() + "  " + n.package + " " + n.version +
               "  " + file + "\n";
      carry(file, n.copyright);
      for (const std::string& licence : common_licences(n.copyright))
        carry(licence, fs::path(COMMON_LICENCES) / licence);
    }
  }
  std::sort(out.begin(), out.end(),
            [](const licence_file& a, const licence_file& b) { return a.name < b.name; });
  out.insert(out.begin(), licence_file{"solvane.LICENSE", {}, own_licence});
  out.insert(out.begin(), licence_file{"README.txt", {}, index});
  return out;
}

std::vector<std::string> link_map_libraries(const std::string& map_text) {
  return parse_link_map(map_text);
}

bool find_notice(const std::string& file, notice& n) {
  std::vector<notice> one{notice{file, {}, {}, {}}};
  dpkg_owners(one);
  n = one[0];
  return !n.copyright.empty() || cache_owner(file, n) || emscripten_owner(file, n);
}

bool program_notices(const std::string& program, const std::string& link_map, bool elf,
                     const std::vector<std::string>& carried, std::vector<notice>& out, report& r) {
  std::string map;
  if (!read_file(link_map, map)) {
    report_error(r, "bundle: no link map " + link_map + " beside " + program +
                        " (the build writes it); the notices of the libraries linked into it "
                        "cannot be known");
    return false;
  }
  std::vector<std::string> files = parse_link_map(map);
  // The build's own objects and libraries, named by absolute paths (the
  // web build's linker does): the program's own code, under our licence.
  const std::string tree = fs::absolute(program).parent_path().string() + "/";
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const std::string& f) { return f.rfind(tree, 0) == 0; }),
              files.end());
  if (elf && !ldd_files(program, files, r)) return false;
  for (const std::string& lib : carried) {
    if (elf) {
      add_unique(files, lib);
      if (!ldd_files(lib, files, r)) return false;
      continue;
    }
    // A DLL beside a Windows program: the same file in the bin/ folder of a
    // dependency prefix the program was linked from.
    std::string origin = lib;
    for (const std::string& f : files) {
      const fs::path prefix = cache_prefix(f);
      if (prefix.empty()) continue;
      const fs::path candidate = prefix / "bin" / fs::path(lib).filename();
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && same_bytes(candidate, lib)) {
        origin = candidate.string();
        break;
      }
    }
    add_unique(files, origin);
  }
  std::vector<notice> found;
  for (const std::string& f : files) found.push_back(notice{f, {}, {}, {}});
  dpkg_owners(found);
  bool ok = true;
  for (notice& n : found) {
    if (n.copyright.empty() && !cache_owner(n.file, n) && !emscripten_owner(n.file, n)) {
      report_error(r, "bundle: no licence notice for " + n.file +
                          " (no Debian package with a copyright file holds it)");
      ok = false;
      continue;
    }
    out.push_back(n);
  }
  std::sort(out.begin(), out.end(),
            [](const notice& a, const notice& b) { return a.file < b.file; });
  return ok;
}

}  // namespace make_issue
