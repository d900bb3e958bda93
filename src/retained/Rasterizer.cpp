#include "retained/Rasterizer.h"

#include "retained/PixelWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#define MORVATH_SSE2 1
#endif
#if MORVATH_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MORVATH_AVX2 1  // chosen at run time on CPUs that have it
#endif

const std::array<std::uint8_t, 32768>& pixel::PaletteLookup()
{
    static const auto table = [] {
        std::array<std::uint8_t, 32768> t{};
        for (int i = 0; i < 32768; ++i)
            t[std::size_t(i)] = NearestPaletteIndex(std::uint8_t(((i >> 10) & 31) << 3),
                                                    std::uint8_t(((i >> 5) & 31) << 3), std::uint8_t((i & 31) << 3));
        return t;
    }();
    return table;
}

#ifdef MORVATH_RASTER_STATS
RasterStats& Stats()
{
    static RasterStats stats;
    return stats;
}
#endif

namespace {
bool gWideVectors = true;
}

void SetWideVectors(bool enabled) { gWideVectors = enabled; }

namespace {

bool WideVectors();

static_assert(kSubpixelBits == 4, "the edge set-up below assumes 4 sub-pixel bits");

enum class TexMode : std::uint8_t { None, Nearest, Linear };

// Boxes up to this wide get each row's coverage as a bit mask, four pixels at a time; wider
// ones are walked row by row from the edges.
constexpr int kMaskWidth = 32;
// Triangles up to this size (in fixed-point units) keep their edge values in 32 bits.
constexpr std::int32_t kSmallExtent = 64 * kSubpixelScale;

// ---- Coverage -----------------------------------------------------------------------------

struct Edges {
    std::int64_t e0[3];       // edge values at the centre of pixel (x0, y0), fill-rule bias included
    std::int64_t a[3], b[3];  // steps per pixel in x and in y
    int x0, y0, x1, y1;       // inclusive pixel box, inside the scissor
    bool masked;              // narrow and small: rows as bit masks in 32-bit arithmetic
};

// False when the triangle covers no pixel centre of the scissor or does not run clockwise.
inline bool SetupEdges(const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2,
                       const ScreenRect& s, Edges& e)
{
    const std::int64_t X0 = v0.x, Y0 = v0.y, X1 = v1.x, Y1 = v1.y, X2 = v2.x, Y2 = v2.y;
    if ((X1 - X0) * (Y2 - Y0) - (Y1 - Y0) * (X2 - X0) <= 0)
        return false;
    const std::int32_t minX = std::min({v0.x, v1.x, v2.x}), maxX = std::max({v0.x, v1.x, v2.x});
    const std::int32_t minY = std::min({v0.y, v1.y, v2.y}), maxY = std::max({v0.y, v1.y, v2.y});
    // Pixel i is covered by its centre at 16 i + 8.
    e.x0 = std::max((minX + 7) >> 4, s.x0);
    e.x1 = std::min((maxX - 8) >> 4, s.x1 - 1);
    e.y0 = std::max((minY + 7) >> 4, s.y0);
    e.y1 = std::min((maxY - 8) >> 4, s.y1 - 1);
    if (e.x0 > e.x1 || e.y0 > e.y1)
        return false;
    const std::int64_t px = std::int64_t(e.x0) * 16 + 8, py = std::int64_t(e.y0) * 16 + 8;
    // Inside is where the edge function is positive; a pixel centre exactly on the edge belongs
    // to this triangle only when the edge is a left one (A > 0) or a top one (A = 0, B > 0).
    auto edge = [&](int k, std::int64_t Xi, std::int64_t Yi, std::int64_t Xj, std::int64_t Yj) {
        const std::int64_t A = Yi - Yj, B = Xj - Xi;
        const std::int64_t bias = (A > 0) | ((A == 0) & (B > 0));
        e.e0[k] = A * (px - Xi) + B * (py - Yi) + bias - 1;
        e.a[k] = A * 16;
        e.b[k] = B * 16;
    };
    edge(0, X0, Y0, X1, Y1);
    edge(1, X1, Y1, X2, Y2);
    edge(2, X2, Y2, X0, Y0);
    e.masked = (maxX - minX <= kSmallExtent) & (maxY - minY <= kSmallExtent) & (e.x1 - e.x0 < kMaskWidth);
    return true;
}

// Bit i set when pixel i of the row is covered: all three edge values non-negative. `f` holds
// the values at the row's first pixel, `a` their steps per pixel; `chunks` groups of four.
inline std::uint32_t RowMask(const std::int32_t (&f)[3], const std::int32_t (&a)[3], int chunks)
{
#if MORVATH_SSE2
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
            MORVATH_COUNT(scanned, width);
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
// then stepped in 32-bit fixed point from the centre of the box's first pixel. The set-up below is
// spelt out operation by operation because the eight-pixel path repeats it in vector registers
// and must arrive at the very same integers.

// The triangle in pixels relative to its first corner, and the box's first pixel centre.
struct Geometry {
    double ex1, ey1, ex2, ey2, invArea, ox, oy;

    Geometry(const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2, int boxX, int boxY)
    {
        constexpr double s = 1.0 / kSubpixelScale;
        ex1 = double(v1.x - v0.x) * s;
        ey1 = double(v1.y - v0.y) * s;
        ex2 = double(v2.x - v0.x) * s;
        ey2 = double(v2.y - v0.y) * s;
        invArea = 1.0 / (ex1 * ey2 - ey1 * ex2);
        ox = (double(boxX) + 0.5) - double(v0.x) * s;
        oy = (double(boxY) + 0.5) - double(v0.y) * s;
    }
};

// Value at the box's first pixel centre and its steps per pixel.
struct Plane {
    double origin = 0, dx = 0, dy = 0;
};

inline Plane MakePlane(const Geometry& g, double a0, double a1, double a2)
{
    const double d1 = a1 - a0, d2 = a2 - a0;
    Plane p;
    p.dx = (d1 * g.ey2 - d2 * g.ey1) * g.invArea;
    p.dy = (d2 * g.ex1 - d1 * g.ex2) * g.invArea;
    p.origin = (a0 + p.dx * g.ox) + p.dy * g.oy;
    return p;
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

// 24-bit nearness of a corner, pinned into the depth range.
inline double DepthOf(const RasterTarget& t, float invZ)
{
    double d = double(invZ) * t.depthScale + t.depthOffset;
    d = d > kDepthLow ? d : kDepthLow;
    return d < kDepthHigh ? d : kDepthHigh;
}

// ---- Textures -----------------------------------------------------------------------------

struct TextureView {
    const D3DCOLOR* texels = nullptr;
    int w = 1, h = 1;
    float fw = 1, fh = 1;
    bool pow2 = false;

    explicit TextureView(const Texture* t)
    {
        if (!t)
            return;
        texels = t->texels.data();
        w = t->width;
        h = t->height;
        fw = float(w);
        fh = float(h);
        pow2 = (w & (w - 1)) == 0 && (h & (h - 1)) == 0;
    }
    int WrapX(int i) const { return pow2 ? (i & (w - 1)) : ((i % w) + w) % w; }
    int WrapY(int i) const { return pow2 ? (i & (h - 1)) : ((i % h) + h) % h; }
    D3DCOLOR At(int x, int y) const { return texels[std::size_t(WrapY(y)) * std::size_t(w) + std::size_t(WrapX(x))]; }
};

// Floor to int, NaN and out-of-range values pinned inside the int range.
inline int FloorToInt(float v)
{
    if (!(v > -1e9f))
        v = -1e9f;
    if (!(v < 1e9f))
        v = 1e9f;
    const int i = int(v);
    return i - (float(i) > v ? 1 : 0);
}

// Per-channel blend of two packed colours, weight w of b on a scale of 256.
inline std::uint32_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t w)
{
    const std::uint32_t rb = (((a & 0xff00ffu) * (256 - w) + (b & 0xff00ffu) * w) >> 8) & 0xff00ffu;
    const std::uint32_t ag = (((a >> 8) & 0xff00ffu) * (256 - w) + ((b >> 8) & 0xff00ffu) * w) & 0xff00ff00u;
    return rb | ag;
}

template <TexMode T>
inline std::uint32_t Sample(const TextureView& tex, float u, float v)
{
    if constexpr (T == TexMode::Nearest) {
        return tex.At(FloorToInt(u * tex.fw), FloorToInt(v * tex.fh));
    } else {
        const float fu = u * tex.fw - 0.5f, fv = v * tex.fh - 0.5f;
        const int iu = FloorToInt(fu), iv = FloorToInt(fv);
        const auto wx = std::uint32_t(std::clamp(int((fu - float(iu)) * 256.0f), 0, 256));
        const auto wy = std::uint32_t(std::clamp(int((fv - float(iv)) * 256.0f), 0, 256));
        const std::uint32_t top = Blend(tex.At(iu, iv), tex.At(iu + 1, iv), wx);
        const std::uint32_t bottom = Blend(tex.At(iu, iv + 1), tex.At(iu + 1, iv + 1), wx);
        return Blend(top, bottom, wy);
    }
}

// ---- Triangles ----------------------------------------------------------------------------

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
        const Geometry g(v0, v1, v2, e.x0, e.y0);
        if constexpr (Depth)
            depth = {MakePlane(g, DepthOf(t, v0.invZ), DepthOf(t, v1.invZ), DepthOf(t, v2.invZ)), 256.0};
        if constexpr (Gouraud) {
            constexpr double k = 65536.0;
            r = {MakePlane(g, v0.r * scale + 0.5, v1.r * scale + 0.5, v2.r * scale + 0.5), k};
            this->g = {MakePlane(g, v0.g * scale + 0.5, v1.g * scale + 0.5, v2.g * scale + 0.5), k};
            b = {MakePlane(g, v0.b * scale + 0.5, v1.b * scale + 0.5, v2.b * scale + 0.5), k};
        } else {
            flatR = Flat(m.r), flatG = Flat(m.g), flatB = Flat(m.b);
        }
        if constexpr (Textured) {
            u = Stepped(MakePlane(g, double(v0.u) * v0.invZ, double(v1.u) * v1.invZ, double(v2.u) * v2.invZ));
            v = Stepped(MakePlane(g, double(v0.v) * v0.invZ, double(v1.v) * v1.invZ, double(v2.v) * v2.invZ));
            w = Stepped(MakePlane(g, v0.invZ, v1.invZ, v2.invZ));
        }
    }
    static std::uint32_t Flat(float c)
    {
        double v = c * scale + 0.5;
        v = v > 0 ? v : 0;  // NaN too
        return std::uint32_t(v < top ? v : top);
    }
};

