// The CPU extensions that kernels are chosen by at run time: read from the
// CPU once (cpuid, through the compiler's __builtin_cpu_supports) and kept
// for the process. Where there is no run-time choice (not x86, or not GCC /
// clang: the web build) every extension reads as absent.
#pragma once

#include <cstdint>

// x86 with GCC or clang: kernels for extensions beyond the build's baseline
// are compiled with target attributes and chosen by cpu_has.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define SOLVANE_CPU_DISPATCH 1
#endif
// The same outside Windows: the JPEG decoder's and the page overlay's AVX2
// kernels. The 64-bit Windows ABI does not keep the stack aligned for their
// 32-byte spills (the fractal's kernels avoid aligned spills and run there
// too).
#if defined(SOLVANE_CPU_DISPATCH) && !defined(_WIN32)
#define SOLVANE_WIDE_KERNELS 1
#endif

enum class cpu_feature : std::uint8_t { ssse3, avx2, avx512f };

// Whether the CPU runs the extension (and no test has masked it).
bool cpu_has(cpu_feature f);

// For tests: while masked, cpu_has(f) is false, so code that asks on each
// use (the JPEG decoder asks once per picture) runs its other path on a
// machine that has f. Choices made once at start-up keep theirs.
void cpu_mask(cpu_feature f, bool masked);
