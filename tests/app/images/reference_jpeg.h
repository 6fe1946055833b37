// Straightforward reference decoder for the tests (see reference_jpeg.cpp).
#pragma once

#include <cstdint>
#include <vector>

namespace ref {
// Decodes like load_jpeg with format 0: R, G, B bytes. False when the file
// cannot be opened.
bool decode(const char* path, std::vector<std::uint8_t>* rgb, int* width, int* height);
}  // namespace ref
