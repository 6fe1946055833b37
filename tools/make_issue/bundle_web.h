// make_issue --bundle, the web edition's offline half: the service worker,
// the manifest and the icons from the web build, and hashes.txt, the list of
// the folder's files with their SHA-256 that versions the offline copy.
#pragma once

#include <filesystem>
#include <string>

namespace make_issue {

struct report;

// Copies the web build's offline files (those it has) from `web` into the
// folder `part`, then writes part/hashes.txt naming every file below `part`
// (as sha256sum writes: "HASH  PATH", sorted by path) but hashes.txt itself
// and the worker. False, with the error in `r`, when a file cannot be
// copied, read or written.
bool write_web_offline(const std::filesystem::path& web, const std::filesystem::path& part,
                       report& r);

}  // namespace make_issue
