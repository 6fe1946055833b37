/*
 * Decides from the first argument alone whether a program goes on or exits; answers go to stdout,
 * refusals to stderr.
 */
#include "engine/command_line.h"

#include <cstdio>
#include <cstring>

int plain_command_line(int argc, char** argv, const char* program, const char* help) {
  if (argc < 2) return -1;
  const char* a = argv[1];
  if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
    std::fputs(help, stdout);
    return 0;
  }
  if (std::strcmp(a, "--version") == 0) {
    std::printf("%s (Solvane Engine) %s\n", program, SOLVANE_VERSION);
    return 0;
  }
  // An empty argument has its terminator at a[0], so it gets the second message.
  if (a[0] == '-')
    std::fprintf(stderr, "%s: unknown option %s\n", program, a);
  else
    std::fprintf(stderr, "%s: takes no arguments, not %s\n", program, a);
  std::fprintf(stderr, "usage: %s [--help | --version]\n", program);
  return 2;
}
