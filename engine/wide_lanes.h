// Where the engine's AVX2 passes are built: x86-64 with GCC or Clang, each function marked for
// AVX2 on its own and picked when the machine has it, so that no AVX2 code leaks into shared
// inline functions.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VITRALIS_WIDE_PASS 1
#define VITRALIS_AVX2 __attribute__((target("avx2")))
#include <immintrin.h>
#endif
