// The viewer programs' own command line: an optional first argument names the
// issue folder (the one that holds data/ and config.ini), and --help and
// --version print and end the program.
#pragma once

#include <cstddef>

// Handles the command line before anything else runs. With a folder as the
// first argument the program changes into it; without one it stays where it
// was started, unless that has no data/ folder and the program's own folder
// has one (an unpacked issue started from elsewhere). Returns -1 when the
// program goes on, otherwise its exit status. Messages name the program by
// argv[0], or by `fallback_name` when that is empty.
// With `desktop` non-null the program also takes --desktop before the
// folder and sets *desktop when it is given.
int enter_issue_folder(int argc, char** argv, const char* fallback_name, bool* desktop = nullptr);

// The standard-error hint when data/ is missing: the folder looked in and
// how to start the program (in the browser: where the page expects the
// issue). Prints nothing when ./data is a folder.
void report_missing_issue_folder(const char* program);

// The text of that hint (see report_missing_issue_folder) in out[0..size-1]; false (and nothing
// written) when
// ./data is a folder.
bool missing_issue_text(const char* program, char* out, std::size_t size);
