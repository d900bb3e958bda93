// What the surfaces' inner loops share beyond the pixel codec (retained/pixels/PixelTraits.h):
// the choice of blend loops; ClearUpperVectorState (CpuFeatures.h) is called after Qt's drawing.
#pragma once

#include "retained/pixels/CpuFeatures.h"
#include "retained/pixels/PixelTraits.h"

#include <cstdint>

namespace surface_pixels {

// The inner loops DrawAlpha's same-format blends run on: the widest the CPU has, unless
// narrowed (tests compare each one against the plain per-pixel blend). All give the same pixels.
enum class BlendLoops : std::uint8_t {
    Scalar,  // the plain per-pixel loops
    Sse2,
    Avx2,
};
// Asks for loops no wider than wanted; returns what is in use from now on.
BlendLoops SetBlendLoops(BlendLoops wanted);
BlendLoops CurrentBlendLoops();

} // namespace surface_pixels
