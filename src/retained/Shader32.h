// Plain 32-bit triangles (X8R8G8B8, no texture, the desktop's format) through vector code:
// four pixels at a time with SSE2, eight at a time with AVX2 where the CPU has it. They draw the
// same pixels as the one-pixel-at-a-time shader.
#pragma once

#include "retained/TriangleSetup.h"

namespace raster {

// Whether this CPU runs the eight-pixel code.
bool HasAvx2();

// A small narrow triangle in eight-pixel groups; false, having drawn nothing, when the CPU lacks
// AVX2 or the triangle is too large for it.
template <bool Depth, bool Gouraud>
bool DrawSmall32x8(const RasterTarget& t, const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2,
                   const RasterMaterial& m);

// Any triangle whose edges are set up, in four-pixel groups (SSE2); false without SSE2.
template <bool Depth, bool Gouraud>
bool Draw32x4(const RasterTarget& t, const Edges& e, const TriangleValues<Depth, Gouraud, false>& values);

} // namespace raster
