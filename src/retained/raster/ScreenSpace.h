// The rasterizer's screen conventions, which the projection produces: fixed-point positions
// and the range of the depth values it stores.
#pragma once

// Fixed-point screen positions carry this many fractional bits.
inline constexpr int kSubpixelBits = 4;
inline constexpr int kSubpixelScale = 1 << kSubpixelBits;

// Depth is kept as 24 bits of nearness: 1/z mapped linearly from the back plane to the front
// plane, with a margin at both ends so rounding never leaves the range.
inline constexpr double kDepthLow = 64.0;
inline constexpr double kDepthHigh = double((1u << 24) - 64);
