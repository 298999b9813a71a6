// Whether this build has the four-wide AVX forms of the vector paths, and
// whether the processor runs them. They exist where the SSE2 paths do
// (MPEG_SIMD on, an SSE2 target) on x86, and are taken only when the
// processor has AVX; the plain and SSE2 paths give the same bits.
#pragma once

#if MPEG_SIMD && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define MPEG_HAVE_AVX_PATH 1

// Asked once per library.
inline bool CpuHasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}
#endif
