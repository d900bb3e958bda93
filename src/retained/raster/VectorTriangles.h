// Triangles through vector code: untextured ones on 32-bit targets (X8R8G8B8, the desktop's
// format) four pixels at a time with SSE2; with AVX2, small untextured triangles of any format
// are queued and set up eight at a time, one per lane, then drawn eight pixels at a time, and
// textured ones of any format are drawn eight pixels at a time. They draw the same pixels as the
// one-pixel-at-a-time shader.
#pragma once

#include "retained/raster/TriangleSetup.h"

namespace raster {

// Untextured triangles waiting to be drawn, in the order they came, one per lane.
struct SmallBatch {
    static constexpr int kLanes = 8;
    alignas(32) RasterVertex corners[3][kLanes];
    alignas(32) float flatR[kLanes], flatG[kLanes], flatB[kLanes];
    int count = 0;
    bool gouraud = false;

    // False when full afterwards.
    bool Push(const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2, const RasterMaterial& m)
    {
        const int i = count++;
        corners[0][i] = v0, corners[1][i] = v1, corners[2][i] = v2;
        flatR[i] = m.r, flatG[i] = m.g, flatB[i] = m.b;
        return count < kLanes;
    }
    RasterMaterial Material(int lane) const
    {
        RasterMaterial m;
        m.gouraud = gouraud;
        m.r = flatR[lane], m.g = flatG[lane], m.b = flatB[lane];
        return m;
    }
};
static_assert(sizeof(RasterVertex) == 32, "a corner is one eight-lane vector");

// How a triangle of the batch too large for it is drawn, in its turn.
using LargeTriangleFn = void (*)(const RasterTarget&, const std::uint8_t* palette, const RasterVertex&,
                                 const RasterVertex&, const RasterVertex&, const RasterMaterial&);

// Draws the batch's triangles in order into a target of format F (AVX2 only: call it only where
// CpuHasAvx2()). Every format packs and stores eight lanes at a time (PixelWriter8.h), as the
// one-pixel shader packs each pixel.
template <PixelFormat F, bool Dither, bool Depth, bool Gouraud>
void DrawBatch8(const RasterTarget& t, const SmallBatch& batch, LargeTriangleFn large, const std::uint8_t* palette);

// Any triangle whose edges are set up, row runs eight pixels at a time for formats below 32 bits
// (AVX2 only: call it only where CpuHasAvx2()); false where the build has no AVX2 code.
template <PixelFormat F, bool Dither, bool Depth, bool Gouraud>
bool DrawRuns8(const RasterTarget& t, const std::uint8_t* palette, const Edges& e,
               const TriangleValues<Depth, Gouraud, false>& values);

// Textured triangles of any format whose edges are set up, row runs eight pixels at a time
// (AVX2 only: call it only where CpuHasAvx2()), the same pixels as the one-pixel shader; false
// where the build has no AVX2 code or the texture is empty or too large for 32-bit texel indices.
template <PixelFormat F, bool Dither, bool Depth, bool Gouraud, TextureFilter T>
bool DrawTexturedRuns8(const RasterTarget& t, const std::uint8_t* palette, const Edges& e,
                       const TriangleValues<Depth, Gouraud, true>& values, const Texture& texture);

// Any triangle whose edges are set up, in four-pixel groups (SSE2); false without SSE2.
template <bool Depth, bool Gouraud>
bool Draw32x4(const RasterTarget& t, const Edges& e, const TriangleValues<Depth, Gouraud, false>& values);

} // namespace raster