// Any format and state, one pixel at a time.
template <PixelFormat F, bool Dither, bool Depth, bool Gouraud, TexMode T>
class TriangleShader {
public:
    static constexpr bool kTextured = T != TexMode::None;
    static constexpr bool kConstant = !Gouraud && !kTextured && !(Dither && pixel::Dithers<F>);

    TriangleShader(const RasterTarget& target, const std::uint8_t* palette, const Edges& e, const RasterVertex& v0,
                   const RasterVertex& v1, const RasterVertex& v2, const RasterMaterial& m)
        : t_(target), palette_(palette), x0_(e.x0), tex_(m.texture), a_(target, e, v0, v1, v2, m)
    {
        if constexpr (kConstant)
            flatPixel_ = pixel::Pack<F, false>(a_.flatR, a_.flatG, a_.flatB, 0, 0, palette_);
        rowD_ = a_.depth.origin, rowR_ = a_.r.origin, rowG_ = a_.g.origin, rowB_ = a_.b.origin;
        rowU_ = a_.u.origin, rowV_ = a_.v.origin, rowW_ = a_.w.origin;
    }

    [[gnu::always_inline]] void NextRow()
    {
        rowD_ += a_.depth.dy, rowR_ += a_.r.dy, rowG_ += a_.g.dy, rowB_ += a_.b.dy;
        rowU_ += a_.u.dy, rowV_ += a_.v.dy, rowW_ += a_.w.dy;
    }

