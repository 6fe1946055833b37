#include "engine/cpu_features.h"

namespace {

constexpr std::uint32_t bit(cpu_feature f) {
  return 1u << static_cast<unsigned>(f);
}

// Read on first use (so a start-up choice in another file, made before this
// file's globals are set, still sees the CPU's answer).
std::uint32_t cpu_bits() {
  static const std::uint32_t bits = [] {
    std::uint32_t b = 0;
#if defined(SOLVANE_CPU_DISPATCH)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) b |= bit(cpu_feature::ssse3);
    if (__builtin_cpu_supports("avx2")) b |= bit(cpu_feature::avx2);
    if (__builtin_cpu_supports("avx512f")) b |= bit(cpu_feature::avx512f);
#endif
    return b;
  }();
  return bits;
}

std::uint32_t masked_bits = 0;

}  // namespace

bool cpu_has(cpu_feature f) {
  return (cpu_bits() & ~masked_bits & bit(f)) != 0;
}

void cpu_mask(cpu_feature f, bool masked) {
  masked_bits = masked ? masked_bits | bit(f) : masked_bits & ~bit(f);
}
