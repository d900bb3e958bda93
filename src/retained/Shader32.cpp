#include "retained/Shader32.h"

#include "retained/PixelWriter.h"

#include <cmath>
#include <cstddef>

#if MORVATH_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MORVATH_AVX2 1  // compiled for every x86-64, chosen at run time on CPUs that have it
#endif

namespace raster {

namespace {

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

// Lane k of a four-lane vector in all eight lanes.
MORVATH_AVX2_FN __m256i Lane8(__m128i v, int k)
{
    return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(v), _mm256_set1_epi32(k));
}

// start + i * step in lane i (0..7), modulo 2^32, with start and step lane k of their vectors.
MORVATH_AVX2_FN __m256i Ramp8(__m128i start, __m128i step, int k)
{
    return _mm256_add_epi32(Lane8(start, k), _mm256_mullo_epi32(Lane8(step, k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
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
__attribute__((target("avx2"))) bool DrawSmallAvx2Impl(const RasterTarget& t, const RasterVertex& v0,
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
    __m128i edgeValue, edgeX, edgeY;
    {
        const __m128i X = _mm_setr_epi32(v0.x, v1.x, v2.x, 0), Y = _mm_setr_epi32(v0.y, v1.y, v2.y, 0);
        const __m128i Xj = _mm_shuffle_epi32(X, _MM_SHUFFLE(3, 0, 2, 1)), Yj = _mm_shuffle_epi32(Y, _MM_SHUFFLE(3, 0, 2, 1));
        const __m128i A = _mm_sub_epi32(Y, Yj), B = _mm_sub_epi32(Xj, X), zero = _mm_setzero_si128();
        const __m128i inclusive = _mm_or_si128(_mm_cmpgt_epi32(A, zero),
                                               _mm_and_si128(_mm_cmpeq_epi32(A, zero), _mm_cmpgt_epi32(B, zero)));
        const __m128i value = _mm_add_epi32(_mm_mullo_epi32(A, _mm_sub_epi32(_mm_set1_epi32(x0 * 16 + 8), X)),
                                            _mm_mullo_epi32(B, _mm_sub_epi32(_mm_set1_epi32(y0 * 16 + 8), Y)));
        // + bias - 1 with bias 1 where inclusive: inclusive lanes hold -1, so subtract 1 and it.
        edgeValue = _mm_sub_epi32(_mm_sub_epi32(value, _mm_set1_epi32(1)), inclusive);
        edgeX = _mm_slli_epi32(A, 4);
        edgeY = _mm_slli_epi32(B, 4);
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
    const __m128i origin = WrapFloor32x4(_mm256_mul_pd(porigin, scale));
    const __m128i stepX = WrapFloor32x4(_mm256_mul_pd(pdx, scale));
    const __m128i stepY = WrapFloor32x4(_mm256_mul_pd(pdy, scale));
    using Values = TriangleValues<Depth, Gouraud, false>;
    const std::uint32_t flatPixel =
        0xff000000u | Values::Flat(m.r) << 16 | Values::Flat(m.g) << 8 | Values::Flat(m.b);

    // The walk: per value a row vector (the row's eight lanes) and its step to the next row.
    const int chunks = (width + 7) / 8;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i re0 = Ramp8(edgeValue, edgeX, 0), re1 = Ramp8(edgeValue, edgeX, 1), re2 = Ramp8(edgeValue, edgeX, 2);
    __m256i rd = Ramp8(origin, stepX, 0), rr = Ramp8(origin, stepX, 1), rg = Ramp8(origin, stepX, 2),
            rb = Ramp8(origin, stepX, 3);
    const __m256i ye0 = Lane8(edgeY, 0), ye1 = Lane8(edgeY, 1), ye2 = Lane8(edgeY, 2);
    const __m256i yd = Lane8(stepY, 0), yr = Lane8(stepY, 1), yg = Lane8(stepY, 2), yb = Lane8(stepY, 3);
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
    // Wider boxes step eight lanes along the row too.
    const __m256i se0 = _mm256_slli_epi32(Lane8(edgeX, 0), 3), se1 = _mm256_slli_epi32(Lane8(edgeX, 1), 3),
                  se2 = _mm256_slli_epi32(Lane8(edgeX, 2), 3);
    const __m256i sd = _mm256_slli_epi32(Lane8(stepX, 0), 3), sr = _mm256_slli_epi32(Lane8(stepX, 1), 3),
                  sg = _mm256_slli_epi32(Lane8(stepX, 2), 3), sb = _mm256_slli_epi32(Lane8(stepX, 3), 3);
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

#endif

} // namespace

bool HasAvx2()
{
#if MORVATH_AVX2
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

template <bool Depth, bool Gouraud>
bool DrawSmall32x8(const RasterTarget& t, const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2,
                   const RasterMaterial& m)
{
#if MORVATH_AVX2
    return HasAvx2() && DrawSmallAvx2Impl<Depth, Gouraud>(t, v0, v1, v2, m);
#else
    (void)t, (void)v0, (void)v1, (void)v2, (void)m;
    return false;
#endif
}

template <bool Depth, bool Gouraud>
bool Draw32x4(const RasterTarget& t, const Edges& e, const TriangleValues<Depth, Gouraud, false>& values)
{
#if MORVATH_SSE2
    Shader32x4<Depth, Gouraud> shader(t, e, values);
    if (!shader.DrawBox(e))
        Traverse(e, shader);
    return true;
#else
    (void)t, (void)e, (void)values;
    return false;
#endif
}

#define MORVATH_INSTANTIATE(D, G)                                                                                   \
    template bool DrawSmall32x8<D, G>(const RasterTarget&, const RasterVertex&, const RasterVertex&,                \
                                      const RasterVertex&, const RasterMaterial&);                                 \
    template bool Draw32x4<D, G>(const RasterTarget&, const Edges&, const TriangleValues<D, G, false>&);
MORVATH_INSTANTIATE(false, false)
MORVATH_INSTANTIATE(false, true)
MORVATH_INSTANTIATE(true, false)
MORVATH_INSTANTIATE(true, true)
#undef MORVATH_INSTANTIATE

} // namespace raster
