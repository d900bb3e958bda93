// The one place that says which vector instructions code may use, and the vector intrinsics
// headers that go with them. Two questions, named apart:
// - compiled with: MORVATH_BUILD_SSE2 is 1 when the whole build may use SSE2 (every x86-64);
// - picked at run time: MORVATH_CPU_DISPATCH is 1 when single functions can be compiled for a
//   wider instruction set with the attributes MORVATH_TARGET_AVX / MORVATH_TARGET_AVX2, to be
//   called only where CpuHasAvx() / CpuHasAvx2() say the processor running us has it.
#pragma once

#if defined(__SSE2__)
#define MORVATH_BUILD_SSE2 1
#include <emmintrin.h>
#else
#define MORVATH_BUILD_SSE2 0
#endif

#if MORVATH_BUILD_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MORVATH_CPU_DISPATCH 1
#define MORVATH_TARGET_AVX __attribute__((target("avx")))
#define MORVATH_TARGET_AVX2 __attribute__((target("avx2")))
#include <immintrin.h>
#else
#define MORVATH_CPU_DISPATCH 0
#endif

// What the processor running us has, asked once.
struct CpuLevels {
    bool avx = false, avx2 = false;
};

inline const CpuLevels& Cpu()
{
    static const CpuLevels levels = [] {
        CpuLevels l;
#if MORVATH_CPU_DISPATCH
        l.avx = __builtin_cpu_supports("avx");
        l.avx2 = __builtin_cpu_supports("avx2");
#endif
        return l;
    }();
    return levels;
}

inline bool CpuHasAvx() { return Cpu().avx; }
inline bool CpuHasAvx2() { return Cpu().avx2; }

#if MORVATH_CPU_DISPATCH
MORVATH_TARGET_AVX inline void ZeroUpperHalves() { _mm256_zeroupper(); }
#endif

// Code built for wider vectors may return with the upper halves of the 256-bit registers in use
// (Qt's AVX2 fills do: they end without clearing them). Until they are cleared, every 128-bit
// vector instruction of ours (all of the engine's geometry) carries a false dependency on them
// and runs several times slower. Called where control comes back from such code; nothing on
// CPUs without AVX.
inline void ClearUpperVectorState()
{
#if MORVATH_CPU_DISPATCH
    if (CpuHasAvx())
        ZeroUpperHalves();
#endif
}
