// make_issue --bundle, the web edition's offline half: the service worker,
// the manifest and the icons from the web build, and hashes.txt, the list of
// the folder's files with their SHA-256 that versions the offline copy.
#pragma once

#include <filesystem>
#include <string>

namespace make_issue {

struct report;

// Copies the web build's offline files (those it has) from `web` into the
// folder `part`; with a `title` (UTF-8, not empty) names the page with it
// (web_page_titled: index.html and the manifest in `part`); then writes
// part/hashes.txt naming every file below `part` (as sha256sum writes:
// "HASH  PATH", sorted by path) but hashes.txt itself and the worker.
// False, with the error in `r`, when a file cannot be copied, read or
// written.
bool write_web_offline(const std::filesystem::path& web, const std::filesystem::path& part,
                       const std::string& title, report& r);

// The issue's own title (title.txt of `issue`, Windows-1251) as UTF-8; empty
// when it has none or the file is no title (the viewer ignores it too).
std::string web_issue_title(const std::filesystem::path& issue);

// index.html's first <title> (HTML-escaped) and the manifest's "name",
// "short_name" and "description" (JSON-escaped) given `title`. Each text
// stays as it is where it has no such element or field.
std::string html_titled(const std::string& html, const std::string& title);
std::string manifest_titled(const std::string& json, const std::string& title);

}  // namespace make_issue
