// Fuzzes the file selector's property file reader: any bytes must give a
// consistent selector state (known disks only, directory strings that fit the
// directory search) without reading or writing past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/main_loop.h"
#include "engine/memory.h"
#include "engine/tarnix_fs.h"
#include "engine/wm/file_selector.h"

// The file selector library brings the main loop's pass along (its modal
// dialog); nothing here runs it, so the application is empty and the device
// is the screenless one.
void user_init(window_manager*) {}
std::int32_t user_event_handler(solvane_event*, window_manager*) {
  return 0;
}
void user_screen_redraw(window_manager*) {}
void user_close(window_manager*) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  get_disks();
  std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (f == nullptr) return 0;
  files_data fd;
  std::memset(&fd, 0, sizeof(fd));
  files_read_props(f, &fd);
  std::fclose(f);
  if (fd.fs_disk < 0 || fd.fs_disk >= FILES_MAX_DISKS) __builtin_trap();
  for (char*& dir : fd.fs_dir) {
    if (dir != nullptr && (dir[0] == 0 || std::strlen(dir) >= FS_PATH_SIZE)) __builtin_trap();
    mem_free(dir);
    dir = nullptr;
  }
  return 0;
}
