// Article texts: one fixed buffer holding the current page's text
// (Windows-1251, CR LF line ends) and the table of its lines broken to fit a
// column of a given pixel width with the image font's widths.
#pragma once

#include <cstdint>

#include "app/issue/issue.h"

struct window_manager;

constexpr std::int32_t TEXT_BUFFER_SIZE = static_cast<std::int32_t>(issue::max_text_bytes) + 1;
constexpr std::int32_t TEXT_MAX_LINES = 32000;

extern std::uint8_t* temp_text;                 // "temp text", TEXT_BUFFER_SIZE bytes
extern std::uint8_t* txt_ptr;                   // the text the line table refers to
extern std::int32_t lines;                      // lines in the table, at least 1 after prepare_text
extern std::int32_t line_ptr[TEXT_MAX_LINES];   // offset of each line's first byte
extern std::int32_t line_size[TEXT_MAX_LINES];  // bytes of each line; -1 for an empty line

// Allocates the buffer (holding an empty text) into temp_text.
std::uint8_t* create_text_buffer();
void delete_text_buffer();
// Reads at most TEXT_BUFFER_SIZE - 1 bytes of the file into the buffer.
// Returns 1 when the file was read; 0 when it could not be opened (the
// buffer keeps its previous text).
std::int32_t load_text(const char* path);
// Breaks the zero-terminated text into lines of at most `width` pixels. A
// text of more lines than the tables hold is laid out up to the last line
// that fits; the first time in a run this happens it is said in the log.
void prepare_text(std::uint8_t* text, std::int32_t width, window_manager* wm);
// Lets the next cut text be logged again (tests start each case afresh).
void reset_text_reports();
