#include "retained/Rasterizer.h"

#include "retained/PixelWriter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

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

static_assert(kSubpixelBits == 4, "the edge set-up below assumes 4 sub-pixel bits");

enum class TexMode : std::uint8_t { None, Nearest, Linear };

// Wider boxes than this are cheaper to walk row by row from the edges than to scan.
constexpr int kScanWidth = 24;
// Triangles up to this size (in fixed-point units) keep their edge values in 32 bits.
constexpr std::int32_t kSmallExtent = 64 * kSubpixelScale;

// ---- Coverage -----------------------------------------------------------------------------

struct Edges {
    std::int64_t e0[3];       // edge values at the centre of pixel (x0, y0), fill-rule bias included
    std::int64_t a[3], b[3];  // steps per pixel in x and in y
    int x0, y0, x1, y1;       // inclusive pixel box, inside the scissor
    bool small;
};

// False when the triangle covers no pixel centre of the scissor or does not run clockwise.
inline bool SetupEdges(const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2,
                       const ScreenRect& s, Edges& e)
{
    const std::int64_t X[3] = {v0.x, v1.x, v2.x}, Y[3] = {v0.y, v1.y, v2.y};
    const std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area <= 0)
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
    for (int k = 0; k < 3; ++k) {
        const int i = k, j = k == 2 ? 0 : k + 1;
        const std::int64_t A = Y[i] - Y[j], B = X[j] - X[i];
        // Inside is where the edge function is positive; a pixel centre exactly on the edge
        // belongs to this triangle only when the edge is a left one (A > 0) or a top one.
        const std::int64_t bias = (A > 0 || (A == 0 && B > 0)) ? 0 : -1;
        e.e0[k] = A * (px - X[i]) + B * (py - Y[i]) + bias;
        e.a[k] = A * 16;
        e.b[k] = B * 16;
    }
    e.small = maxX - minX <= kSmallExtent && maxY - minY <= kSmallExtent && e.x1 - e.x0 < kScanWidth;
    return true;
}