    [[gnu::always_inline]] void Span(int y, int xBegin, int xEnd) const
    {
        MORVATH_COUNT(spans, 1);
        MORVATH_COUNT(shaded, xEnd - xBegin);
        // Everything the loop reads is copied to locals: the pixel stores go through byte
        // pointers, which may alias anything, so members would be reloaded after every store.
        std::byte* const row = t_.target.Row(y);
        const std::uint32_t flatPixel = flatPixel_;
        if constexpr (!Depth && kConstant) {
            for (int x = xBegin; x < xEnd; ++x)
                pixel::Store<F>(row, x, flatPixel);
            return;
        }
        const auto i = std::uint32_t(xBegin - x0_);
        const std::uint32_t tag = t_.depthTag;
        const std::uint32_t dd = a_.depth.dx, dr = a_.r.dx, dg = a_.g.dx, db = a_.b.dx;
        const std::uint32_t fr = a_.flatR, fg = a_.flatG, fb = a_.flatB;
        const float du = a_.u.dx, dv = a_.v.dx, dw = a_.w.dx;
        const TextureView tex = tex_;
        const std::uint8_t* const palette = palette_;
        std::uint32_t* const zrow = Depth ? t_.depth + std::size_t(y) * std::size_t(t_.target.width) : nullptr;
        std::uint32_t d = rowD_ + i * dd, r = rowR_ + i * dr, g = rowG_ + i * dg, b = rowB_ + i * db;
        const float fi = float(i);
        float u = rowU_ + fi * du, v = rowV_ + fi * dv, w = rowW_ + fi * dw;
        for (int x = xBegin; x < xEnd; ++x, d += dd, r += dr, g += dg, b += db, u += du, v += dv, w += dw) {
            if constexpr (Depth) {
                const std::uint32_t key = tag | (d >> 8);
                if (key <= zrow[x])
                    continue;
                zrow[x] = key;
            }
            if constexpr (kConstant) {
                pixel::Store<F>(row, x, flatPixel);
            } else {
                std::uint32_t pr, pg, pb;
                if constexpr (Gouraud)
                    pr = r >> 16, pg = g >> 16, pb = b >> 16;
                else
                    pr = fr, pg = fg, pb = fb;
                if constexpr (kTextured) {
                    const float z = 1.0f / w;
                    const std::uint32_t texel = Sample<T>(tex, u * z, v * z);
                    pr = (((texel >> 16) & 0xffu) * pr) >> 8;
                    pg = (((texel >> 8) & 0xffu) * pg) >> 8;
                    pb = ((texel & 0xffu) * pb) >> 8;
                }
                pixel::Store<F>(row, x, pixel::Pack<F, Dither>(pr & 0xffu, pg & 0xffu, pb & 0xffu, x, y, palette));
            }
        }
    }

private:
    const RasterTarget& t_;
    const std::uint8_t* palette_;
    int x0_;
    TextureView tex_;
    TriangleValues<Depth, Gouraud, kTextured> a_;
    std::uint32_t flatPixel_ = 0;
    std::uint32_t rowD_, rowR_, rowG_, rowB_;
    float rowU_, rowV_, rowW_;
};

#if MORVATH_SSE2
// X8R8G8B8 without a texture, four pixels at a time with masked stores. The same fixed-point
// values as TriangleShader, so both draw the very same pixels.
template <bool Depth, bool Gouraud>
class Shader32x4 {
public:
    // Boxes up to this many groups of four wide are walked whole, without finding runs.
    static constexpr int kBoxChunks = 4;

    Shader32x4(const RasterTarget& target, const Edges& e, const TriangleValues<Depth, Gouraud, false>& values)
        : t_(target), x0_(e.x0), a_(values)
    {
        flatPixel_ = 0xff000000u | a_.flatR << 16 | a_.flatG << 8 | a_.flatB;
        rowD_ = a_.depth.origin, rowR_ = a_.r.origin, rowG_ = a_.g.origin, rowB_ = a_.b.origin;
    }

