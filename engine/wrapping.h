// Explicitly wrapped 32-bit arithmetic: the operands are taken as unsigned
// 32-bit words, so a sum, difference or product past the range wraps modulo
// 2^32 (as the hardware does) instead of overflowing a signed int, which is
// undefined and which UBSan reports. Used where the numbers are defined
// modulo 2^32: window edges past the coordinate range, the memory counters,
// the JPEG decoder's coefficients.
#pragma once

#include <cstdint>

constexpr std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrap_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
