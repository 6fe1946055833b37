#include "tools/make_issue/bundle_web.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

namespace fs = std::filesystem;

// The page's offline and home-screen files of a web build.
constexpr const char* WEB_OFFLINE_FILES[] = {"sw.js", "manifest.webmanifest", "favicon.ico",
                                             "icon-192.png", "icon-512.png"};
constexpr const char* HASHES = "hashes.txt";
constexpr const char* WORKER = "sw.js";

}  // namespace

bool write_web_offline(const fs::path& web, const fs::path& part, report& r) {
  std::error_code ec;
  for (const char* f : WEB_OFFLINE_FILES) {
    if (!fs::is_regular_file(web / f)) continue;  // an older web build: read online only
    fs::copy_file(web / f, part / f, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      report_error(r, "cannot copy " + (web / f).string() + ": " + ec.message());
      return false;
    }
  }
  if (!fs::is_regular_file(part / WORKER)) return true;  // no worker, no offline list
  std::vector<std::string> names;
  for (fs::recursive_directory_iterator it(part, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string name = fs::relative(it->path(), part).generic_string();
    if (name != HASHES && name != WORKER) names.push_back(name);
  }
  if (ec) {
    report_error(r, "cannot list " + part.string() + ": " + ec.message());
    return false;
  }
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& name : names) {
    std::string bytes;
    if (!read_file((part / name).string(), bytes)) {
      report_error(r, "cannot read " + (part / name).string());
      return false;
    }
    list += sha256_hex(bytes) + "  " + name + "\n";
  }
  std::ofstream out(part / HASHES, std::ios::binary);
  out << list;
  out.close();
  if (!out) {
    report_error(r, "cannot write " + (part / HASHES).string());
    return false;
  }
  return true;
}

}  // namespace make_issue
