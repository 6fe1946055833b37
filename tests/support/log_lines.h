// The viewer's log as the end-to-end tests read it.
#pragma once

#include <fstream>
#include <string>
#include <vector>

// The messages of a log ("<n>: <text>" lines) that start with `prefix`,
// without their numbers.
inline std::vector<std::string> log_messages_starting(const std::string& path,
                                                      const std::string& prefix) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(": ");
    if (at != std::string::npos && line.compare(at + 2, prefix.size(), prefix) == 0)
      out.push_back(line.substr(at + 2));
  }
  return out;
}
