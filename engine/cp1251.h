// Windows-1251, the code page of every text of the engine and its
// applications, as UTF-8 for the places that want Unicode (an X window's
// _NET_WM_NAME, a page's title).
#pragma once

#include <cstddef>

// Writes `in` (zero-terminated Windows-1251) as zero-terminated UTF-8 into
// out[0..size-1], cut at a whole character when it does not fit. 0x98,
// which the code page leaves unassigned, becomes U+FFFD.
void cp1251_to_utf8(const char* in, char* out, std::size_t size);
// True when `text` holds a byte from 0x80 (anything but ASCII).
bool has_high_bytes(const char* text);
