// File-system utilities: disks, current directory, directory search with a
// mask, file sizes, saved strings and saved values.
#include "engine/tarnix_fs.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "engine/memory.h"

std::int32_t disks = 0;
char disk_names[FS_MAX_DISKS][4] = {};
char current_dir[FS_PATH_SIZE] = {};
char current_filename[FS_PATH_SIZE] = {};

namespace {

// Builds the slot's file name in current_filename: the path followed by the
// letter 'a' + slot ("files/prop_" and slot 2 give "files/prop_c"); nothing of
// the path is replaced. False for a null path or one that leaves no room for
// the letter and its zero byte.
bool make_slot_filename(std::uint8_t slot, const char* path) {
  if (path == nullptr) return false;
  const std::size_t len = std::strlen(path);
  if (len + 2 > sizeof current_filename) return false;
  std::memcpy(current_filename, path, len);
  current_filename[len] = static_cast<char>('a' + slot);
  current_filename[len + 1] = '\0';
  return true;
}

// A directory opens for reading on some systems and then reports a huge size.
bool is_directory(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Treats the entry just read: name, type, and whether it passes.
bool accept_entry(find_struct* search) {
  const char* entry_name = search->entry->d_name;
  const std::size_t name_len = std::strlen(entry_name);
  const std::size_t path_len = std::strlen(search->path);
  // Entries whose name or full path would not fit the buffers are skipped.
  if (name_len >= sizeof search->name || path_len + name_len >= FS_PATH_SIZE) return false;
  std::memcpy(search->name, entry_name, name_len + 1);

  char probe[FS_PATH_SIZE];
  std::memcpy(probe, search->path, path_len);
  std::memcpy(probe + path_len, entry_name, name_len + 1);
  search->type = 0;
  if (DIR* d = opendir(probe)) {
    closedir(d);
    search->type = 1;
  }
  if (search->name[0] == '.') search->type = 1;
  return search->type == 1 || check_file(search->name, search) != 0;
}

}  // namespace

#ifdef _WIN32
// The system's logical drive roots (C:\ and so on), each backslash turned
// into "/"; at most 16 roots, each cut to 3 characters.
void get_disks() {
  std::memset(disk_names, 0, sizeof disk_names);
  disks = 0;
  char roots[513] = {};
  const DWORD n = GetLogicalDriveStringsA(512, roots);
  if (n == 0 || n > 512) return;
  for (const char* r = roots; *r != '\0' && disks < FS_MAX_DISKS; r += std::strlen(r) + 1) {
    char* out = disk_names[disks];
    for (std::size_t k = 0; k < 3 && r[k] != '\0'; ++k) out[k] = r[k] == '\\' ? '/' : r[k];
    ++disks;
  }
}
#else
void get_disks() {
  std::memset(disk_names, 0, sizeof disk_names);
  std::memcpy(disk_names[0], "/", 2);
  disks = 1;
}
#endif

const char* get_disk_name(std::int32_t index) {
  if (index < 0 || index >= FS_MAX_DISKS) return "";
  return disk_names[index];
}

#ifndef _WIN32
std::int32_t get_current_disk() {
  return 0;
}

char* get_current_dir() {
  char cwd[4096];
  current_dir[0] = '\0';
  if (getcwd(cwd, sizeof cwd) == nullptr) return current_dir;
  const char* rest = std::strchr(cwd, '/');
  rest = rest != nullptr ? rest + 1 : cwd;
  const std::size_t len = std::strlen(rest);
  // Room for the text, a trailing "/" and the terminator.
  if (len + 2 > sizeof current_dir) return current_dir;
  std::memcpy(current_dir, rest, len);
  current_dir[len] = '/';
  current_dir[len + 1] = '\0';
  return current_dir;
}
#endif

std::int32_t file_size(const char* path) {
  if (path == nullptr || is_directory(path)) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  long size = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  if (size < 0) return 0;
  return size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
}

std::int32_t find_first(find_struct* search) {
  search->dir = nullptr;
  search->entry = nullptr;
  search->name[0] = '\0';
  search->type = 0;
  const char* dir =
      (search->start_dir == nullptr || search->start_dir[0] == '\0') ? "./" : search->start_dir;
  const std::size_t len = std::strlen(dir);
  if (len >= sizeof search->path) {
    search->path[0] = '\0';
    return 0;
  }
  std::memcpy(search->path, dir, len + 1);
  search->dir = opendir(search->path);
  if (search->dir == nullptr) return 0;
  return find_next(search);
}

std::int32_t find_next(find_struct* search) {
  if (search->dir == nullptr) return 0;
  while ((search->entry = readdir(search->dir)) != nullptr) {
    if (accept_entry(search)) return 1;
  }
  return 0;
}

void find_close(find_struct* search) {
  if (search->dir != nullptr) closedir(search->dir);
  search->dir = nullptr;
  search->entry = nullptr;
}

std::int32_t check_file(const char* name, find_struct* search) {
  const char* mask = search->mask;
  if (mask == nullptr) return 1;
  if (name == nullptr) return 0;
  const auto name_end = static_cast<std::int32_t>(std::strlen(name)) - 1;
  std::int32_t m = static_cast<std::int32_t>(std::strlen(mask)) - 1;
  std::int32_t n = name_end;
  std::int32_t matched = 0;
  for (;;) {
    if (n < 0) return 0;
    const char c = lower_ascii(name[n]);
    if (c == '.' && matched > 0) return 1;
    if (m < 0) return 0;
    if (mask[m] == '/') {
      // This extension ended without a match: try the one before it.
      --m;
      n = name_end;
      matched = 0;
      continue;
    }
    if (c == mask[m]) {
      ++matched;
      --n;
      --m;
      continue;
    }
    while (m >= 0 && mask[m] != '/') --m;
    if (m < 0) return 0;
    --m;
    n = name_end;
    matched = 0;
  }
}

void save_string(const char* text, std::uint8_t slot, const char* path) {
  if (text == nullptr || !make_slot_filename(slot, path)) return;
  mem_off();
  std::size_t len = std::strlen(text);
  if (len > 65534) len = 65534;  // n is a 16-bit count
  const auto n = static_cast<std::uint16_t>(len + 1);
  const unsigned char header[4] = {SAVED_STRING_MAGIC & 0xFF, SAVED_STRING_MAGIC >> 8,
                                   static_cast<unsigned char>(n & 0xFF),
                                   static_cast<unsigned char>(n >> 8)};
  if (std::FILE* f = std::fopen(current_filename, "wb")) {
    std::fwrite(header, 1, sizeof header, f);
    std::fwrite(text, 1, len, f);
    std::fputc(0, f);
    std::fclose(f);
  }
  mem_on();
}

std::int32_t load_string(char* buffer, std::uint8_t slot, const char* path,
                         std::int32_t buffer_size) {
  if (!make_slot_filename(slot, path)) return -1;
  std::FILE* f = std::fopen(current_filename, "rb");
  if (f == nullptr) return -1;
  unsigned char header[4] = {};
  const bool whole_header = std::fread(header, 1, sizeof header, f) == sizeof header;
  const std::uint32_t magic = header[0] | (header[1] << 8);
  if (whole_header && magic == SAVED_STRING_MAGIC && buffer != nullptr && buffer_size > 0) {
    std::size_t n = header[2] | (header[3] << 8);
    if (n > static_cast<std::size_t>(buffer_size) - 1)
      n = static_cast<std::size_t>(buffer_size) - 1;
    // A file shorter than its header says gives what is there.
    const std::size_t got = std::fread(buffer, 1, n, f);
    buffer[got] = '\0';
  }
  std::fclose(f);
  return 0;
}

void save_long(std::int32_t value, const char* path) {
  if (path == nullptr) return;
  mem_off();
  const auto v = static_cast<std::uint32_t>(value);
  const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v >> 16),
                                  static_cast<unsigned char>(v >> 24)};
  if (std::FILE* f = std::fopen(path, "wb")) {
    std::fwrite(bytes, 1, sizeof bytes, f);
    std::fclose(f);
  }
  mem_on();
}

std::int32_t load_long(const char* path) {
  if (path == nullptr) return -1;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  // The bytes read replace those of the initial -1.
  unsigned char bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  (void)std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  return static_cast<std::int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                   (static_cast<std::uint32_t>(bytes[3]) << 24));
}
