/*
 * Completes a web build folder for offline use and gives it the issue's own title. The title is
 * read from the issue and converted to UTF-8, then passed as a plain string through pure text
 * functions that edit the page and the manifest. Copying, retitling and hashing run in that order,
 * since the list must hold the hashes of the final bytes. The first failure is put in the report
 * and ends the run, leaving what was already written in the folder.
 */
#include "tools/make_issue/bundle_web.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/viewer/title.h"
#include "tools/make_issue/make_issue.h"

namespace make_issue {

namespace {

namespace fs = std::filesystem;

// The page's offline and home-screen files of a web build.
constexpr const char* WEB_OFFLINE_FILES[] = {"sw.js", "manifest.webmanifest", "favicon.ico",
                                             "icon-192.png", "icon-512.png"};
constexpr const char* HASHES = "hashes.txt";
constexpr const char* WORKER = "sw.js";
constexpr const char* PAGE = "index.html";
constexpr const char* MANIFEST = "manifest.webmanifest";

// One pass over the input, so the "&" of an entity just added is not escaped again: A&B gives
// A&amp;B. UTF-8 letters pass through whole, as their bytes are all above 127.
std::string html_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A title has no control characters: quotes and backslashes are all a JSON
// string needs escaped.
std::string json_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Replaces the string value of the field "key" (the first one) in `json`.
void replace_json_field(std::string& json, const std::string& key, const std::string& value) {
  // The quotes are part of the search, so "name" does not match inside "short_name".
  const std::size_t at = json.find('"' + key + '"');
  if (at == std::string::npos) return;
  // Steps over the key and its two quotes. In {"name": "Old"} the key is found at 1, so i = 1 + 4
  // + 2 = 7, the colon.
  std::size_t i = at + key.size() + 2;
  while (i < json.size() &&
         (json[i] == ' ' || json[i] == '\t' || json[i] == '\r' || json[i] == '\n'))
    i++;
  if (i >= json.size() || json[i] != ':') return;
  i++;
  while (i < json.size() &&
         (json[i] == ' ' || json[i] == '\t' || json[i] == '\r' || json[i] == '\n'))
    i++;
  if (i >= json.size() || json[i] != '"') return;
  // An escaped character is skipped as a pair, so \" does not end the value. A backslash as the
  // last byte takes end one past the size, hence the >= below.
  std::size_t end = i + 1;
  while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
  if (end >= json.size()) return;
  // Only the text between the quotes goes; in the example above i = 9 and end = 13, so 3
  // characters from 10 are replaced.
  json.replace(i + 1, end - i - 1, json_escaped(value));
}

// Rewrites part/name through `change`; a file that is not there stays away.
bool rewrite(const fs::path& file, std::string (*change)(const std::string&, const std::string&),
             const std::string& title, report& r) {
  if (!fs::is_regular_file(file)) return true;
  std::string bytes;
  if (!read_file(file.string(), bytes)) {
    report_error(r, "cannot read " + file.string());
    return false;
  }
  const std::string text = change(bytes, title);
  if (text == bytes) return true;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write that fails only then still shows in the stream's state
  // tested next.
  out.close();
  if (!out) report_error(r, "cannot write " + file.string());
  return static_cast<bool>(out);
}

}  // namespace

std::string web_issue_title(const fs::path& issue) {
  std::string bytes;
  if (!fs::is_regular_file(issue / TITLE_PATH) || !read_file((issue / TITLE_PATH).string(), bytes))
    return "";
  // Not initialised: it is read only after parse_title has succeeded.
  char parsed[TITLE_BYTES + 1];
  if (!parse_title(bytes.data(), bytes.size(), parsed)) return "";
  return cp1251_to_utf8(parsed);
}

std::string html_titled(const std::string& html, const std::string& title) {
  const std::size_t open = html.find("<title>");
  if (open == std::string::npos) return html;
  // 7 is the length of "<title>"; the old title lies between from and close, and both tags are
  // kept.
  const std::size_t from = open + 7, close = html.find("</title>", from);
  if (close == std::string::npos) return html;
  return html.substr(0, from) + html_escaped(title) + html.substr(close);
}

std::string manifest_titled(const std::string& json, const std::string& title) {
  std::string out = json;
  replace_json_field(out, "name", title);
  replace_json_field(out, "short_name", title);
  replace_json_field(out, "description", "An electronic magazine: the issue " + title);
  return out;
}

bool write_web_offline(const fs::path& web, const fs::path& part, const std::string& title,
                       report& r) {
  std::error_code ec;
  for (const char* f : WEB_OFFLINE_FILES) {
    if (!fs::is_regular_file(web / f)) continue;  // an older web build: read online only
    // Overwriting lets a second run into the same folder succeed, and starts the manifest again
    // from the web build's copy.
    fs::copy_file(web / f, part / f, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      report_error(r, "cannot copy " + (web / f).string() + ": " + ec.message());
      return false;
    }
  }
  // The issue's own title names the page before the program runs, and on
  // the home screen.
  if (!title.empty() && (!rewrite(part / PAGE, html_titled, title, r) ||
                         !rewrite(part / MANIFEST, manifest_titled, title, r)))
    return false;
  if (!fs::is_regular_file(part / WORKER)) return true;  // no worker, no offline list
  std::vector<std::string> names;
  // An error ends the loop just as the last entry does; ec, tested after it, tells a partial
  // listing from a full one.
  for (fs::recursive_directory_iterator it(part, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // Relative, with forward slashes on every platform. The two exclusions below therefore match
    // only at the top of the folder: a sub/sw.js would be listed.
    const std::string name = fs::relative(it->path(), part).generic_string();
    if (name != HASHES && name != WORKER) names.push_back(name);
  }
  if (ec) {
    report_error(r, "cannot list " + part.string() + ": " + ec.message());
    return false;
  }
  // Directory order is unspecified; sorting makes equal folders give an identical list.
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
