// The command line of a program without arguments (engine_demo).
#pragma once

// --help prints `help`, --version the version; anything else is refused
// with a usage line (status 2). Returns -1 when the program goes on,
// otherwise its exit status.
int plain_command_line(int argc, char** argv, const char* program, const char* help);
