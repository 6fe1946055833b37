// Numbered debug log: every dprint call becomes one message "<n>: <text>",
// appended to "log.txt" in the working directory and echoed to stdout.
// Format language: "%d" (int32), "%s" (string; null writes nothing); a "%"
// before any other character writes nothing. Single-threaded.
#pragma once

#include <cstdint>

constexpr std::int32_t DEBUG_TEMP_BUF_SIZE = 256;

// Log state (process-wide).
extern char* debug_buf;              // line buffer of the current message
extern std::int32_t debug_buf_size;  // 0 until the first message
extern std::int32_t debug_count;     // messages written so far
extern std::int32_t hide_debug_counter;
// Static line buffer: in use during the first allocation and after debug_close.
extern char temp_debug_buf[DEBUG_TEMP_BUF_SIZE];

void debug_reset();  // deletes "log.txt"
void dprint(const char* format, ...);
// Formats into `destination` without a number prefix; the caller provides room.
void sprint(char* destination, const char* format, ...);
void hide_debug();
void show_debug();
// Releases the heap line buffer; later messages use a static 256-byte buffer
// (longer messages are written in pieces).
void debug_close();
// Decimal text of `value` with a terminating zero; needs 12 bytes.
void int_to_string(std::int32_t value, char* destination);
