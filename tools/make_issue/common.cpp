// Messages, small file helpers and the viewer's page table.
#include <cstdio>
#include <sys/stat.h>

#include "tools/make_issue/make_issue.h"

namespace make_issue {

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
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_file(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = (std::fclose(f) == 0) && ok;
  return ok;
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

// Column widths of the 31 pages as the viewer lays them out.
constexpr std::array<int, page_count> column_widths = {
    435, 435, 435, 435, 435, 435, 435, 435, 377, 435, 445, 435, 435, 377, 425, 377,
    435, 425, 377, 435, 377, 435, 377, 435, 370, 435, 435, 435, 435, 435, 435};

int page_column_width(int page) {
  if (page < 0 || page >= page_count) return menu_column_width;
  return column_widths[static_cast<std::size_t>(page)];
}

std::string page_background_name(int page) {
  return "back" + two_digits(page) + (page == 17 ? ".jpg" : ".j2k");
}

}  // namespace make_issue
