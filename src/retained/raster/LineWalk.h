// The pixels of a line, as every device draws them: the software rasterizer and the hardware
// device step the same pixels with the same depths.
#pragma once

#include "retained/raster/RasterTypes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace raster {

// Calls plot(x, y, depth) for each pixel from a's to b's, both included: Bresenham between the
// pixels holding the end points, the depth (nearness in 24.8 fixed point; 0 without a depth
// test) stepped evenly from one end to the other.
template <class Plot>
inline void WalkLine(const RasterTarget& t, const RasterVertex& a, const RasterVertex& b, bool depthTest, Plot&& plot)
{
    int x = a.x >> kSubpixelBits, y = a.y >> kSubpixelBits;
    const int x1 = b.x >> kSubpixelBits, y1 = b.y >> kSubpixelBits;
    const int dx = std::abs(x1 - x), dy = -std::abs(y1 - y);
    const int sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    const int steps = std::max(dx, -dy);
    std::int64_t d = 0, dd = 0;
    if (depthTest) {
        const double d0 = DepthOf(t, a.invZ) * 256.0, d1 = DepthOf(t, b.invZ) * 256.0;
        d = std::int64_t(d0);
        dd = steps > 0 ? std::int64_t((d1 - d0) / steps) : 0;
    }
    int err = dx + dy;
    for (;;) {
        plot(x, y, d);
        if (x == x1 && y == y1)
            break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
        d += dd;
    }
}

} // namespace raster