// Calls shade.Span(y, xBegin, xEnd) for each row's run of covered pixels, top to bottom, and
// shade.NextRow() after every row of the box.
template <class Shade>
inline void Traverse(const Edges& e, Shade& shade)
{
    if (e.small) {
        const std::int32_t a0 = std::int32_t(e.a[0]), a1 = std::int32_t(e.a[1]), a2 = std::int32_t(e.a[2]);
        const std::int32_t b0 = std::int32_t(e.b[0]), b1 = std::int32_t(e.b[1]), b2 = std::int32_t(e.b[2]);
        std::int32_t r0 = std::int32_t(e.e0[0]), r1 = std::int32_t(e.e0[1]), r2 = std::int32_t(e.e0[2]);
        for (int y = e.y0; y <= e.y1; ++y, r0 += b0, r1 += b1, r2 += b2, shade.NextRow()) {
            MORVATH_COUNT(scanned, e.x1 - e.x0 + 1);
            std::int32_t f0 = r0, f1 = r1, f2 = r2;
            int x = e.x0;
            while ((f0 | f1 | f2) < 0) {
                if (x == e.x1)
                    goto nextRow;
                f0 += a0, f1 += a1, f2 += a2, ++x;
            }
            {
                const int begin = x;
                do
                    f0 += a0, f1 += a1, f2 += a2, ++x;
                while (x <= e.x1 && (f0 | f1 | f2) >= 0);
                shade.Span(y, begin, x);
            }
        nextRow:;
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

// A value linear in screen space: at the centre of pixel (x, y) it is base + dx x + dy y.
struct Interp {
    double base = 0, dx = 0, dy = 0;
    double At(int x, int y) const { return base + dx * double(x) + dy * double(y); }
};

struct Geometry {
    double x0, y0, ex1, ey1, ex2, ey2, invArea;

    Geometry(const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2)
    {
        constexpr double s = 1.0 / kSubpixelScale;
        x0 = v0.x * s;
        y0 = v0.y * s;
        ex1 = v1.x * s - x0;
        ey1 = v1.y * s - y0;
        ex2 = v2.x * s - x0;
        ey2 = v2.y * s - y0;
        invArea = 1.0 / (ex1 * ey2 - ey1 * ex2);
    }
    Interp Make(double a0, double a1, double a2) const
    {
        const double d1 = a1 - a0, d2 = a2 - a0;
        Interp i;
        i.dx = (d1 * ey2 - d2 * ey1) * invArea;
        i.dy = (d2 * ex1 - d1 * ex2) * invArea;
        i.base = a0 + i.dx * (0.5 - x0) + i.dy * (0.5 - y0);
        return i;
    }
};

// Rounds to an integer and keeps it modulo 2^32; pinned first so the conversion is defined.
inline std::uint32_t Wrap32(double v)
{
    return std::uint32_t(std::int64_t(std::clamp(v, -4.0e18, 4.0e18)));
}

// A value stepped in fixed point over the box from the centre of its first pixel: at box offset
// (i, j) it is origin + i dx + j dy, modulo 2^32. Inside the triangle the exact value always
// fits, so the wrapped sum is exact there however steep the plane is.
struct Fixed {
    std::uint32_t origin = 0, dx = 0, dy = 0;
    Fixed() = default;
    Fixed(const Interp& i, int x0, int y0, double scale)
        : origin(Wrap32(i.At(x0, y0) * scale)), dx(Wrap32(i.dx * scale)), dy(Wrap32(i.dy * scale)) {}
};

// The same in floating point, for the perspective-divided texture coordinates.
struct Stepped {
    float origin = 0, dx = 0, dy = 0;
    Stepped() = default;
    Stepped(const Interp& i, int x0, int y0) : origin(float(i.At(x0, y0))), dx(float(i.dx)), dy(float(i.dy)) {}
};

inline double DepthOf(const RasterTarget& t, float invZ)
{
    return std::clamp(double(invZ) * t.depthScale + t.depthOffset, kDepthLow, kDepthHigh);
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

template <PixelFormat F, bool Dither, bool Depth, bool Gouraud, TexMode T>
class TriangleShader {
public:
    static constexpr bool kTextured = T != TexMode::None;
    static constexpr bool kConstant = !Gouraud && !kTextured && !(Dither && pixel::Dithers<F>);

    TriangleShader(const RasterTarget& target, const std::uint8_t* palette, const Edges& e, const RasterVertex& v0,
                   const RasterVertex& v1, const RasterVertex& v2, const RasterMaterial& m)
        : t_(target), palette_(palette), x0_(e.x0), tex_(m.texture)
    {
        const Geometry g(v0, v1, v2);
        if constexpr (Depth)
            depth_ = {g.Make(DepthOf(t_, v0.invZ), DepthOf(t_, v1.invZ), DepthOf(t_, v2.invZ)), e.x0, e.y0, 256.0};
        // Colours carry +0.5 so truncation rounds; a texture's modulation runs to 256 (full light).
        const double scale = kTextured ? 256.0 : 1.0;
        if constexpr (Gouraud) {
            constexpr double k = 65536.0;
            r_ = {g.Make(v0.r * scale + 0.5, v1.r * scale + 0.5, v2.r * scale + 0.5), e.x0, e.y0, k};
            g_ = {g.Make(v0.g * scale + 0.5, v1.g * scale + 0.5, v2.g * scale + 0.5), e.x0, e.y0, k};
            b_ = {g.Make(v0.b * scale + 0.5, v1.b * scale + 0.5, v2.b * scale + 0.5), e.x0, e.y0, k};
        } else {
            auto level = [&](float c) { return std::uint32_t(std::clamp(c * scale + 0.5, 0.0, scale * 255.0 + 0.0)); };
            flatR_ = level(m.r);
            flatG_ = level(m.g);
            flatB_ = level(m.b);
            if constexpr (kTextured) {
                flatR_ = std::min(flatR_, 256u), flatG_ = std::min(flatG_, 256u), flatB_ = std::min(flatB_, 256u);
            } else {
                flatPixel_ = pixel::Pack<F, false>(flatR_, flatG_, flatB_, 0, 0, palette_);
            }
        }
        if constexpr (kTextured) {
            u_ = {g.Make(double(v0.u) * v0.invZ, double(v1.u) * v1.invZ, double(v2.u) * v2.invZ), e.x0, e.y0};
            v_ = {g.Make(double(v0.v) * v0.invZ, double(v1.v) * v1.invZ, double(v2.v) * v2.invZ), e.x0, e.y0};
            w_ = {g.Make(v0.invZ, v1.invZ, v2.invZ), e.x0, e.y0};
        }
        rowD_ = depth_.origin, rowR_ = r_.origin, rowG_ = g_.origin, rowB_ = b_.origin;
        rowU_ = u_.origin, rowV_ = v_.origin, rowW_ = w_.origin;
    }

    [[gnu::always_inline]] void NextRow()
    {
        rowD_ += depth_.dy, rowR_ += r_.dy, rowG_ += g_.dy, rowB_ += b_.dy;
        rowU_ += u_.dy, rowV_ += v_.dy, rowW_ += w_.dy;
    }

    [[gnu::always_inline]] void Span(int y, int xBegin, int xEnd) const
    {
        MORVATH_COUNT(spans, 1);
        MORVATH_COUNT(shaded, xEnd - xBegin);
        std::byte* row = t_.target.Row(y);
        const auto i = std::uint32_t(xBegin - x0_);
        if constexpr (!Depth && kConstant) {
            for (int x = xBegin; x < xEnd; ++x)
                pixel::Store<F>(row, x, flatPixel_);
            return;
        }
        std::uint32_t* zrow = nullptr;
        if constexpr (Depth)
            zrow = t_.depth + std::size_t(y) * std::size_t(t_.target.width);
        std::uint32_t d = rowD_ + i * depth_.dx, r = rowR_ + i * r_.dx, g = rowG_ + i * g_.dx, b = rowB_ + i * b_.dx;
        const float fi = float(i);
        float u = rowU_ + fi * u_.dx, v = rowV_ + fi * v_.dx, w = rowW_ + fi * w_.dx;
        for (int x = xBegin; x < xEnd;
             ++x, d += depth_.dx, r += r_.dx, g += g_.dx, b += b_.dx, u += u_.dx, v += v_.dx, w += w_.dx) {
            if constexpr (Depth) {
                const std::uint32_t key = t_.depthTag | (d >> 8);
                if (key <= zrow[x])
                    continue;
                zrow[x] = key;
            }
            if constexpr (kConstant) {
                pixel::Store<F>(row, x, flatPixel_);
            } else {
                std::uint32_t pr, pg, pb;
                if constexpr (Gouraud)
                    pr = r >> 16, pg = g >> 16, pb = b >> 16;
                else
                    pr = flatR_, pg = flatG_, pb = flatB_;
                if constexpr (kTextured) {
                    const float z = 1.0f / w;
                    const std::uint32_t texel = Sample<T>(tex_, u * z, v * z);
                    pr = (((texel >> 16) & 0xffu) * pr) >> 8;
                    pg = (((texel >> 8) & 0xffu) * pg) >> 8;
                    pb = ((texel & 0xffu) * pb) >> 8;
                }
                pixel::Store<F>(row, x, pixel::Pack<F, Dither>(pr & 0xffu, pg & 0xffu, pb & 0xffu, x, y, palette_));
            }
        }
    }

private:
    const RasterTarget& t_;
    const std::uint8_t* palette_;
    int x0_;
    TextureView tex_;
    Fixed depth_, r_, g_, b_;
    Stepped u_, v_, w_;
    std::uint32_t flatR_ = 0, flatG_ = 0, flatB_ = 0, flatPixel_ = 0;
    std::uint32_t rowD_, rowR_, rowG_, rowB_;
    float rowU_, rowV_, rowW_;
};

using TriangleFn = void (*)(const RasterTarget&, const std::uint8_t*, const RasterVertex&, const RasterVertex&,
                            const RasterVertex&, const RasterMaterial&);

template <PixelFormat F, bool Dither, bool Depth, bool Gouraud, TexMode T>
void DrawTriangle(const RasterTarget& t, const std::uint8_t* palette, const RasterVertex& v0, const RasterVertex& v1,
                  const RasterVertex& v2, const RasterMaterial& m)
{
    Edges e;
    if (!SetupEdges(v0, v1, v2, t.scissor, e))
        return;
    MORVATH_COUNT(covering, 1);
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
