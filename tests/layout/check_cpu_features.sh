#!/usr/bin/env bash
# Fails when code asks the compiler or the processor about vector instructions anywhere but
# retained/pixels/CpuFeatures.h, or includes the intrinsics headers itself: every other file
# uses MORVATH_BUILD_SSE2, MORVATH_CPU_DISPATCH, MORVATH_TARGET_AVX(2) and CpuHasAvx(2)().
set -u
src=${1:?usage: check_cpu_features.sh SRC_DIR}
own=retained/pixels/CpuFeatures.h
pattern='__SSE[0-9_]*__|__AVX[0-9A-Z_]*__|__builtin_cpu_supports|target\("|#include <[a-z]*mmintrin\.h>'
if grep -rnE "$pattern" "$src" --include='*.h' --include='*.cpp' | grep -v "^$src/$own:"; then
  exit 1
fi
exit 0
