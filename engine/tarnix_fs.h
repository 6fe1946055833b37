// Thin layer over the platform's file system: the disk table, the current
// directory, a directory search with a file-type mask, file sizes, and small
// files holding one string or one 32-bit value. Paths use "/" on every
// platform; a directory is given relative to its disk and ends in "/".
#pragma once

#include <cstdint>
#include <dirent.h>

constexpr std::int32_t FS_MAX_DISKS = 16;
constexpr std::int32_t FS_PATH_SIZE = 512;
constexpr std::uint16_t SAVED_STRING_MAGIC = 44;
// Largest buffer a saved string can need: 65535 bytes and a zero byte.
constexpr std::int32_t SAVED_STRING_MAX_BUFFER = 65536;

extern std::int32_t disks;
extern char disk_names[FS_MAX_DISKS][4];
extern char current_dir[FS_PATH_SIZE];
extern char current_filename[FS_PATH_SIZE];

// State of one directory search; the caller owns it and sets start_dir and
// mask. Mask: lower-case extensions separated by "/", e.g. "jpg/bmp"; null
// lets every file through, an empty mask none. Directories and names that
// begin with "." always pass and get type 1.
struct find_struct {
  const char* start_dir;  // "" means the current directory
  const char* mask;
  char name[256];     // entry just found
  std::uint8_t type;  // 1 directory (or name beginning with "."), 0 file
  DIR* dir;
  struct dirent* entry;
  char path[FS_PATH_SIZE];  // directory actually searched
};

void get_disks();
const char* get_disk_name(std::int32_t index);
std::int32_t get_current_disk();
// Working directory relative to its disk ("/home/user" gives "home/user/";
// the root gives "/"); empty when it cannot be read or does not fit.
char* get_current_dir();
// Bytes of a readable file; 0 when it cannot be opened or is a directory.
std::int32_t file_size(const char* path);

std::int32_t find_first(find_struct* search);  // 1 when an entry was found
std::int32_t find_next(find_struct* search);   // 0 at the end
void find_close(find_struct* search);
std::int32_t check_file(const char* name, find_struct* search);  // 1 when the mask passes it

// Saved string: file = path followed by the letter 'a' + slot (the path's own
// characters stay); bytes: magic 44 (16-bit LE), n = length + 1 (16-bit LE),
// text, zero.
void save_string(const char* text, std::uint8_t slot, const char* path);
// Reads a saved string into buffer (at most buffer_size - 1 text bytes and a
// zero byte). -1 when the file cannot be opened, otherwise 0; a file with
// another magic number leaves the buffer untouched.
std::int32_t load_string(char* buffer, std::uint8_t slot, const char* path,
                         std::int32_t buffer_size = SAVED_STRING_MAX_BUFFER);
void save_long(std::int32_t value, const char* path);
std::int32_t load_long(const char* path);  // -1 when the file cannot be opened
