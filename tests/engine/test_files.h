// Small file helpers for the engine tests (each test runs in its own
// temporary working directory).
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

inline std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool file_exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0;
}
