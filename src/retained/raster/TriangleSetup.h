// Triangle set-up shared by every shader: fixed-point edge functions with the top-left fill rule,
// the coverage walk, and the interpolated planes. The rules (the box, the fill rule, the planes,
// the colour levels) are written once over the number type: here they run on 64-bit integers and
// doubles, in VectorTriangles.cpp on eight lanes at a time, and both arrive at the same integers.
#pragma once

#include "retained/pixels/CpuFeatures.h"
#include "retained/raster/ScreenSpace.h"
#include "retained/raster/RasterTypes.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace raster {

static_assert(kSubpixelBits == 4, "the edge set-up below assumes 4 sub-pixel bits");

// Boxes up to this wide get each row's coverage as a bit mask, four pixels at a time; wider
// ones are walked row by row from the edges.
constexpr int kMaskWidth = 32;
// Triangles up to this size (in fixed-point units) keep their edge values in 32 bits.
constexpr std::int32_t kSmallExtent = 64 * kSubpixelScale;

// ---- Rules over the number type ----------------------------------------------------------
//
// I is an integer type (std::int32_t, std::int64_t, or lanes of 32-bit integers), D a floating
// type (double or lanes of doubles). Comparisons give 1 or 0 on scalars and all-ones masks on
// lanes; Bit() turns either into 1 or 0. The rules are always inlined: on lanes they must
// become part of their AVX2 caller, since as calls of their own they are plain-target code
// handing 32-byte vectors around (misaligned in unoptimised builds).

