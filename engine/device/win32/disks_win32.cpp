// Windows disk table: the system's logical drive roots ("C:\" ...), each
// stored with "/" separators ("C:/"), at most FS_MAX_DISKS of them.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

#include "engine/tarnix_fs.h"

void get_disks() {
  std::memset(disk_names, 0, sizeof disk_names);
  disks = 0;
  char list[512];
  const DWORD n = GetLogicalDriveStringsA(sizeof list, list);
  // 0: no list; more than the buffer: the list did not fit and was not written.
  if (n == 0 || n > sizeof list) return;
  const char* p = list;
  const char* end = list + n;
  while (p < end && *p != '\0' && disks < FS_MAX_DISKS) {
    const std::size_t len = strnlen(p, static_cast<std::size_t>(end - p));
    // A root longer than an entry ("C:/" and its zero) is cut to fit.
    const std::size_t keep = len < sizeof disk_names[0] ? len : sizeof disk_names[0] - 1;
    for (std::size_t i = 0; i < keep; ++i) disk_names[disks][i] = p[i] == '\\' ? '/' : p[i];
    ++disks;
    p += len + 1;
  }
}
