// What the processor running us offers beyond the build's baseline, asked once. Vector code
// compiled for wider instruction sets is picked with these at run time.
#pragma once

inline bool CpuHasAvx2()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}
