// The rasterizer's screen conventions, which the projection produces: fixed-point positions
// and the range of the depth values it stores.
#pragma once

// Fixed-point screen positions carry this many fractional bits.
inline constexpr int kSubpixelBits = 4;
inline constexpr int kSubpixelScale = 1 << kSubpixelBits;

// Depth is kept as 24 bits of nearness (larger is nearer): 1/z mapped linearly from the back
// plane to the front plane, with a margin at both ends so rounding never leaves the range. The
// projection sets the mapping up; every corner a primitive is drawn with goes through Nearness.
inline constexpr double kDepthLow = 64.0;
inline constexpr double kDepthHigh = double((1u << 24) - 64);

// The depth helpers are written over the number type, so the vector set-up (lanes of doubles)
// runs the very same operations as the scalar one.
namespace raster {

// The lane-wise minimum and maximum of vector code: the second operand wins a NaN.
constexpr double Max(double a, double b) { return a > b ? a : b; }
constexpr double Min(double a, double b) { return a < b ? a : b; }

// Pinned into the depth range; NaN goes to the far end.
template <class D>
[[gnu::always_inline]] constexpr D ClampDepth(const D& d)
{
    return Min(Max(d, D(kDepthLow)), D(kDepthHigh));
}

// The nearness of a point at 1/z, for depth = invZ * scale + offset.
template <class D>
[[gnu::always_inline]] constexpr D Nearness(const D& invZ, const D& scale, const D& offset)
{
    return ClampDepth(invZ * scale + offset);
}

} // namespace raster