constexpr std::int32_t Max(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
constexpr std::int32_t Min(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
constexpr std::int64_t Greater(std::int64_t a, std::int64_t b) { return a > b; }
constexpr std::int64_t Equal(std::int64_t a, std::int64_t b) { return a == b; }
constexpr std::int64_t Bit(std::int64_t truth) { return truth; }

// The inclusive pixel box of a bounding box in fixed point: pixel i is covered by its centre
// at 16 i + 8, so the first pixel is the first centre at or after the minimum, the last the
// last centre before the maximum. Then pinned into the scissor [lo, hi).
template <class I>
[[gnu::always_inline]] constexpr I FirstPixel(const I& minCoord, const I& lo)
{
    return Max((minCoord + I(kSubpixelScale / 2 - 1)) >> kSubpixelBits, lo);
}
template <class I>
[[gnu::always_inline]] constexpr I LastPixel(const I& maxCoord, const I& hi)
{
    return Min((maxCoord - I(kSubpixelScale / 2)) >> kSubpixelBits, hi - I(1));
}

// Twice the signed area; positive when the corners run clockwise on screen.
template <class I>
[[gnu::always_inline]] constexpr I Winding(const I& X0, const I& Y0, const I& X1, const I& Y1, const I& X2, const I& Y2)
{
    return (X1 - X0) * (Y2 - Y0) - (Y1 - Y0) * (X2 - X0);
}

// The edge from corner i to corner j: A x + B y, positive inside. A pixel centre exactly on
// the edge belongs to this triangle only when the edge is a left one (A > 0) or a top one
// (A = 0, B > 0); the bias makes the test "value >= 0" either way.
template <class I>
[[gnu::always_inline]] constexpr I EdgeA(const I& Yi, const I& Yj) { return Yi - Yj; }
template <class I>
[[gnu::always_inline]] constexpr I EdgeB(const I& Xi, const I& Xj) { return Xj - Xi; }
template <class I>
[[gnu::always_inline]] constexpr I EdgeAtCentre(const I& A, const I& B, const I& px, const I& py, const I& Xi, const I& Yi)
{
    const I bias = Bit(Greater(A, I(0)) | (Equal(A, I(0)) & Greater(B, I(0))));
    return A * (px - Xi) + B * (py - Yi) + bias - I(1);
}
// The centre of pixel i in fixed point.
template <class I>
[[gnu::always_inline]] constexpr I PixelCentre(const I& i) { return i * I(kSubpixelScale) + I(kSubpixelScale / 2); }

// The triangle in pixels relative to its first corner, and the box's first pixel centre, from
// the corners' differences and the first corner in fixed point.
template <class D>
struct PlaneGeometry {
    D ex1, ey1, ex2, ey2, invArea, ox, oy;
};
template <class D>
[[gnu::always_inline]] constexpr PlaneGeometry<D> MakeGeometry(const D& dx1, const D& dy1, const D& dx2, const D& dy2, const D& x0,
                                        const D& y0, const D& boxX, const D& boxY)
{
    const D s(1.0 / kSubpixelScale), half(0.5);
    PlaneGeometry<D> g{dx1 * s, dy1 * s, dx2 * s, dy2 * s, D(0.0), D(0.0), D(0.0)};
    g.invArea = D(1.0) / (g.ex1 * g.ey2 - g.ey1 * g.ex2);
    g.ox = (boxX + half) - x0 * s;
    g.oy = (boxY + half) - y0 * s;
    return g;
}

// A value over the screen: at the box's first pixel centre, and its steps per pixel.
template <class D>
struct LinearPlane {
    D origin, dx, dy;
};
template <class D>
[[gnu::always_inline]] constexpr LinearPlane<D> MakePlane(const PlaneGeometry<D>& g, const D& a0, const D& a1, const D& a2)
{
    const D d1 = a1 - a0, d2 = a2 - a0;
    const D dx = (d1 * g.ey2 - d2 * g.ey1) * g.invArea;
    const D dy = (d2 * g.ex1 - d1 * g.ex2) * g.invArea;
    return {(a0 + dx * g.ox) + dy * g.oy, dx, dy};
}

// A corner's colour as its plane takes it: + 0.5, so truncation rounds. `scale` is 1 for colour
// levels, 256 for a texture's light.
template <class D>
[[gnu::always_inline]] constexpr D ColorCorner(const D& c, double scale)
{
    return c * D(scale) + D(0.5);
}
// A flat colour's level before truncation: rounded, NaN and below 0 to 0, above `top` to it.
template <class D>
[[gnu::always_inline]] constexpr D FlatLevel(const D& c, double scale, double top)
{
    return Min(Max(ColorCorner(c, scale), D(0.0)), D(top));
}

// ---- Coverage -----------------------------------------------------------------------------

struct Edges {
    std::int64_t e0[3];       // edge values at the centre of pixel (x0, y0), fill-rule bias included
    std::int64_t a[3], b[3];  // steps per pixel in x and in y
    int x0, y0, x1, y1;       // inclusive pixel box, inside the scissor and the clip
    int ox, oy;               // first pixel of the box in the scissor: where the planes start
    bool small;               // edge values fit in 32 bits
    bool masked;              // narrow and small: rows as bit masks in 32-bit arithmetic
};

// False when the triangle covers no pixel centre of the scissor or does not run clockwise.
inline bool SetupEdges(const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2,
                       const ScreenRect& s, Edges& e)
{
    const std::int64_t X0 = v0.x, Y0 = v0.y, X1 = v1.x, Y1 = v1.y, X2 = v2.x, Y2 = v2.y;
    if (Winding(X0, Y0, X1, Y1, X2, Y2) <= 0)
        return false;
    const std::int32_t minX = std::min({v0.x, v1.x, v2.x}), maxX = std::max({v0.x, v1.x, v2.x});
    const std::int32_t minY = std::min({v0.y, v1.y, v2.y}), maxY = std::max({v0.y, v1.y, v2.y});
    e.x0 = FirstPixel(minX, s.x0);
    e.x1 = LastPixel(maxX, s.x1);
    e.y0 = FirstPixel(minY, s.y0);
    e.y1 = LastPixel(maxY, s.y1);
    if (e.x0 > e.x1 || e.y0 > e.y1)
        return false;
    const std::int64_t px = PixelCentre(std::int64_t(e.x0)), py = PixelCentre(std::int64_t(e.y0));
    auto edge = [&](int k, std::int64_t Xi, std::int64_t Yi, std::int64_t Xj, std::int64_t Yj) {
        const std::int64_t A = EdgeA(Yi, Yj), B = EdgeB(Xi, Xj);
        e.e0[k] = EdgeAtCentre(A, B, px, py, Xi, Yi);
        e.a[k] = A * kSubpixelScale;
        e.b[k] = B * kSubpixelScale;
    };
    edge(0, X0, Y0, X1, Y1);
    edge(1, X1, Y1, X2, Y2);
    edge(2, X2, Y2, X0, Y0);
    e.ox = e.x0, e.oy = e.y0;
    e.small = (maxX - minX <= kSmallExtent) & (maxY - minY <= kSmallExtent);
    e.masked = e.small & (e.x1 - e.x0 < kMaskWidth);
    return true;
}

// Narrows the box to the clip (a tile), moving the edge values to its new first pixel; false
// when nothing is left. The planes keep the scissor's box as their origin, so every pixel gets
// the very values it gets unclipped.
inline bool ClipEdges(Edges& e, const ScreenRect& clip)
{
    const int x0 = std::max(e.x0, clip.x0), y0 = std::max(e.y0, clip.y0);
    const int x1 = std::min(e.x1, clip.x1 - 1), y1 = std::min(e.y1, clip.y1 - 1);
    if (x0 > x1 || y0 > y1)
        return false;
    const std::int64_t i = x0 - e.x0, j = y0 - e.y0;
    for (int k = 0; k < 3; ++k)
        e.e0[k] += e.a[k] * i + e.b[k] * j;
    e.x0 = x0, e.y0 = y0, e.x1 = x1, e.y1 = y1;
    e.masked = e.small & (x1 - x0 < kMaskWidth);
    return true;
}

// Bit i set when pixel i of the row is covered: all three edge values non-negative. `f` holds
// the values at the row's first pixel, `a` their steps per pixel; `chunks` groups of four.
inline std::uint32_t RowMask(const std::int32_t (&f)[3], const std::int32_t (&a)[3], int chunks)
{
#if MORVATH_BUILD_SSE2
    __m128i e0 = _mm_add_epi32(_mm_set1_epi32(f[0]), _mm_set_epi32(3 * a[0], 2 * a[0], a[0], 0));
    __m128i e1 = _mm_add_epi32(_mm_set1_epi32(f[1]), _mm_set_epi32(3 * a[1], 2 * a[1], a[1], 0));
    __m128i e2 = _mm_add_epi32(_mm_set1_epi32(f[2]), _mm_set_epi32(3 * a[2], 2 * a[2], a[2], 0));
    const __m128i s0 = _mm_set1_epi32(4 * a[0]), s1 = _mm_set1_epi32(4 * a[1]), s2 = _mm_set1_epi32(4 * a[2]);
    std::uint32_t outside = 0;
    for (int c = 0; c < chunks; ++c) {
        const __m128i any = _mm_or_si128(_mm_or_si128(e0, e1), e2);
        outside |= std::uint32_t(_mm_movemask_ps(_mm_castsi128_ps(any))) << (4 * c);
        e0 = _mm_add_epi32(e0, s0), e1 = _mm_add_epi32(e1, s1), e2 = _mm_add_epi32(e2, s2);
    }
    return ~outside;
#else
    std::uint32_t inside = 0;
    for (int i = 0; i < chunks * 4; ++i)
        inside |= std::uint32_t(((f[0] + i * a[0]) | (f[1] + i * a[1]) | (f[2] + i * a[2])) >= 0) << i;
    return inside;
#endif
}

// Calls shade.Span(y, xBegin, xEnd) for each row's run of covered pixels, top to bottom, and
// shade.NextRow() after every row of the box.
template <class Shade>
inline void Traverse(const Edges& e, Shade& shade)
{
    if (e.masked) {
        // A row of a convex shape is one run: from the lowest to the highest set bit.
        const int width = e.x1 - e.x0 + 1, chunks = (width + 3) / 4;
        const std::uint32_t box = width == 32 ? ~0u : (1u << width) - 1;
        const std::int32_t a[3] = {std::int32_t(e.a[0]), std::int32_t(e.a[1]), std::int32_t(e.a[2])};
        const std::int32_t b[3] = {std::int32_t(e.b[0]), std::int32_t(e.b[1]), std::int32_t(e.b[2])};
        std::int32_t f[3] = {std::int32_t(e.e0[0]), std::int32_t(e.e0[1]), std::int32_t(e.e0[2])};
        for (int y = e.y0; y <= e.y1; ++y, f[0] += b[0], f[1] += b[1], f[2] += b[2], shade.NextRow()) {
            const std::uint32_t mask = RowMask(f, a, chunks) & box;
            if (mask)
                shade.Span(y, e.x0 + std::countr_zero(mask), e.x0 + 32 - std::countl_zero(mask));
        }
        return;
    }

    // Each row's run is where all three edge values are non-negative: for every edge the bound
    // is estimated in floating point, then settled with the exact integer test.
    const int width = e.x1 - e.x0;
    double inv[3];
    for (int k = 0; k < 3; ++k)
        inv[k] = e.a[k] != 0 ? 1.0 / double(e.a[k]) : 0.0;
    std::int64_t row[3] = {e.e0[0], e.e0[1], e.e0[2]};
    for (int y = e.y0; y <= e.y1; ++y, row[0] += e.b[0], row[1] += e.b[1], row[2] += e.b[2], shade.NextRow()) {
        int lo = 0, hi = width;
        for (int k = 0; k < 3 && lo <= hi; ++k) {
            const std::int64_t r = row[k], a = e.a[k];
            if (a > 0) {
                // Smallest t with r + a t >= 0.
                const double q = std::clamp(double(-r) * inv[k], -1.0, double(width) + 1.0);
                std::int64_t t = std::int64_t(q);
                while (t <= width && r + a * t < 0)
                    ++t;
                while (t > 0 && r + a * (t - 1) >= 0)
                    --t;
                lo = std::max(lo, int(t));
            } else if (a < 0) {
                // Largest t with r + a t >= 0.
                const double q = std::clamp(double(-r) * inv[k], -1.0, double(width) + 1.0);
                std::int64_t t = std::int64_t(q);
                while (t >= 0 && r + a * t < 0)
                    --t;
                while (t < width && r + a * (t + 1) >= 0)
                    ++t;
                hi = std::min(hi, int(t));
            } else if (r < 0) {
                hi = -1;
            }
        }
        if (lo <= hi)
            shade.Span(y, e.x0 + lo, e.x0 + hi + 1);
    }
}

// ---- Interpolation ------------------------------------------------------------------------
//
// Every value a triangle interpolates is a plane over the screen, set up in double precision and
// then stepped in 32-bit fixed point from the centre of the box's first pixel.

using Geometry = PlaneGeometry<double>;
using Plane = LinearPlane<double>;

inline Geometry MakeGeometry(const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2, int boxX, int boxY)
{
    return MakeGeometry(double(v1.x - v0.x), double(v1.y - v0.y), double(v2.x - v0.x), double(v2.y - v0.y),
                        double(v0.x), double(v0.y), double(boxX), double(boxY));
}

// floor(v) modulo 2^32, after pinning v (NaN included) into +-2^62 so the conversion is defined.
constexpr double kPin = 4611686018427387904.0;  // 2^62
inline double Pin(double v)
{
    v = v > -kPin ? v : -kPin;
    return v < kPin ? v : kPin;
}
inline std::uint32_t WrapFloor32(double v)
{
    v = Pin(v);
    std::int64_t t = std::int64_t(v);
    t -= double(t) > v ? 1 : 0;
    return std::uint32_t(t);
}

// A plane stepped in fixed point: at box offset (i, j) the value is origin + i dx + j dy, modulo
// 2^32. Inside the triangle the exact value always fits, so the wrapped sum is exact there
// however steep the plane is.
struct Fixed {
    std::uint32_t origin = 0, dx = 0, dy = 0;
    Fixed() = default;
    Fixed(const Plane& p, double scale)
        : origin(WrapFloor32(p.origin * scale)), dx(WrapFloor32(p.dx * scale)), dy(WrapFloor32(p.dy * scale)) {}
};

// The same in floating point, for the perspective-divided texture coordinates.
struct Stepped {
    float origin = 0, dx = 0, dy = 0;
    Stepped() = default;
    explicit Stepped(const Plane& p) : origin(float(p.origin)), dx(float(p.dx)), dy(float(p.dy)) {}
};

// A row's start value `rows` rows below the origin's: exactly as stepping row by row makes it,
// for a box clipped at the top.
inline std::uint32_t RowStart(const Fixed& f, int rows) { return f.origin + std::uint32_t(rows) * f.dy; }
inline float RowStart(const Stepped& f, int rows)
{
    float v = f.origin;
    for (int j = 0; j < rows; ++j)
        v += f.dy;
    return v;
}

// What a triangle interpolates, set up once: fixed-point planes stepped from the box's first
// pixel, and the flat values. Shared by the shaders below so they compute the same numbers.
template <bool Depth, bool Gouraud, bool Textured>
struct TriangleValues {
    Fixed depth, r, g, b;
    Stepped u, v, w;
    std::uint32_t flatR = 0, flatG = 0, flatB = 0;
    // Colours carry +0.5 so truncation rounds; a texture's modulation runs to 256 (full light).
    static constexpr double scale = Textured ? 256.0 : 1.0, top = Textured ? 256.0 : 255.0;

    TriangleValues() = default;
    TriangleValues(const RasterTarget& t, const Edges& e, const RasterVertex& v0, const RasterVertex& v1,
                   const RasterVertex& v2, const RasterMaterial& m)
    {
        const Geometry g = MakeGeometry(v0, v1, v2, e.ox, e.oy);
        if constexpr (Depth)
            depth = {MakePlane(g, DepthOf(t, v0.invZ), DepthOf(t, v1.invZ), DepthOf(t, v2.invZ)), 256.0};
        if constexpr (Gouraud) {
            constexpr double k = 65536.0;
            auto channel = [&](float RasterVertex::*c) {
                return Fixed(MakePlane(g, ColorCorner(double(v0.*c), scale), ColorCorner(double(v1.*c), scale),
                                       ColorCorner(double(v2.*c), scale)),
                             k);
            };
            r = channel(&RasterVertex::r), this->g = channel(&RasterVertex::g), b = channel(&RasterVertex::b);
        } else {
            flatR = Flat(m.r), flatG = Flat(m.g), flatB = Flat(m.b);
        }
        if constexpr (Textured) {
            u = Stepped(MakePlane(g, double(v0.u) * v0.invZ, double(v1.u) * v1.invZ, double(v2.u) * v2.invZ));
            v = Stepped(MakePlane(g, double(v0.v) * v0.invZ, double(v1.v) * v1.invZ, double(v2.v) * v2.invZ));
            w = Stepped(MakePlane(g, double(v0.invZ), double(v1.invZ), double(v2.invZ)));
        }
    }
    static std::uint32_t Flat(float c) { return std::uint32_t(FlatLevel(double(c), scale, top)); }
};

} // namespace raster