    // The whole box when it is narrow and its groups stay inside the rows; false otherwise.
    bool DrawBox(const Edges& e) const
    {
        const int width = e.x1 - e.x0 + 1, chunks = (width + 3) / 4;
        if (!e.masked || chunks > kBoxChunks || e.x0 + 4 * chunks > t_.target.width)
            return false;
        const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
        auto ramp = [&](std::uint32_t step) { return _mm_set_epi32(int(3 * step), int(2 * step), int(step), 0); };
        const __m128i a0 = ramp(std::uint32_t(e.a[0])), a1 = ramp(std::uint32_t(e.a[1])), a2 = ramp(std::uint32_t(e.a[2]));
        const __m128i s0 = _mm_set1_epi32(int(4 * e.a[0])), s1 = _mm_set1_epi32(int(4 * e.a[1])),
                      s2 = _mm_set1_epi32(int(4 * e.a[2]));
        const __m128i ld = ramp(a_.depth.dx), lr = ramp(a_.r.dx), lg = ramp(a_.g.dx), lb = ramp(a_.b.dx);
        const __m128i sd = _mm_set1_epi32(int(4 * a_.depth.dx)), sr = _mm_set1_epi32(int(4 * a_.r.dx)),
                      sg = _mm_set1_epi32(int(4 * a_.g.dx)), sb = _mm_set1_epi32(int(4 * a_.b.dx));
        __m128i keep[kBoxChunks];  // lanes inside the box
        for (int c = 0; c < chunks; ++c)
            keep[c] = _mm_cmpgt_epi32(_mm_set1_epi32(width - 4 * c), lane);
        const Quad q(t_, flatPixel_);

        std::int32_t f0 = std::int32_t(e.e0[0]), f1 = std::int32_t(e.e0[1]), f2 = std::int32_t(e.e0[2]);
        const auto b0 = std::int32_t(e.b[0]), b1 = std::int32_t(e.b[1]), b2 = std::int32_t(e.b[2]);
        std::uint32_t rd = rowD_, rr = rowR_, rg = rowG_, rb = rowB_;
        for (int y = e.y0; y <= e.y1; ++y) {
            MORVATH_COUNT(scanned, width);
            std::byte* row = t_.target.Row(y) + std::ptrdiff_t(e.x0) * 4;
            std::uint32_t* zrow = Depth ? t_.depth + std::size_t(y) * std::size_t(t_.target.width) + e.x0 : nullptr;
            __m128i e0 = _mm_add_epi32(_mm_set1_epi32(f0), a0), e1 = _mm_add_epi32(_mm_set1_epi32(f1), a1),
                    e2 = _mm_add_epi32(_mm_set1_epi32(f2), a2);
            __m128i vd = _mm_add_epi32(_mm_set1_epi32(int(rd)), ld), vr = _mm_add_epi32(_mm_set1_epi32(int(rr)), lr),
                    vg = _mm_add_epi32(_mm_set1_epi32(int(rg)), lg), vb = _mm_add_epi32(_mm_set1_epi32(int(rb)), lb);
            for (int c = 0; c < chunks; ++c) {
                // Covered: no edge value negative.
                const __m128i outside = _mm_srai_epi32(_mm_or_si128(_mm_or_si128(e0, e1), e2), 31);
                q.Put(row + 16 * c, zrow + 4 * c, _mm_andnot_si128(outside, keep[c]), vd, vr, vg, vb);
                e0 = _mm_add_epi32(e0, s0), e1 = _mm_add_epi32(e1, s1), e2 = _mm_add_epi32(e2, s2);
                vd = _mm_add_epi32(vd, sd), vr = _mm_add_epi32(vr, sr), vg = _mm_add_epi32(vg, sg), vb = _mm_add_epi32(vb, sb);
            }
            f0 += b0, f1 += b1, f2 += b2;
            rd += a_.depth.dy, rr += a_.r.dy, rg += a_.g.dy, rb += a_.b.dy;
        }
        return true;
    }

    [[gnu::always_inline]] void NextRow() { rowD_ += a_.depth.dy, rowR_ += a_.r.dy, rowG_ += a_.g.dy, rowB_ += a_.b.dy; }

    [[gnu::always_inline]] void Span(int y, int xBegin, int xEnd) const
    {
        MORVATH_COUNT(spans, 1);
        MORVATH_COUNT(shaded, xEnd - xBegin);
        std::byte* const row = t_.target.Row(y);
        std::uint32_t* const zrow = Depth ? t_.depth + std::size_t(y) * std::size_t(t_.target.width) : nullptr;
        const std::uint32_t dd = a_.depth.dx, dr = a_.r.dx, dg = a_.g.dx, db = a_.b.dx;
        const auto i = std::uint32_t(xBegin - x0_);
        const std::uint32_t d = rowD_ + i * dd, r = rowR_ + i * dr, g = rowG_ + i * dg, b = rowB_ + i * db;
        auto ramp = [](std::uint32_t start, std::uint32_t step) {
            return _mm_add_epi32(_mm_set1_epi32(int(start)), _mm_set_epi32(int(3 * step), int(2 * step), int(step), 0));
        };
        __m128i vd = ramp(d, dd), vr = ramp(r, dr), vg = ramp(g, dg), vb = ramp(b, db);
        const __m128i sd = _mm_set1_epi32(int(4 * dd)), sr = _mm_set1_epi32(int(4 * dr)),
                      sg = _mm_set1_epi32(int(4 * dg)), sb = _mm_set1_epi32(int(4 * db));
        const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
        const Quad q(t_, flatPixel_);
        // Groups reaching past the row's end would touch memory beyond it: those pixels go alone.
        const int quadEnd = std::min(xEnd, t_.target.width - 3);
        int x = xBegin;
        for (; x < quadEnd; x += 4) {
            q.Put(row + std::ptrdiff_t(x) * 4, zrow + x, _mm_cmpgt_epi32(_mm_set1_epi32(xEnd - x), lane), vd, vr, vg, vb);
            vd = _mm_add_epi32(vd, sd), vr = _mm_add_epi32(vr, sr), vg = _mm_add_epi32(vg, sg), vb = _mm_add_epi32(vb, sb);
        }
        for (; x < xEnd; ++x) {
            const auto k = std::uint32_t(x - xBegin);
            if constexpr (Depth) {
                const std::uint32_t key = t_.depthTag | ((d + k * dd) >> 8);
                if (key <= zrow[x])
                    continue;
                zrow[x] = key;
            }
            const std::uint32_t rr = r + k * dr, gg = g + k * dg, bb = b + k * db;
            const std::uint32_t c = Gouraud ? 0xff000000u | (rr & 0xff0000u) | ((gg >> 8) & 0xff00u) | (bb >> 16) : flatPixel_;
            pixel::Store<PixelFormat::X8R8G8B8>(row, x, c);
        }
    }

private:
    // Four pixels: the depth test and both stores under a lane mask. Depth keys stay below 2^31
    // (tags run to 127), so SSE2's signed compare orders them.
    struct Quad {
        __m128i tag, alpha, flat;
        Quad(const RasterTarget& t, std::uint32_t flatPixel)
            : tag(_mm_set1_epi32(int(t.depthTag))), alpha(_mm_set1_epi32(int(0xff000000u))),
              flat(_mm_set1_epi32(int(flatPixel)))
        {
        }
        [[gnu::always_inline]] void Put(std::byte* pixels, std::uint32_t* z, __m128i mask, __m128i d, __m128i r,
                                        __m128i g, __m128i b) const
        {
            if constexpr (Depth) {
                auto* zp = reinterpret_cast<__m128i*>(z);
                const __m128i old = _mm_loadu_si128(zp);
                const __m128i key = _mm_or_si128(tag, _mm_srli_epi32(d, 8));
                mask = _mm_and_si128(mask, _mm_cmpgt_epi32(key, old));
                _mm_storeu_si128(zp, _mm_or_si128(_mm_and_si128(mask, key), _mm_andnot_si128(mask, old)));
            } else {
                (void)z, (void)d;
            }
            __m128i color = flat;
            if constexpr (Gouraud) {
                // Channel bytes from 16.16 values: r >> 16 << 16 | g >> 16 << 8 | b >> 16.
                const __m128i rr = _mm_slli_epi32(_mm_srli_epi32(r, 16), 16);
                const __m128i gg = _mm_slli_epi32(_mm_srli_epi32(g, 16), 8);
                color = _mm_or_si128(_mm_or_si128(alpha, rr), _mm_or_si128(gg, _mm_srli_epi32(b, 16)));
            } else {
                (void)r, (void)g, (void)b;
            }
            auto* pp = reinterpret_cast<__m128i*>(pixels);
            const __m128i old = _mm_loadu_si128(pp);
            _mm_storeu_si128(pp, _mm_or_si128(_mm_and_si128(mask, color), _mm_andnot_si128(mask, old)));
        }
    };

