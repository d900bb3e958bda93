// The values a rasterizer is given: screen-space corners, what a triangle is filled with, and the
// target it draws into. Shared by the rasterizer's interface and every triangle set-up.
#pragma once

#include "retained/pixels/PixelFormat.h"
#include "retained/raster/ScreenSpace.h"
#include "retained/types/Rect.h"
#include "retained/raster/RenderState.h"
#include "retained/types/Texture.h"

#include <cstdint>

struct RasterVertex {
    std::int32_t x = 0, y = 0;  // screen position with kSubpixelBits fractional bits
    float invZ = 0;             // 1 / camera-space z
    float r = 0, g = 0, b = 0;  // Gouraud colour 0..255; with a texture the light 0..1
    float u = 0, v = 0;         // texture coordinates (textured faces only)
};

// What a triangle is filled with besides its corners' values.
struct RasterMaterial {
    const Texture* texture = nullptr;  // null: plain colour
    bool gouraud = false;               // interpolate the corners' r, g, b
    float r = 0, g = 0, b = 0;          // flat colour 0..255, or flat light 0..1 with a texture
};

// Where and how this frame draws.
struct RasterTarget {
    RenderTarget target;
    ScreenRect scissor;                // inside the target; triangles' planes start at their box in it
    ScreenRect clip;                   // the part this pass writes: the scissor, or one tile of it
    std::uint32_t* depth = nullptr;    // depthPitch * target.height entries, or null
    int depthPitch = 0;                // entries from one row to the next; 0: target.width
    std::uint32_t depthTag = 0;        // already shifted into the top 8 bits
    double depthScale = 0, depthOffset = 0;  // 24-bit nearness = invZ * depthScale + depthOffset
    bool dither = false;
    TextureFilter filter = TextureFilter::Nearest;
};

namespace raster {

// 24-bit nearness of a corner of a primitive drawn into t.
inline double DepthOf(const RasterTarget& t, float invZ)
{
    return Nearness(double(invZ), t.depthScale, t.depthOffset);
}

} // namespace raster
