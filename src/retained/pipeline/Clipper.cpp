/*
 * Both cuts work from signed plane distances, with zero or more counted as inside. The polygon cut
 * walks the edges once, carrying the previous corner's distance along. The segment cut makes no
 * points; it only narrows t0 and t1, so cuts by several planes can follow one another on the same
 * pair.
 */
#include "retained/pipeline/Clipper.h"

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t)
{
    ClipVertex r;
    r.p = a.p + (b.p - a.p) * t;
    r.r = a.r + (b.r - a.r) * t;
    r.g = a.g + (b.g - a.g) * t;
    r.b = a.b + (b.b - a.b) * t;
    r.u = a.u + (b.u - a.u) * t;
    r.v = a.v + (b.v - a.v) * t;
    return r;
}

int ClipPolygon(std::span<const ClipVertex> in, const ClipPlane& plane, std::span<ClipVertex> out)
{
    const int n = int(in.size());
    const int room = int(out.size());
    if (n < 3)
        return 0;
    int count = 0;
    const ClipVertex* prev = &in[n - 1];
    float prevDist = plane.Distance(prev->p);
    for (int i = 0; i < n; ++i) {
        const ClipVertex* cur = &in[i];
        const float curDist = plane.Distance(cur->p);
        const bool prevIn = prevDist >= 0, curIn = curDist >= 0;
        if (prevIn != curIn) {
            // From the inside corner toward the outside one.
            const ClipVertex& inside = prevIn ? *prev : *cur;
            const ClipVertex& outside = prevIn ? *cur : *prev;
            const float di = prevIn ? prevDist : curDist, dout = prevIn ? curDist : prevDist;
            if (count == room)
                return 0;  // only a polygon that is not convex can get here
            // Distances of 3 inside and -1 outside give t = 3 / 4, three quarters of the way to
            // the outside corner.
            out[count++] = Lerp(inside, outside, di / (di - dout));
        }
        if (curIn) {
            if (count == room)
                return 0;
            out[count++] = *cur;
        }
        prev = cur;
        prevDist = curDist;
    }
    return count >= 3 ? count : 0;
}

bool ClipSegment(D3DVECTOR a, D3DVECTOR b, const ClipPlane& plane, float& t0, float& t1)
{
    const float da = plane.Distance(a), db = plane.Distance(b);
    if (!(da >= 0) && !(db >= 0))
        return false;
    if (da >= 0 && db >= 0)
        return t0 <= t1;
    // With da = -1 and db = 3, t is 0.25: the start is outside, so t0 rises to 0.25 unless an
    // earlier plane raised it further.
    const float t = da / (da - db);
    if (da < 0)
        t0 = t > t0 ? t : t0;
    else
        t1 = t < t1 ? t : t1;
    return t0 <= t1;
}
