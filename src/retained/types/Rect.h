// A pixel rectangle of the engine: right and bottom exclusive.
#pragma once

#include <algorithm>

struct ScreenRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

inline ScreenRect Intersect(ScreenRect a, ScreenRect b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