    const RasterTarget& t_;
    int x0_;
    TriangleValues<Depth, Gouraud, false> a_;
    std::uint32_t flatPixel_ = 0;
    std::uint32_t rowD_, rowR_, rowG_, rowB_;
};
#endif

#if MORVATH_AVX2
// X8R8G8B8 without a texture on CPUs with AVX2, for small narrow triangles (the bulk of a
// detailed mesh): set-up and box walk in vector registers, eight pixels at a time. Masked loads
// and stores never touch lanes outside the triangle, so nothing is read back and blended and
// lanes past a row's end are safe. The edges and planes are the very integers SetupEdges and
// TriangleValues make: 32 bits hold them exactly at this size, and the doubles go through the
// same operations in the same order. Returns false, having drawn nothing, for a triangle too
// large for it.
#define MORVATH_AVX2_FN __attribute__((target("avx2"))) inline

// A corner's (depth, r + 0.5, g + 0.5, b + 0.5): DepthOf and the colour offset of TriangleValues,
// from the four floats 1/z, r, g, b that lie side by side in a RasterVertex.
static_assert(offsetof(RasterVertex, r) == offsetof(RasterVertex, invZ) + 4 &&
              offsetof(RasterVertex, b) == offsetof(RasterVertex, invZ) + 12);
MORVATH_AVX2_FN __m256d CornerValues(const RasterTarget& t, const RasterVertex& v)
{
    const __m256d f = _mm256_cvtps_pd(_mm_loadu_ps(&v.invZ));
    __m256d d = _mm256_add_pd(_mm256_mul_pd(f, _mm256_setr_pd(t.depthScale, 1, 1, 1)),
                              _mm256_setr_pd(t.depthOffset, 0.5, 0.5, 0.5));
    d = _mm256_max_pd(d, _mm256_setr_pd(kDepthLow, -INFINITY, -INFINITY, -INFINITY));
    return _mm256_min_pd(d, _mm256_setr_pd(kDepthHigh, INFINITY, INFINITY, INFINITY));
}

// WrapFloor32 on four lanes: pin, floor, reduce modulo 2^32 exactly, convert.
MORVATH_AVX2_FN __m128i WrapFloor32x4(__m256d v)
{
    v = _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-kPin)), _mm256_set1_pd(kPin));
    v = _mm256_floor_pd(v);
    const __m256d q = _mm256_floor_pd(_mm256_mul_pd(v, _mm256_set1_pd(1.0 / 4294967296.0)));
    v = _mm256_sub_pd(v, _mm256_mul_pd(q, _mm256_set1_pd(4294967296.0)));
    const __m128i i = _mm256_cvttpd_epi32(_mm256_sub_pd(v, _mm256_set1_pd(2147483648.0)));
    return _mm_xor_si128(i, _mm_set1_epi32(int(0x80000000u)));
}

