// The issue's own title (opt-in): the file "title.txt" beside config.ini,
// one line of Windows-1251 text, names the window (and, in the browser, the
// page) instead of the built-in "Kalmaris #4 (2007)". make_issue --title
// writes it.
#pragma once

#include <cstddef>

constexpr const char* TITLE_PATH = "title.txt";
// Longest title in bytes.
constexpr std::size_t TITLE_BYTES = 255;

// Whether `bytes` (size n) is a title file's content: 1 to TITLE_BYTES bytes
// without control characters, optionally ended by one LF or CR LF. The
// title goes to out (zero-terminated; out holds TITLE_BYTES + 1).
bool parse_title(const char* bytes, std::size_t n, char* out);

// Reads TITLE_PATH from the working directory, when there is one, into the
// window title the engine opens the window with (user_window_name); a file
// that is no title is logged and left alone.
void read_issue_title();
