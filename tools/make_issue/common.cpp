// Messages and small file helpers.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

// Gathers the tool's messages and wraps its file access. Errors and warnings append a prefixed
// line and raise their own count, while notes leave both counts alone. The file helpers answer
// with a bool, and read_file turns away non-files through not_a_file before it opens anything.
void report_error(report& r, const std::string& text) {
  r.lines.push_back("error: " + text);
  r.errors++;
}

void report_warning(report& r, const std::string& text) {
  r.lines.push_back("warning: " + text);
  r.warnings++;
}

void report_note(report& r, const std::string& text) {
  r.lines.push_back(text);
}

bool read_file(const std::string& path, std::string& out) {
  out.clear();
  // Regular files and pipes only: a device (/dev/zero) has no end to read to.
  if (not_a_file(path)) {
    errno = EINVAL;
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  std::size_t n;
  bool too_long = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // Far beyond any file of an issue: a pipe that does not end.
    if (out.size() + n > max_read_bytes) {
      too_long = true;
      break;
    }
    out.append(buf, n);
  }
  // The stream's error flag has to be read before fclose, which ends the life of f.
  bool ok = !std::ferror(f) && !too_long;
  if (too_long) errno = EFBIG;
  std::fclose(f);
  return ok;
}

bool write_file(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose writes out what is still buffered, so a full disk may show only here. It stands first
  // in the expression so that the file is closed even after a short write.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

// A path that cannot be examined gives false, which leaves the failure to the later fopen.
bool not_a_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode);
}

// lstat does not follow links, so a dangling symbolic link counts as existing here but not in
// file_exists.
bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string two_digits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace make_issue