// start + lane * step for lanes 0..7, modulo 2^32.
MORVATH_AVX2_FN __m256i Ramp8(std::uint32_t start, std::uint32_t step)
{
    return _mm256_add_epi32(_mm256_set1_epi32(int(start)),
                            _mm256_mullo_epi32(_mm256_set1_epi32(int(step)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

MORVATH_AVX2_FN __m256i Splat8(std::uint32_t v) { return _mm256_set1_epi32(int(v)); }

// Eight pixels of a row: coverage from the edge values, the depth test, and both stores, all
// under the lane mask.
template <bool Depth, bool Gouraud>
MORVATH_AVX2_FN void PutEight(std::byte* pixels, std::uint32_t* z, __m256i e0, __m256i e1, __m256i e2, __m256i keep,
                              __m256i vd, __m256i vr, __m256i vg, __m256i vb, __m256i tag, __m256i alpha, __m256i flat)
{
    const __m256i outside = _mm256_srai_epi32(_mm256_or_si256(_mm256_or_si256(e0, e1), e2), 31);
    __m256i mask = _mm256_andnot_si256(outside, keep);
    if constexpr (Depth) {
        int* zp = reinterpret_cast<int*>(z);
        const __m256i old = _mm256_maskload_epi32(zp, mask);
        const __m256i key = _mm256_or_si256(tag, _mm256_srli_epi32(vd, 8));
        mask = _mm256_and_si256(mask, _mm256_cmpgt_epi32(key, old));
        _mm256_maskstore_epi32(zp, mask, key);
    } else {
        (void)z, (void)vd, (void)tag;
    }
    __m256i color = flat;
    if constexpr (Gouraud) {
        const __m256i cr = _mm256_slli_epi32(_mm256_srli_epi32(vr, 16), 16);
        const __m256i cg = _mm256_slli_epi32(_mm256_srli_epi32(vg, 16), 8);
        color = _mm256_or_si256(_mm256_or_si256(alpha, cr), _mm256_or_si256(cg, _mm256_srli_epi32(vb, 16)));
    } else {
        (void)vr, (void)vg, (void)vb, (void)alpha;
    }
    _mm256_maskstore_epi32(reinterpret_cast<int*>(pixels), mask, color);
}

template <bool Depth, bool Gouraud>
__attribute__((target("avx2"))) bool DrawSmallAvx2(const RasterTarget& t, const RasterVertex& v0,
                                                   const RasterVertex& v1, const RasterVertex& v2,
                                                   const RasterMaterial& m)
{
    constexpr int kChunks = 4;  // boxes up to 32 pixels wide
    const std::int32_t minX = std::min(v0.x, std::min(v1.x, v2.x)), maxX = std::max(v0.x, std::max(v1.x, v2.x));
    const std::int32_t minY = std::min(v0.y, std::min(v1.y, v2.y)), maxY = std::max(v0.y, std::max(v1.y, v2.y));
    if (maxX - minX > kSmallExtent || maxY - minY > kSmallExtent)
        return false;
    if ((v1.x - v0.x) * (v2.y - v0.y) - (v1.y - v0.y) * (v2.x - v0.x) <= 0)
        return true;
    const ScreenRect& s = t.scissor;
    const int x0 = std::max((minX + 7) >> 4, s.x0), x1 = std::min((maxX - 8) >> 4, s.x1 - 1);
    const int y0 = std::max((minY + 7) >> 4, s.y0), y1 = std::min((maxY - 8) >> 4, s.y1 - 1);
    if (x0 > x1 || y0 > y1)
        return true;
    const int width = x1 - x0 + 1;
    if (width > 8 * kChunks)
        return false;
    MORVATH_COUNT(covering, 1);

    // Edges, as SetupEdges makes them: lane k runs from corner k to corner k + 1.
    alignas(16) std::int32_t ef[4], ea[4], eb[4];
    {
        const __m128i X = _mm_setr_epi32(v0.x, v1.x, v2.x, 0), Y = _mm_setr_epi32(v0.y, v1.y, v2.y, 0);
        const __m128i Xj = _mm_shuffle_epi32(X, _MM_SHUFFLE(3, 0, 2, 1)), Yj = _mm_shuffle_epi32(Y, _MM_SHUFFLE(3, 0, 2, 1));
        const __m128i A = _mm_sub_epi32(Y, Yj), B = _mm_sub_epi32(Xj, X), zero = _mm_setzero_si128();
        const __m128i inclusive = _mm_or_si128(_mm_cmpgt_epi32(A, zero),
                                               _mm_and_si128(_mm_cmpeq_epi32(A, zero), _mm_cmpgt_epi32(B, zero)));
        const __m128i value = _mm_add_epi32(_mm_mullo_epi32(A, _mm_sub_epi32(_mm_set1_epi32(x0 * 16 + 8), X)),
                                            _mm_mullo_epi32(B, _mm_sub_epi32(_mm_set1_epi32(y0 * 16 + 8), Y)));
        // + bias - 1 with bias 1 where inclusive: inclusive lanes hold -1, so subtract 1 and it.
        _mm_store_si128(reinterpret_cast<__m128i*>(ef), _mm_sub_epi32(_mm_sub_epi32(value, _mm_set1_epi32(1)), inclusive));
        _mm_store_si128(reinterpret_cast<__m128i*>(ea), _mm_slli_epi32(A, 4));
        _mm_store_si128(reinterpret_cast<__m128i*>(eb), _mm_slli_epi32(B, 4));
    }

    // Planes of (depth, r, g, b), as TriangleValues makes them, one per lane.
    const Geometry geo(v0, v1, v2, x0, y0);
    const __m256d a0 = CornerValues(t, v0), a1 = CornerValues(t, v1), a2 = CornerValues(t, v2);
    const __m256d d1 = _mm256_sub_pd(a1, a0), d2 = _mm256_sub_pd(a2, a0);
    const __m256d inv = _mm256_set1_pd(geo.invArea);
    const __m256d pdx = _mm256_mul_pd(
        _mm256_sub_pd(_mm256_mul_pd(d1, _mm256_set1_pd(geo.ey2)), _mm256_mul_pd(d2, _mm256_set1_pd(geo.ey1))), inv);
    const __m256d pdy = _mm256_mul_pd(
        _mm256_sub_pd(_mm256_mul_pd(d2, _mm256_set1_pd(geo.ex1)), _mm256_mul_pd(d1, _mm256_set1_pd(geo.ex2))), inv);
    const __m256d porigin = _mm256_add_pd(_mm256_add_pd(a0, _mm256_mul_pd(pdx, _mm256_set1_pd(geo.ox))),
                                          _mm256_mul_pd(pdy, _mm256_set1_pd(geo.oy)));
    const __m256d scale = _mm256_setr_pd(256.0, 65536.0, 65536.0, 65536.0);
    alignas(16) std::uint32_t origin[4], stepX[4], stepY[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(origin), WrapFloor32x4(_mm256_mul_pd(porigin, scale)));
    _mm_store_si128(reinterpret_cast<__m128i*>(stepX), WrapFloor32x4(_mm256_mul_pd(pdx, scale)));
    _mm_store_si128(reinterpret_cast<__m128i*>(stepY), WrapFloor32x4(_mm256_mul_pd(pdy, scale)));
    using Values = TriangleValues<Depth, Gouraud, false>;
    const std::uint32_t flatPixel =
        0xff000000u | Values::Flat(m.r) << 16 | Values::Flat(m.g) << 8 | Values::Flat(m.b);

    // The walk.
    const int chunks = (width + 7) / 8;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i re0 = Ramp8(std::uint32_t(ef[0]), std::uint32_t(ea[0])), re1 = Ramp8(std::uint32_t(ef[1]), std::uint32_t(ea[1])),
            re2 = Ramp8(std::uint32_t(ef[2]), std::uint32_t(ea[2]));
    __m256i rd = Ramp8(origin[0], stepX[0]), rr = Ramp8(origin[1], stepX[1]), rg = Ramp8(origin[2], stepX[2]),
            rb = Ramp8(origin[3], stepX[3]);
    const __m256i ye0 = Splat8(std::uint32_t(eb[0])), ye1 = Splat8(std::uint32_t(eb[1])), ye2 = Splat8(std::uint32_t(eb[2]));
    const __m256i yd = Splat8(stepY[0]), yr = Splat8(stepY[1]), yg = Splat8(stepY[2]), yb = Splat8(stepY[3]);
    const __m256i se0 = Splat8(8u * std::uint32_t(ea[0])), se1 = Splat8(8u * std::uint32_t(ea[1])),
                  se2 = Splat8(8u * std::uint32_t(ea[2]));
    const __m256i sd = Splat8(8 * stepX[0]), sr = Splat8(8 * stepX[1]), sg = Splat8(8 * stepX[2]), sb = Splat8(8 * stepX[3]);
    const __m256i tag = Splat8(t.depthTag), alpha = Splat8(0xff000000u), flat = Splat8(flatPixel);
    const __m256i lastKeep = _mm256_cmpgt_epi32(_mm256_set1_epi32(width - 8 * (chunks - 1)), lane);

    const std::size_t pitch = std::size_t(t.target.pitch), zpitch = std::size_t(t.target.width);
    std::byte* row = t.target.Row(y0) + std::ptrdiff_t(x0) * 4;
    std::uint32_t* zrow = Depth ? t.depth + std::size_t(y0) * zpitch + std::size_t(x0) : nullptr;
    if (chunks == 1) {
        // Most boxes of a detailed mesh: one group per row, everything in registers.
        for (int y = y0; y <= y1; ++y, row += pitch, zrow += Depth ? zpitch : 0) {
            MORVATH_COUNT(scanned, width);
            PutEight<Depth, Gouraud>(row, zrow, re0, re1, re2, lastKeep, rd, rr, rg, rb, tag, alpha, flat);
            re0 = _mm256_add_epi32(re0, ye0), re1 = _mm256_add_epi32(re1, ye1), re2 = _mm256_add_epi32(re2, ye2);
            rd = _mm256_add_epi32(rd, yd), rr = _mm256_add_epi32(rr, yr), rg = _mm256_add_epi32(rg, yg),
            rb = _mm256_add_epi32(rb, yb);
        }
        return true;
    }
    const __m256i all = _mm256_set1_epi32(-1);
    for (int y = y0; y <= y1; ++y, row += pitch, zrow += Depth ? zpitch : 0) {
        MORVATH_COUNT(scanned, width);
        __m256i e0 = re0, e1 = re1, e2 = re2, vd = rd, vr = rr, vg = rg, vb = rb;
        for (int c = 0; c < chunks; ++c) {
            PutEight<Depth, Gouraud>(row + 32 * c, zrow + (Depth ? 8 * c : 0), e0, e1, e2,
                                     c == chunks - 1 ? lastKeep : all, vd, vr, vg, vb, tag, alpha, flat);
            e0 = _mm256_add_epi32(e0, se0), e1 = _mm256_add_epi32(e1, se1), e2 = _mm256_add_epi32(e2, se2);
            vd = _mm256_add_epi32(vd, sd), vr = _mm256_add_epi32(vr, sr), vg = _mm256_add_epi32(vg, sg),
            vb = _mm256_add_epi32(vb, sb);
        }
        re0 = _mm256_add_epi32(re0, ye0), re1 = _mm256_add_epi32(re1, ye1), re2 = _mm256_add_epi32(re2, ye2);
        rd = _mm256_add_epi32(rd, yd), rr = _mm256_add_epi32(rr, yr), rg = _mm256_add_epi32(rg, yg),
        rb = _mm256_add_epi32(rb, yb);
    }
    return true;
}

#undef MORVATH_AVX2_FN

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

bool WideVectors()
{
#if MORVATH_AVX2
    return gWideVectors && HasAvx2();
#else
    return false;
#endif
}

using TriangleFn = void (*)(const RasterTarget&, const std::uint8_t*, const RasterVertex&, const RasterVertex&,
                            const RasterVertex&, const RasterMaterial&);

template <PixelFormat F, bool Dither, bool Depth, bool Gouraud, TexMode T>
void DrawTriangle(const RasterTarget& t, const std::uint8_t* palette, const RasterVertex& v0, const RasterVertex& v1,
                  const RasterVertex& v2, const RasterMaterial& m)
{
#if MORVATH_AVX2
    if constexpr (F == PixelFormat::X8R8G8B8 && T == TexMode::None)
        if (WideVectors() && DrawSmallAvx2<Depth, Gouraud>(t, v0, v1, v2, m))
            return;
#endif
    Edges e;
    if (!SetupEdges(v0, v1, v2, t.scissor, e))
        return;
    MORVATH_COUNT(covering, 1);
#if MORVATH_SSE2
    if constexpr (F == PixelFormat::X8R8G8B8 && T == TexMode::None) {
        (void)palette;
        const TriangleValues<Depth, Gouraud, false> values(t, e, v0, v1, v2, m);
        Shader32x4<Depth, Gouraud> shader(t, e, values);
        if (!shader.DrawBox(e))
            Traverse(e, shader);
        return;
    }
#endif
    TriangleShader<F, Dither, Depth, Gouraud, T> shader(t, palette, e, v0, v1, v2, m);
    Traverse(e, shader);
}

// ---- Lines and points ---------------------------------------------------------------------

using LineFn = void (*)(const RasterTarget&, const std::uint8_t*, const RasterVertex&, const RasterVertex&, Rgb8);

template <PixelFormat F, bool Dither, bool Depth>
inline void Plot(const RasterTarget& t, const std::uint8_t* palette, int x, int y, std::int64_t d, Rgb8 c)
{
    const ScreenRect& s = t.scissor;
    if (x < s.x0 || x >= s.x1 || y < s.y0 || y >= s.y1)
        return;
    if constexpr (Depth) {
        std::uint32_t& z = t.depth[std::size_t(y) * std::size_t(t.target.width) + std::size_t(x)];
        const std::uint32_t key = t.depthTag | (std::uint32_t(d >> 8) & 0xffffffu);
        if (key <= z)
            return;
        z = key;
    } else {
        (void)d;
    }
    pixel::Store<F>(t.target.Row(y), x, pixel::Pack<F, Dither>(c.r, c.g, c.b, x, y, palette));
}

template <PixelFormat F, bool Dither, bool Depth>
void DrawLine(const RasterTarget& t, const std::uint8_t* palette, const RasterVertex& a, const RasterVertex& b, Rgb8 c)
{
    // Bresenham between the pixels holding the end points.
    int x = a.x >> kSubpixelBits, y = a.y >> kSubpixelBits;
    const int x1 = b.x >> kSubpixelBits, y1 = b.y >> kSubpixelBits;
    const int dx = std::abs(x1 - x), dy = -std::abs(y1 - y);
    const int sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    const int steps = std::max(dx, -dy);
    std::int64_t d = 0, dd = 0;
    if constexpr (Depth) {
        const double d0 = DepthOf(t, a.invZ) * 256.0, d1 = DepthOf(t, b.invZ) * 256.0;
        d = std::int64_t(d0);
        dd = steps > 0 ? std::int64_t((d1 - d0) / steps) : 0;
    }
    int err = dx + dy;
    for (;;) {
        Plot<F, Dither, Depth>(t, palette, x, y, d, c);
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

template <PixelFormat F, bool Dither, bool Depth>
void DrawPoint(const RasterTarget& t, const std::uint8_t* palette, const RasterVertex& a, const RasterVertex&, Rgb8 c)
{
    Plot<F, Dither, Depth>(t, palette, a.x >> kSubpixelBits, a.y >> kSubpixelBits,
                           Depth ? std::int64_t(DepthOf(t, a.invZ) * 256.0) : 0, c);
}

// ---- Tables -------------------------------------------------------------------------------

// Row of the bound state: ((format * 2 + dither) * 2 + depth).
constexpr std::size_t kStates = 16;

template <std::size_t S>
struct StateOf {
    static constexpr PixelFormat F = PixelFormat(S / 4);
    static constexpr bool Dither = (S / 2) % 2 == 1 && pixel::Dithers<F>;
    static constexpr bool Depth = S % 2 == 1;
};

template <std::size_t I>
constexpr TriangleFn TriangleEntry()
{
    using S = StateOf<I / 6>;
    return &DrawTriangle<S::F, S::Dither, S::Depth, (I / 3) % 2 == 1, TexMode(I % 3)>;
}

template <std::size_t... I>
constexpr std::array<TriangleFn, sizeof...(I)> TriangleTable(std::index_sequence<I...>)
{
    return {TriangleEntry<I>()...};
}

template <std::size_t... I>
constexpr std::array<LineFn, sizeof...(I)> LineTable(std::index_sequence<I...>)
{
    return {&DrawLine<StateOf<I>::F, StateOf<I>::Dither, StateOf<I>::Depth>...};
}

template <std::size_t... I>
constexpr std::array<LineFn, sizeof...(I)> PointTable(std::index_sequence<I...>)
{
    return {&DrawPoint<StateOf<I>::F, StateOf<I>::Dither, StateOf<I>::Depth>...};
}

constexpr auto kTriangles = TriangleTable(std::make_index_sequence<kStates * 6>{});
constexpr auto kLines = LineTable(std::make_index_sequence<kStates>{});
constexpr auto kPoints = PointTable(std::make_index_sequence<kStates>{});

} // namespace

bool Rasterizer::Begin(const RasterTarget& target)
{
    t_ = target;
    const RenderTarget& rt = t_.target;
    t_.scissor = Intersect(t_.scissor, {0, 0, rt.width, rt.height});
    if (!rt.pixels || t_.scissor.Empty() || rt.pitch < rt.width * BytesPerPixel(rt.format))
        return false;
    palette_ = pixel::PaletteLookup().data();
    state_ = std::uint8_t((std::size_t(rt.format) * 2 + (t_.dither ? 1 : 0)) * 2 + (t_.depth ? 1 : 0));
    return true;
}

void Rasterizer::Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                          const RasterMaterial& m) const
{
    MORVATH_COUNT(triangles, 1);
    const std::size_t tex = !m.texture ? 0 : t_.filter == TextureFilter::Linear ? 2 : 1;
    kTriangles[std::size_t(state_) * 6 + (m.gouraud ? 3 : 0) + tex](t_, palette_, a, b, c, m);
}

void Rasterizer::Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color) const
{
    kLines[state_](t_, palette_, a, b, color);
}

void Rasterizer::Point(const RasterVertex& a, Rgb8 color) const
{
    kPoints[state_](t_, palette_, a, a, color);
}
