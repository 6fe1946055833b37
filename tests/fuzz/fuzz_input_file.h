// The loaders read files: each fuzz input is written to a file of this
// process's own (the name carries the process id, so parallel workers in one
// directory never share one) before the loader opens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "engine/debug_log.h"

struct fuzz_input_file {
  std::string path;

  // Called from LLVMFuzzerInitialize: keeps the log quiet and picks the name.
  void init(const char* target, const char* extension) {
    hide_debug();
    path = std::string(target) + "_input_" + std::to_string(getpid()) + extension;
  }
  // Writes one input; false when the file cannot be written.
  bool write(const std::uint8_t* data, std::size_t size) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
  }
};
