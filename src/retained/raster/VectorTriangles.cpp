#include "retained/raster/VectorTriangles.h"

#include "retained/pixels/PixelWriter.h"
#include "retained/pixels/PixelWriter8.h"

#include <cmath>
#include <cstddef>
#include <cstring>


namespace raster {

namespace {

#if MORVATH_BUILD_SSE2
// X8R8G8B8 without a texture, four pixels at a time with masked stores. The same fixed-point
// values as TriangleShader, so both draw the very same pixels.
template <bool Depth, bool Gouraud>
class Shader32x4 {
public:
    // Boxes up to this many groups of four wide are walked whole, without finding runs.
    static constexpr int kBoxChunks = 4;

    Shader32x4(const RasterTarget& target, const Edges& e, const TriangleValues<Depth, Gouraud, false>& values)
        : t_(target), x0_(e.ox), a_(values)
    {
        flatPixel_ = 0xff000000u | a_.flatR << 16 | a_.flatG << 8 | a_.flatB;
        const int j = e.y0 - e.oy;
        rowD_ = RowStart(a_.depth, j), rowR_ = RowStart(a_.r, j), rowG_ = RowStart(a_.g, j), rowB_ = RowStart(a_.b, j);
    }

    // The whole box when it is narrow and its groups stay inside the rows; false otherwise.
    bool DrawBox(const Edges& e) const
    {
        const int width = e.x1 - e.x0 + 1, chunks = (width + 3) / 4;
        // Groups past the clip's right edge would write back pixels another tile may be drawing.
        if (!e.masked || chunks > kBoxChunks || e.x0 + 4 * chunks > t_.clip.x1)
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
        const auto i0 = std::uint32_t(e.x0 - x0_);  // the box's first pixel in the planes
        std::uint32_t rd = rowD_ + i0 * a_.depth.dx, rr = rowR_ + i0 * a_.r.dx, rg = rowG_ + i0 * a_.g.dx,
                      rb = rowB_ + i0 * a_.b.dx;
        for (int y = e.y0; y <= e.y1; ++y) {
            std::byte* row = t_.target.Row(y) + std::ptrdiff_t(e.x0) * 4;
            std::uint32_t* zrow = Depth ? t_.depth + std::size_t(y) * std::size_t(t_.depthPitch) + e.x0 : nullptr;
            __m128i e0 = _mm_add_epi32(_mm_set1_epi32(f0), a0), e1 = _mm_add_epi32(_mm_set1_epi32(f1), a1),
                    e2 = _mm_add_epi32(_mm_set1_epi32(f2), a2);
            __m128i vd = _mm_add_epi32(_mm_set1_epi32(int(rd)), ld), vr = _mm_add_epi32(_mm_set1_epi32(int(rr)), lr),
                    vg = _mm_add_epi32(_mm_set1_epi32(int(rg)), lg), vb = _mm_add_epi32(_mm_set1_epi32(int(rb)), lb);
            for (int c = 0; c < chunks; ++c) {
                // Covered: no edge value negative.
                const __m128i outside = _mm_srai_epi32(_mm_or_si128(_mm_or_si128(e0, e1), e2), 31);
                q.Put(row + 16 * c, zrow + (Depth ? 4 * c : 0), _mm_andnot_si128(outside, keep[c]), vd, vr, vg, vb);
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
        std::byte* const row = t_.target.Row(y);
        std::uint32_t* const zrow = Depth ? t_.depth + std::size_t(y) * std::size_t(t_.depthPitch) : nullptr;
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
        // Groups reaching past the clip would touch pixels beyond it (past the row's end, or in
        // another tile): those pixels go alone.
        const int quadEnd = std::min(xEnd, t_.clip.x1 - 3);
        int x = xBegin;
        for (; x < quadEnd; x += 4) {
            q.Put(row + std::ptrdiff_t(x) * 4, zrow + (Depth ? x : 0), _mm_cmpgt_epi32(_mm_set1_epi32(xEnd - x), lane), vd, vr, vg, vb);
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

#if MORVATH_CPU_DISPATCH
// X8R8G8B8 without a texture on CPUs with AVX2, for small narrow triangles (the bulk of a
// detailed mesh). Set-up costs more than drawing such a triangle, so it runs for eight queued
// triangles at once, one per lane; then each is walked eight pixels at a time, groups inside
// the clip with plain loads and stores, the rest with masked ones that touch no lane outside.
// The edges and planes are the very integers SetupEdges and TriangleValues make: 32 bits hold
// them exactly at this size, and the doubles go through the same operations in the same order.
#define MORVATH_AVX2_FN MORVATH_TARGET_AVX2 inline

// Four lanes of doubles for the set-up helpers written over the number type (ScreenSpace.h,
// TriangleSetup.h): with them the lanes run the scalar set-up's operations in its order. Only
// functions flattened into an AVX2 caller use them, so every operation is inlined there.
struct Doubles4 {
    __m256d v;
    MORVATH_AVX2_FN explicit Doubles4(__m256d x) : v(x) {}
    MORVATH_AVX2_FN explicit Doubles4(double x) : v(_mm256_set1_pd(x)) {}
};
MORVATH_AVX2_FN Doubles4 operator+(Doubles4 a, Doubles4 b) { return Doubles4(_mm256_add_pd(a.v, b.v)); }
MORVATH_AVX2_FN Doubles4 operator-(Doubles4 a, Doubles4 b) { return Doubles4(_mm256_sub_pd(a.v, b.v)); }
MORVATH_AVX2_FN Doubles4 operator*(Doubles4 a, Doubles4 b) { return Doubles4(_mm256_mul_pd(a.v, b.v)); }
MORVATH_AVX2_FN Doubles4 operator/(Doubles4 a, Doubles4 b) { return Doubles4(_mm256_div_pd(a.v, b.v)); }
MORVATH_AVX2_FN Doubles4 Max(Doubles4 a, Doubles4 b) { return Doubles4(_mm256_max_pd(a.v, b.v)); }
MORVATH_AVX2_FN Doubles4 Min(Doubles4 a, Doubles4 b) { return Doubles4(_mm256_min_pd(a.v, b.v)); }

// Eight lanes of 32-bit integers, likewise; comparisons give all-ones masks. Products wrap,
// which is exact here: the batch takes only triangles small enough for 32-bit edge values.
struct Ints8 {
    __m256i v;
    MORVATH_AVX2_FN explicit Ints8(__m256i x) : v(x) {}
    MORVATH_AVX2_FN explicit Ints8(std::int32_t x) : v(_mm256_set1_epi32(x)) {}
};
MORVATH_AVX2_FN Ints8 operator+(Ints8 a, Ints8 b) { return Ints8(_mm256_add_epi32(a.v, b.v)); }
MORVATH_AVX2_FN Ints8 operator-(Ints8 a, Ints8 b) { return Ints8(_mm256_sub_epi32(a.v, b.v)); }
MORVATH_AVX2_FN Ints8 operator*(Ints8 a, Ints8 b) { return Ints8(_mm256_mullo_epi32(a.v, b.v)); }
MORVATH_AVX2_FN Ints8 operator|(Ints8 a, Ints8 b) { return Ints8(_mm256_or_si256(a.v, b.v)); }
MORVATH_AVX2_FN Ints8 operator&(Ints8 a, Ints8 b) { return Ints8(_mm256_and_si256(a.v, b.v)); }
MORVATH_AVX2_FN Ints8 operator>>(Ints8 a, int n) { return Ints8(_mm256_srai_epi32(a.v, n)); }
MORVATH_AVX2_FN Ints8 Greater(Ints8 a, Ints8 b) { return Ints8(_mm256_cmpgt_epi32(a.v, b.v)); }
MORVATH_AVX2_FN Ints8 Equal(Ints8 a, Ints8 b) { return Ints8(_mm256_cmpeq_epi32(a.v, b.v)); }
MORVATH_AVX2_FN Ints8 Bit(Ints8 mask) { return Ints8(_mm256_srli_epi32(mask.v, 31)); }
MORVATH_AVX2_FN Ints8 Max(Ints8 a, Ints8 b) { return Ints8(_mm256_max_epi32(a.v, b.v)); }
MORVATH_AVX2_FN Ints8 Min(Ints8 a, Ints8 b) { return Ints8(_mm256_min_epi32(a.v, b.v)); }

MORVATH_AVX2_FN __m256i Load8(const std::int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
MORVATH_AVX2_FN void Store8(std::int32_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
MORVATH_AVX2_FN __m256i Splat8(std::uint32_t v) { return _mm256_set1_epi32(int(v)); }

// Lanes 4h..4h+3 of eight integers, or of eight floats, as doubles.
MORVATH_AVX2_FN __m256d HalfToDouble(__m256i v, int h)
{
    return _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v));
}
MORVATH_AVX2_FN __m256d HalfToDouble(__m256 v, int h)
{
    return _mm256_cvtps_pd(h ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v));
}
MORVATH_AVX2_FN __m256d HalfToDouble(const float* p, int h) { return _mm256_cvtps_pd(_mm_load_ps(p + 4 * h)); }

// A corner of every lane, field by field: the eight RasterVertex turned into eight vectors of
// x, y, invZ, r, g, b, u, v.
struct CornerLanes {
    __m256i x, y;
    __m256 invZ, r, g, b;
};
MORVATH_AVX2_FN CornerLanes Transpose(const RasterVertex (&v)[8])
{
    __m256 row[8];
    for (int i = 0; i < 8; ++i)
        row[i] = _mm256_load_ps(reinterpret_cast<const float*>(&v[i]));
    const __m256 t0 = _mm256_unpacklo_ps(row[0], row[1]), t1 = _mm256_unpackhi_ps(row[0], row[1]);
    const __m256 t2 = _mm256_unpacklo_ps(row[2], row[3]), t3 = _mm256_unpackhi_ps(row[2], row[3]);
    const __m256 t4 = _mm256_unpacklo_ps(row[4], row[5]), t5 = _mm256_unpackhi_ps(row[4], row[5]);
    const __m256 t6 = _mm256_unpacklo_ps(row[6], row[7]), t7 = _mm256_unpackhi_ps(row[6], row[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)), s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0)), s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0)), s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    CornerLanes c;
    c.x = _mm256_castps_si256(_mm256_permute2f128_ps(s0, s4, 0x20));
    c.y = _mm256_castps_si256(_mm256_permute2f128_ps(s1, s5, 0x20));
    c.invZ = _mm256_permute2f128_ps(s2, s6, 0x20);
    c.r = _mm256_permute2f128_ps(s3, s7, 0x20);
    c.g = _mm256_permute2f128_ps(s0, s4, 0x31);
    c.b = _mm256_permute2f128_ps(s1, s5, 0x31);
    return c;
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

// What the walk of one lane needs, lane by lane.
struct BatchSetup {
    alignas(32) std::int32_t x0[8], y0[8], y1[8], width[8], flat[8];
    alignas(32) std::int32_t edge[3][8], edgeX[3][8], edgeY[3][8];  // value at the first pixel, steps
    alignas(32) std::int32_t value[4][8], valueX[4][8], valueY[4][8];  // depth, r, g, b
    alignas(32) std::int32_t edgeX8[3][8], valueX8[4][8];               // steps of eight pixels
};

// A plane's fixed-point values, as Fixed makes them, stored at lanes 4h..4h+3.
MORVATH_AVX2_FN void StorePlane(const LinearPlane<Doubles4>& p, double scale, int h, std::int32_t* value,
                                std::int32_t* valueX, std::int32_t* valueY)
{
    const __m256d k = _mm256_set1_pd(scale);
    _mm_store_si128(reinterpret_cast<__m128i*>(value + 4 * h), WrapFloor32x4(_mm256_mul_pd(p.origin.v, k)));
    _mm_store_si128(reinterpret_cast<__m128i*>(valueX + 4 * h), WrapFloor32x4(_mm256_mul_pd(p.dx.v, k)));
    _mm_store_si128(reinterpret_cast<__m128i*>(valueY + 4 * h), WrapFloor32x4(_mm256_mul_pd(p.dy.v, k)));
}

// TriangleValues::Flat on four lanes, truncated.
MORVATH_AVX2_FN __m128i FlatChannel(const float* c, int h)
{
    return _mm256_cvttpd_epi32(FlatLevel(Doubles4(HalfToDouble(c, h)), 1.0, 255.0).v);
}

// start + i * step in lane i (0..7), modulo 2^32.
MORVATH_AVX2_FN __m256i Ramp8(std::int32_t start, std::int32_t step)
{
    return _mm256_add_epi32(_mm256_set1_epi32(start),
                            _mm256_mullo_epi32(_mm256_set1_epi32(step), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// The planes of lanes 4h..4h+3, as MakePlane and Fixed make them. Depth and colours at the
// corners as TriangleValues takes them: DepthOf, and the colour + 0.5.
template <bool Depth, bool Gouraud>
MORVATH_AVX2_FN void SetUpPlanes(const RasterTarget& t, const SmallBatch& q, const CornerLanes (&c)[3], __m256i bx0,
                                 __m256i by0, int h, BatchSetup& out)
{
    using D = Doubles4;
    const __m256i X[3] = {c[0].x, c[1].x, c[2].x}, Y[3] = {c[0].y, c[1].y, c[2].y};
    const PlaneGeometry<D> geo = MakeGeometry(
        D(HalfToDouble(_mm256_sub_epi32(X[1], X[0]), h)), D(HalfToDouble(_mm256_sub_epi32(Y[1], Y[0]), h)),
        D(HalfToDouble(_mm256_sub_epi32(X[2], X[0]), h)), D(HalfToDouble(_mm256_sub_epi32(Y[2], Y[0]), h)),
        D(HalfToDouble(X[0], h)), D(HalfToDouble(Y[0], h)), D(HalfToDouble(bx0, h)), D(HalfToDouble(by0, h)));
    if constexpr (Depth) {
        const D scale(t.depthScale), offset(t.depthOffset);
        D d[3] = {D(0.0), D(0.0), D(0.0)};
        for (int k = 0; k < 3; ++k)
            d[k] = Nearness(D(HalfToDouble(c[k].invZ, h)), scale, offset);
        StorePlane(MakePlane(geo, d[0], d[1], d[2]), 256.0, h, out.value[0], out.valueX[0], out.valueY[0]);
    }
    if constexpr (Gouraud) {
        __m256 ch[3][3];  // channel, corner
        for (int k = 0; k < 3; ++k)
            ch[0][k] = c[k].r, ch[1][k] = c[k].g, ch[2][k] = c[k].b;
        for (int p = 0; p < 3; ++p)
            StorePlane(MakePlane(geo, ColorCorner(D(HalfToDouble(ch[p][0], h)), 1.0),
                                 ColorCorner(D(HalfToDouble(ch[p][1], h)), 1.0),
                                 ColorCorner(D(HalfToDouble(ch[p][2], h)), 1.0)),
                       65536.0, h, out.value[1 + p], out.valueX[1 + p], out.valueY[1 + p]);
    } else {
        const __m128i pixel = _mm_or_si128(
            _mm_or_si128(_mm_set1_epi32(int(0xff000000u)), _mm_slli_epi32(FlatChannel(q.flatR, h), 16)),
            _mm_or_si128(_mm_slli_epi32(FlatChannel(q.flatG, h), 8), FlatChannel(q.flatB, h)));
        _mm_store_si128(reinterpret_cast<__m128i*>(out.flat + 4 * h), pixel);
    }
}

// Eight pixels of a row: coverage from the edge values, the depth test, and both stores. A
// group `whole`ly inside the clip is read, blended and written back whole, which is several times
// cheaper than masked stores; one reaching past it (past the row's end, or into a tile another
// thread draws) touches its covered lanes only.
template <PixelFormat F, bool Dither, bool Depth, bool Gouraud>
MORVATH_AVX2_FN void PutEight(std::byte* row, int x, int y, const std::uint8_t* palette, std::uint32_t* z, __m256i e0,
                              __m256i e1, __m256i e2, __m256i keep, bool whole, __m256i vd, __m256i vr, __m256i vg,
                              __m256i vb, __m256i tag, __m256i high, __m256i flat)
{
    const __m256i outside = _mm256_srai_epi32(_mm256_or_si256(_mm256_or_si256(e0, e1), e2), 31);
    __m256i mask = _mm256_andnot_si256(outside, keep);
    if constexpr (Depth) {
        int* zp = reinterpret_cast<int*>(z);
        auto* zv = reinterpret_cast<__m256i*>(z);
        const __m256i old = whole ? _mm256_loadu_si256(zv) : _mm256_maskload_epi32(zp, mask);
        const __m256i key = _mm256_or_si256(tag, _mm256_srli_epi32(vd, 8));
        mask = _mm256_and_si256(mask, _mm256_cmpgt_epi32(key, old));
        if (whole)
            _mm256_storeu_si256(zv, _mm256_blendv_epi8(old, key, mask));
        else
            _mm256_maskstore_epi32(zp, mask, key);
    } else {
        (void)z, (void)vd, (void)tag;
    }
    if constexpr (F != PixelFormat::X8R8G8B8) {
        // Other formats: the lanes' channels packed as the one-pixel shader packs them (dither
        // included), eight at a time.
        if (_mm256_testz_si256(mask, mask))
            return;
        const __m256i byte = _mm256_set1_epi32(0xff);
        __m256i r, g, b;
        if constexpr (Gouraud) {
            r = _mm256_and_si256(_mm256_srli_epi32(vr, 16), byte);
            g = _mm256_and_si256(_mm256_srli_epi32(vg, 16), byte);
            b = _mm256_and_si256(_mm256_srli_epi32(vb, 16), byte);
        } else {
            (void)vr, (void)vg, (void)vb;
            r = _mm256_and_si256(_mm256_srli_epi32(flat, 16), byte);
            g = _mm256_and_si256(_mm256_srli_epi32(flat, 8), byte);
            b = _mm256_and_si256(flat, byte);
        }
        (void)high;
        pixel::StoreEight<F>(row, x, pixel::PackEight<F, Dither>(r, g, b, x, y, palette), mask, whole);
        return;
    } else {
        (void)y, (void)palette;
    }
    std::byte* const pixels = row + std::ptrdiff_t(x) * 4;
    __m256i color = flat;
    if constexpr (Gouraud) {
        // The red plane carries the X byte above its 8.16 value (channels stay below 256), so
        // its top half is the pixel's top half.
        const __m256i cr = _mm256_and_si256(vr, high);
        const __m256i cg = _mm256_slli_epi32(_mm256_srli_epi32(vg, 16), 8);
        color = _mm256_or_si256(cr, _mm256_or_si256(cg, _mm256_srli_epi32(vb, 16)));
    } else {
        (void)vr, (void)vg, (void)vb, (void)high;
    }
    if (whole) {
        auto* pv = reinterpret_cast<__m256i*>(pixels);
        _mm256_storeu_si256(pv, _mm256_blendv_epi8(_mm256_loadu_si256(pv), color, mask));
    } else {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(pixels), mask, color);
    }
}

// Lane i's box, eight pixels at a time.
template <PixelFormat F, bool Dither, bool Depth, bool Gouraud>
MORVATH_AVX2_FN void WalkLane(const RasterTarget& t, const BatchSetup& s, int i, const std::uint8_t* palette)
{
    // The lane's box narrowed to the clip (a tile), its start values moved there: the planes
    // and edges are stepped in 32-bit arithmetic, so the moved values are the very same.
    const ScreenRect& clip = t.clip;
    const int x0 = std::max(s.x0[i], clip.x0), y0 = std::max(s.y0[i], clip.y0);
    const int x1 = std::min(s.x0[i] + s.width[i] - 1, clip.x1 - 1), y1 = std::min(s.y1[i], clip.y1 - 1);
    if (x0 > x1 || y0 > y1)
        return;
    const int width = x1 - x0 + 1;
    const auto di = std::uint32_t(x0 - s.x0[i]), dj = std::uint32_t(y0 - s.y0[i]);
    auto start = [&](const std::int32_t (&v)[8], const std::int32_t (&vx)[8], const std::int32_t (&vy)[8]) {
        return std::int32_t(std::uint32_t(v[i]) + di * std::uint32_t(vx[i]) + dj * std::uint32_t(vy[i]));
    };
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i re0 = Ramp8(start(s.edge[0], s.edgeX[0], s.edgeY[0]), s.edgeX[0][i]),
            re1 = Ramp8(start(s.edge[1], s.edgeX[1], s.edgeY[1]), s.edgeX[1][i]),
            re2 = Ramp8(start(s.edge[2], s.edgeX[2], s.edgeY[2]), s.edgeX[2][i]);
    const __m256i ye0 = _mm256_set1_epi32(s.edgeY[0][i]), ye1 = _mm256_set1_epi32(s.edgeY[1][i]),
                  ye2 = _mm256_set1_epi32(s.edgeY[2][i]);
    __m256i rd = _mm256_setzero_si256(), rr = rd, rg = rd, rb = rd, yd = rd, yr = rd, yg = rd, yb = rd;
    if constexpr (Depth)
        rd = Ramp8(start(s.value[0], s.valueX[0], s.valueY[0]), s.valueX[0][i]), yd = _mm256_set1_epi32(s.valueY[0][i]);
    if constexpr (Gouraud) {
        rr = Ramp8(start(s.value[1], s.valueX[1], s.valueY[1]), s.valueX[1][i]), yr = _mm256_set1_epi32(s.valueY[1][i]);
        rg = Ramp8(start(s.value[2], s.valueX[2], s.valueY[2]), s.valueX[2][i]), yg = _mm256_set1_epi32(s.valueY[2][i]);
        rb = Ramp8(start(s.value[3], s.valueX[3], s.valueY[3]), s.valueX[3][i]), yb = _mm256_set1_epi32(s.valueY[3][i]);
    }
    const __m256i tag = Splat8(t.depthTag), high = Splat8(0xffff0000u), flat = _mm256_set1_epi32(s.flat[i]);
    const int chunks = (width + 7) / 8;
    const __m256i lastKeep = _mm256_cmpgt_epi32(_mm256_set1_epi32(width - 8 * (chunks - 1)), lane);
    // Groups before the last lie inside the box, so inside the clip; the last may reach past it.
    const bool lastWhole = x0 + 8 * chunks <= clip.x1;

    const std::size_t pitch = std::size_t(t.target.pitch), zpitch = std::size_t(t.depthPitch);
    std::byte* row = t.target.Row(y0);
    std::uint32_t* zrow = Depth ? t.depth + std::size_t(y0) * zpitch + std::size_t(x0) : nullptr;
    if (chunks == 1) {
        // Most boxes of a detailed mesh: one group per row, everything in registers.
        for (int y = y0; y <= y1; ++y, row += pitch, zrow += Depth ? zpitch : 0) {
            PutEight<F, Dither, Depth, Gouraud>(row, x0, y, palette, zrow, re0, re1, re2, lastKeep, lastWhole, rd, rr,
                                                rg, rb, tag, high, flat);
            re0 = _mm256_add_epi32(re0, ye0), re1 = _mm256_add_epi32(re1, ye1), re2 = _mm256_add_epi32(re2, ye2);
            if constexpr (Depth)
                rd = _mm256_add_epi32(rd, yd);
            if constexpr (Gouraud)
                rr = _mm256_add_epi32(rr, yr), rg = _mm256_add_epi32(rg, yg), rb = _mm256_add_epi32(rb, yb);
        }
        return;
    }
    // Wider boxes step eight lanes along the row too.
    const __m256i se0 = _mm256_set1_epi32(s.edgeX8[0][i]), se1 = _mm256_set1_epi32(s.edgeX8[1][i]),
                  se2 = _mm256_set1_epi32(s.edgeX8[2][i]);
    __m256i sd = _mm256_setzero_si256(), sr = sd, sg = sd, sb = sd;
    if constexpr (Depth)
        sd = _mm256_set1_epi32(s.valueX8[0][i]);
    if constexpr (Gouraud)
        sr = _mm256_set1_epi32(s.valueX8[1][i]), sg = _mm256_set1_epi32(s.valueX8[2][i]),
        sb = _mm256_set1_epi32(s.valueX8[3][i]);
    const __m256i all = _mm256_set1_epi32(-1);
    if (chunks == 2) {
        // The next most common: two groups, the second one step of eight along.
        for (int y = y0; y <= y1; ++y, row += pitch, zrow += Depth ? zpitch : 0) {
            PutEight<F, Dither, Depth, Gouraud>(row, x0, y, palette, zrow, re0, re1, re2, all, true, rd, rr, rg, rb,
                                                tag, high, flat);
            PutEight<F, Dither, Depth, Gouraud>(row, x0 + 8, y, palette, zrow + (Depth ? 8 : 0), _mm256_add_epi32(re0, se0),
                                     _mm256_add_epi32(re1, se1), _mm256_add_epi32(re2, se2), lastKeep, lastWhole,
                                     _mm256_add_epi32(rd, sd), _mm256_add_epi32(rr, sr), _mm256_add_epi32(rg, sg),
                                     _mm256_add_epi32(rb, sb), tag, high, flat);
            re0 = _mm256_add_epi32(re0, ye0), re1 = _mm256_add_epi32(re1, ye1), re2 = _mm256_add_epi32(re2, ye2);
            rd = _mm256_add_epi32(rd, yd), rr = _mm256_add_epi32(rr, yr), rg = _mm256_add_epi32(rg, yg),
            rb = _mm256_add_epi32(rb, yb);
        }
        return;
    }
    for (int y = y0; y <= y1; ++y, row += pitch, zrow += Depth ? zpitch : 0) {
        __m256i e0 = re0, e1 = re1, e2 = re2, vd = rd, vr = rr, vg = rg, vb = rb;
        for (int c = 0; c < chunks; ++c) {
            PutEight<F, Dither, Depth, Gouraud>(row, x0 + 8 * c, y, palette, zrow + (Depth ? 8 * c : 0), e0, e1, e2,
                                     c == chunks - 1 ? lastKeep : all, c < chunks - 1 || lastWhole, vd, vr, vg, vb,
                                     tag, high, flat);
            e0 = _mm256_add_epi32(e0, se0), e1 = _mm256_add_epi32(e1, se1), e2 = _mm256_add_epi32(e2, se2);
            vd = _mm256_add_epi32(vd, sd), vr = _mm256_add_epi32(vr, sr), vg = _mm256_add_epi32(vg, sg),
            vb = _mm256_add_epi32(vb, sb);
        }
        re0 = _mm256_add_epi32(re0, ye0), re1 = _mm256_add_epi32(re1, ye1), re2 = _mm256_add_epi32(re2, ye2);
        rd = _mm256_add_epi32(rd, yd), rr = _mm256_add_epi32(rr, yr), rg = _mm256_add_epi32(rg, yg),
        rb = _mm256_add_epi32(rb, yb);
    }
}

// The lanes of a run's group at columns x .. x + 7 that lie before xEnd and pass the depth test,
// whose keys are then written; vd steps to the next group. `whole`: the group lies inside the
// clip, so all eight depths may be read and written back.
template <bool Depth>
MORVATH_AVX2_FN __m256i RunLanes(std::uint32_t* zrow, int x, int xEnd, bool whole, __m256i lane, __m256i tag, __m256i& vd,
                                 __m256i sd)
{
    __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(xEnd - x), lane);
    if constexpr (Depth) {
        auto* zv = reinterpret_cast<__m256i*>(zrow + x);
        const __m256i old = whole ? _mm256_loadu_si256(zv) : _mm256_maskload_epi32(reinterpret_cast<int*>(zrow + x), mask);
        const __m256i key = _mm256_or_si256(tag, _mm256_srli_epi32(vd, 8));
        mask = _mm256_and_si256(mask, _mm256_cmpgt_epi32(key, old));
        if (whole)
            _mm256_storeu_si256(zv, _mm256_blendv_epi8(old, key, mask));
        else
            _mm256_maskstore_epi32(reinterpret_cast<int*>(zrow + x), mask, key);
        vd = _mm256_add_epi32(vd, sd);
    } else {
        (void)zrow, (void)whole, (void)tag, (void)vd, (void)sd;
    }
    return mask;
}

// Below 32 bits, triangles too large for the batches: each row's run eight pixels at a time,
// with TriangleShader's fixed-point values, packed and stored as it packs them.
template <PixelFormat F, bool Dither, bool Depth, bool Gouraud>
class ShaderEight {
public:
    MORVATH_AVX2_FN ShaderEight(const RasterTarget& target, const std::uint8_t* palette, const Edges& e,
                                const TriangleValues<Depth, Gouraud, false>& values)
        : t_(target), palette_(palette), x0_(e.ox), a_(values)
    {
        const int j = e.y0 - e.oy;
        rowD_ = RowStart(a_.depth, j), rowR_ = RowStart(a_.r, j), rowG_ = RowStart(a_.g, j), rowB_ = RowStart(a_.b, j);
    }

    MORVATH_AVX2_FN void NextRow()
    {
        rowD_ += a_.depth.dy, rowR_ += a_.r.dy, rowG_ += a_.g.dy, rowB_ += a_.b.dy;
    }

    MORVATH_AVX2_FN void Span(int y, int xBegin, int xEnd) const
    {
        std::byte* const row = t_.target.Row(y);
        std::uint32_t* const zrow = Depth ? t_.depth + std::size_t(y) * std::size_t(t_.depthPitch) : nullptr;
        const auto i = std::uint32_t(xBegin - x0_);
        __m256i vd = _mm256_setzero_si256(), vr = vd, vg = vd, vb = vd, sd = vd, sr = vd, sg = vd, sb = vd;
        if constexpr (Depth)
            vd = Ramp8(std::int32_t(rowD_ + i * a_.depth.dx), std::int32_t(a_.depth.dx)), sd = Splat8(8 * a_.depth.dx);
        if constexpr (Gouraud) {
            vr = Ramp8(std::int32_t(rowR_ + i * a_.r.dx), std::int32_t(a_.r.dx)), sr = Splat8(8 * a_.r.dx);
            vg = Ramp8(std::int32_t(rowG_ + i * a_.g.dx), std::int32_t(a_.g.dx)), sg = Splat8(8 * a_.g.dx);
            vb = Ramp8(std::int32_t(rowB_ + i * a_.b.dx), std::int32_t(a_.b.dx)), sb = Splat8(8 * a_.b.dx);
        }
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), tag = Splat8(t_.depthTag), byte = Splat8(0xff);
        const __m256i fr = Splat8(a_.flatR), fg = Splat8(a_.flatG), fb = Splat8(a_.flatB);
        for (int x = xBegin; x < xEnd; x += 8) {
            // Groups inside the clip are read and written back whole; one reaching past it (past
            // the row's end, or into another thread's tile) touches its covered pixels only.
            const bool whole = x + 8 <= t_.clip.x1;
            const __m256i mask = RunLanes<Depth>(zrow, x, xEnd, whole, lane, tag, vd, sd);
            if (!_mm256_testz_si256(mask, mask)) {
                __m256i r = fr, g = fg, b = fb;
                if constexpr (Gouraud) {
                    r = _mm256_and_si256(_mm256_srli_epi32(vr, 16), byte);
                    g = _mm256_and_si256(_mm256_srli_epi32(vg, 16), byte);
                    b = _mm256_and_si256(_mm256_srli_epi32(vb, 16), byte);
                }
                pixel::StoreEight<F>(row, x, pixel::PackEight<F, Dither>(r, g, b, x, y, palette_), mask, whole);
            }
            if constexpr (Gouraud)
                vr = _mm256_add_epi32(vr, sr), vg = _mm256_add_epi32(vg, sg), vb = _mm256_add_epi32(vb, sb);
        }
        (void)sr, (void)sg, (void)sb, (void)sd;
    }

private:
    const RasterTarget& t_;
    const std::uint8_t* palette_;
    int x0_;
    TriangleValues<Depth, Gouraud, false> a_;
    std::uint32_t rowD_, rowR_, rowG_, rowB_;
};

template <PixelFormat F, bool Dither, bool Depth, bool Gouraud>
[[gnu::flatten]] MORVATH_TARGET_AVX2 void DrawRunsAvx2(const RasterTarget& t, const std::uint8_t* palette, const Edges& e,
                                                       const TriangleValues<Depth, Gouraud, false>& values)
{
    ShaderEight<F, Dither, Depth, Gouraud> shader(t, palette, e, values);
    Traverse(e, shader);
}

// The texture as TexturedEight samples it, and whether it can: texel indices must fit in 32-bit
// lanes.
struct TexelSource {
    const std::uint32_t* texels = nullptr;
    int w = 1, h = 1;
    float fw = 1, fh = 1;
    bool pow2 = false;
    int shift = 0;  // log2 of the width, for a power-of-two texture

    static bool Fits(const Texture& t)
    {
        return t.width > 0 && t.height > 0 && std::int64_t(t.width) * t.height <= std::int64_t(1) << 30 &&
               t.texels.size() >= std::size_t(t.width) * std::size_t(t.height);
    }
    explicit TexelSource(const Texture& t)
        : texels(t.texels.data()), w(t.width), h(t.height), fw(float(t.width)), fh(float(t.height)),
          pow2((w & (w - 1)) == 0 && (h & (h - 1)) == 0), shift(std::countr_zero(unsigned(t.width)))
    {
    }
    // Columns and rows into the texture, as TextureView wraps them.
    MORVATH_AVX2_FN __m256i WrapX(__m256i c) const;
    MORVATH_AVX2_FN __m256i WrapY(__m256i c) const;
    // The index of the first texel of each lane's row.
    MORVATH_AVX2_FN __m256i RowOf(__m256i y) const
    {
        return pow2 ? _mm256_slli_epi32(y, shift) : _mm256_mullo_epi32(y, _mm256_set1_epi32(w));
    }
};

// The one-pixel shader's FloorToInt on eight lanes: NaN and values below -1e9 to -1e9, values
// above 1e9 to 1e9 (max takes its second operand where the first is NaN), then the floor,
// exact at that size.
MORVATH_AVX2_FN __m256i FloorToInt8(__m256 v)
{
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1e9f)), _mm256_set1_ps(1e9f));
    return _mm256_cvttps_epi32(_mm256_floor_ps(v));
}

// Weight256 on eight lanes: NaN and negatives to 0, 256 and above to 256.
MORVATH_AVX2_FN __m256i Weight256x8(__m256 fraction)
{
    const __m256 w = _mm256_mul_ps(fraction, _mm256_set1_ps(256.0f));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(w, _mm256_setzero_ps()), _mm256_set1_ps(256.0f)));
}

// i modulo n into 0 .. n - 1 for |i| up to 2^31, n > 0 (the wrap of a texture that is not a
// power of two): the quotient from a product in double, off by at most one, then set right.
MORVATH_AVX2_FN __m128i Modulo4(__m128i i, __m256d n, __m256d inverse)
{
    const __m256d v = _mm256_cvtepi32_pd(i);
    __m256d r = _mm256_sub_pd(v, _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(v, inverse)), n));
    r = _mm256_add_pd(r, _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ), n));
    r = _mm256_sub_pd(r, _mm256_and_pd(_mm256_cmp_pd(r, n, _CMP_GE_OQ), n));
    return _mm256_cvttpd_epi32(r);
}
MORVATH_AVX2_FN __m256i Modulo8(__m256i i, __m256d n, __m256d inverse)
{
    return _mm256_setr_m128i(Modulo4(_mm256_castsi256_si128(i), n, inverse),
                             Modulo4(_mm256_extracti128_si256(i, 1), n, inverse));
}

MORVATH_AVX2_FN __m256i TexelSource::WrapX(__m256i c) const
{
    return pow2 ? _mm256_and_si256(c, _mm256_set1_epi32(w - 1))
                : Modulo8(c, _mm256_set1_pd(double(w)), _mm256_set1_pd(1.0 / double(w)));
}
MORVATH_AVX2_FN __m256i TexelSource::WrapY(__m256i c) const
{
    return pow2 ? _mm256_and_si256(c, _mm256_set1_epi32(h - 1))
                : Modulo8(c, _mm256_set1_pd(double(h)), _mm256_set1_pd(1.0 / double(h)));
}

// Eight texels by index: eight loads, faster than a gather where measured (a textured
// 1920 x 1080 frame 5.2 against 6.3 ms).
MORVATH_AVX2_FN __m256i Fetch8(const std::uint32_t* texels, __m256i index)
{
    alignas(32) std::uint32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    return _mm256_setr_epi32(int(texels[at[0]]), int(texels[at[1]]), int(texels[at[2]]), int(texels[at[3]]),
                             int(texels[at[4]]), int(texels[at[5]]), int(texels[at[6]]), int(texels[at[7]]));
}

// The texels at `index` into `left` and the ones after them into `right`, eight 64-bit loads;
// every index must have a texel after it.
MORVATH_AVX2_FN void FetchPairs8(const std::uint32_t* texels, __m256i index, __m256i& left, __m256i& right)
{
    alignas(32) std::uint32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    auto pair = [texels](std::uint32_t i) {
        std::int64_t v;
        std::memcpy(&v, texels + i, sizeof v);
        return v;
    };
    // Pairs 0, 1, 4, 5 and 2, 3, 6, 7: the shuffle of each 128-bit half then puts them in order.
    const __m256 a = _mm256_castsi256_ps(_mm256_setr_epi64x(pair(at[0]), pair(at[1]), pair(at[4]), pair(at[5])));
    const __m256 b = _mm256_castsi256_ps(_mm256_setr_epi64x(pair(at[2]), pair(at[3]), pair(at[6]), pair(at[7])));
    left = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    right = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Blend of TriangleShader's bilinear sample on the halves of eight texels: `lo` holds each
// texel's blue and red (bytes 0 and 2) in 16-bit lanes, `hi` its green and alpha. The sums stay
// below 2^16 (255 * 256), so the 16-bit products give Blend's very bytes.
MORVATH_AVX2_FN __m256i BlendHalves(__m256i a, __m256i b, __m256i w, __m256i rest)
{
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, rest), _mm256_mullo_epi16(b, w)), 8);
}

// Bytes 1 and 3 of each lane (a texel's green and alpha) in 16-bit lanes.
MORVATH_AVX2_FN __m256i OddBytes(__m256i v) { return _mm256_srli_epi16(v, 8); }

// Textured triangles of every format: each row's run eight pixels at a time with
// TriangleShader's values: its floating-point coordinates from each pixel's column, the same
// divide, floor, wrap and sample, the light's modulation, the pack and the store.
template <PixelFormat F, bool Dither, bool Depth, TextureFilter T>
class TexturedEight {
public:
    MORVATH_AVX2_FN TexturedEight(const RasterTarget& target, const std::uint8_t* palette, const Edges& e,
                                  const TriangleValues<Depth, true, true>& values, const Texture& texture)
        : t_(target), palette_(palette), x0_(e.ox), a_(values), tex_(texture)
    {
        const int j = e.y0 - e.oy;
        rowD_ = RowStart(a_.depth, j), rowR_ = RowStart(a_.r, j), rowG_ = RowStart(a_.g, j), rowB_ = RowStart(a_.b, j);
        rowU_ = RowStart(a_.u, j), rowV_ = RowStart(a_.v, j), rowW_ = RowStart(a_.w, j);
        // Lane k's offset k * dx, once per triangle: spans of small triangles are a group or two.
        rampD_ = Ramp8(0, std::int32_t(a_.depth.dx)), rampR_ = Ramp8(0, std::int32_t(a_.r.dx));
        rampG_ = Ramp8(0, std::int32_t(a_.g.dx)), rampB_ = Ramp8(0, std::int32_t(a_.b.dx));
    }

    MORVATH_AVX2_FN void NextRow()
    {
        rowD_ += a_.depth.dy, rowR_ += a_.r.dy, rowG_ += a_.g.dy, rowB_ += a_.b.dy;
        rowU_ += a_.u.dy, rowV_ += a_.v.dy, rowW_ += a_.w.dy;
    }

    // Out of line: Traverse calls it from two walks, and one copy of the loop is enough.
    [[gnu::noinline, gnu::flatten]] MORVATH_TARGET_AVX2 void Span(int y, int xBegin, int xEnd) const
    {
        std::byte* const row = t_.target.Row(y);
        std::uint32_t* const zrow = Depth ? t_.depth + std::size_t(y) * std::size_t(t_.depthPitch) : nullptr;
        const auto i = std::uint32_t(xBegin - x0_);
        __m256i vd = _mm256_setzero_si256(), vr = vd, vg = vd, vb = vd, sd = vd, sr = vd, sg = vd, sb = vd;
        if constexpr (Depth)
            vd = _mm256_add_epi32(Splat8(rowD_ + i * a_.depth.dx), rampD_), sd = Splat8(8 * a_.depth.dx);
        vr = _mm256_add_epi32(Splat8(rowR_ + i * a_.r.dx), rampR_), sr = Splat8(8 * a_.r.dx);
        vg = _mm256_add_epi32(Splat8(rowG_ + i * a_.g.dx), rampG_), sg = Splat8(8 * a_.g.dx);
        vb = _mm256_add_epi32(Splat8(rowB_ + i * a_.b.dx), rampB_), sb = Splat8(8 * a_.b.dx);
        // The coordinates from each pixel's column in the box, as the one-pixel shader takes them.
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), tag = Splat8(t_.depthTag);
        __m256i column = _mm256_add_epi32(Splat8(i), lane);
        const __m256 ru = _mm256_set1_ps(rowU_), rv = _mm256_set1_ps(rowV_), rw = _mm256_set1_ps(rowW_);
        const __m256 du = _mm256_set1_ps(a_.u.dx), dv = _mm256_set1_ps(a_.v.dx), dw = _mm256_set1_ps(a_.w.dx);
        const __m256 fw = _mm256_set1_ps(tex_.fw), fh = _mm256_set1_ps(tex_.fh);
        const __m256i low = Splat8(0x00ff00ffu), byte = Splat8(0xffu);
        for (int x = xBegin; x < xEnd; x += 8) {
            const __m256 fx = _mm256_cvtepi32_ps(column);
            column = _mm256_add_epi32(column, Splat8(8));
            // Groups inside the clip are read and written back whole; one reaching past it (past
            // the row's end, or into another thread's tile) touches its covered pixels only.
            const bool whole = x + 8 <= t_.clip.x1;
            const __m256i mask = RunLanes<Depth>(zrow, x, xEnd, whole, lane, tag, vd, sd);
            if (!_mm256_testz_si256(mask, mask)) {
                const __m256 u = _mm256_add_ps(ru, _mm256_mul_ps(fx, du)), v = _mm256_add_ps(rv, _mm256_mul_ps(fx, dv));
                const __m256 z = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_add_ps(rw, _mm256_mul_ps(fx, dw)));
                const __m256 su = _mm256_mul_ps(u, z), sv = _mm256_mul_ps(v, z);
                __m256i lo, hi;  // the texel's blue and red, and its green, in 16-bit lanes
                if constexpr (T == TextureFilter::Nearest) {
                    const __m256i tx = tex_.WrapX(FloorToInt8(_mm256_mul_ps(su, fw)));
                    const __m256i ty = tex_.WrapY(FloorToInt8(_mm256_mul_ps(sv, fh)));
                    const __m256i texel = Fetch8(tex_.texels, _mm256_add_epi32(tex_.RowOf(ty), tx));
                    lo = _mm256_and_si256(texel, low), hi = _mm256_and_si256(_mm256_srli_epi32(texel, 8), byte);
                } else {
                    const __m256 fu = _mm256_sub_ps(_mm256_mul_ps(su, fw), _mm256_set1_ps(0.5f));
                    const __m256 fv = _mm256_sub_ps(_mm256_mul_ps(sv, fh), _mm256_set1_ps(0.5f));
                    const __m256i iu = FloorToInt8(fu), iv = FloorToInt8(fv);
                    const __m256i wx = Weight256x8(_mm256_sub_ps(fu, _mm256_cvtepi32_ps(iu)));
                    const __m256i wy = Weight256x8(_mm256_sub_ps(fv, _mm256_cvtepi32_ps(iv)));
                    // The neighbours: column and row + 1, wrapped.
                    const __m256i x0 = tex_.WrapX(iu), y0 = tex_.WrapY(iv);
                    __m256i x1 = _mm256_add_epi32(x0, Splat8(1)), y1 = _mm256_add_epi32(y0, Splat8(1));
                    const __m256i wraps = _mm256_cmpeq_epi32(x1, Splat8(std::uint32_t(tex_.w)));
                    x1 = _mm256_andnot_si256(wraps, x1);
                    y1 = _mm256_andnot_si256(_mm256_cmpeq_epi32(y1, Splat8(std::uint32_t(tex_.h))), y1);
                    const __m256i r0 = tex_.RowOf(y0), r1 = tex_.RowOf(y1);
                    __m256i t00, t10, t01, t11;
                    const __m256i at0 = _mm256_add_epi32(r0, x0), at1 = _mm256_add_epi32(r1, x0);
                    if (_mm256_testz_si256(wraps, wraps)) {
                        // No lane at the last column: each texel and its right neighbour in one load.
                        FetchPairs8(tex_.texels, at0, t00, t10);
                        FetchPairs8(tex_.texels, at1, t01, t11);
                    } else {
                        t00 = Fetch8(tex_.texels, at0), t10 = Fetch8(tex_.texels, _mm256_add_epi32(r0, x1));
                        t01 = Fetch8(tex_.texels, at1), t11 = Fetch8(tex_.texels, _mm256_add_epi32(r1, x1));
                    }
                    // Weights in both 16-bit halves of a lane.
                    const __m256i wx2 = _mm256_or_si256(wx, _mm256_slli_epi32(wx, 16));
                    const __m256i wy2 = _mm256_or_si256(wy, _mm256_slli_epi32(wy, 16));
                    const __m256i all = Splat8(0x01000100u);
                    const __m256i rx = _mm256_sub_epi16(all, wx2), ry = _mm256_sub_epi16(all, wy2);
                    const __m256i topLo = BlendHalves(_mm256_and_si256(t00, low), _mm256_and_si256(t10, low), wx2, rx);
                    const __m256i botLo = BlendHalves(_mm256_and_si256(t01, low), _mm256_and_si256(t11, low), wx2, rx);
                    const __m256i topHi = BlendHalves(OddBytes(t00), OddBytes(t10), wx2, rx);
                    const __m256i botHi = BlendHalves(OddBytes(t01), OddBytes(t11), wx2, rx);
                    lo = BlendHalves(topLo, botLo, wy2, ry);
                    hi = _mm256_and_si256(BlendHalves(topHi, botHi, wy2, ry), byte);
                }
                // (texel * light) >> 8, of which the one-pixel shader keeps the low byte: the
                // low 16 bits of the product hold it.
                // The light for the texel's blue and red halves (16-bit lanes) and for its green.
                const __m256i lightRB = _mm256_or_si256(_mm256_and_si256(vr, Splat8(0xffff0000u)), _mm256_srli_epi32(vb, 16));
                const __m256i lightG = _mm256_srli_epi32(vg, 16);
                const __m256i rb = _mm256_srli_epi16(_mm256_mullo_epi16(lo, lightRB), 8);
                const __m256i g = _mm256_srli_epi16(_mm256_mullo_epi16(hi, lightG), 8);
                const __m256i r = _mm256_srli_epi32(rb, 16), b = _mm256_and_si256(rb, byte);
                pixel::StoreEight<F>(row, x, pixel::PackEight<F, Dither>(r, g, b, x, y, palette_), mask, whole);
            }
            vr = _mm256_add_epi32(vr, sr), vg = _mm256_add_epi32(vg, sg), vb = _mm256_add_epi32(vb, sb);
        }
        (void)sd;
    }

private:
    const RasterTarget& t_;
    const std::uint8_t* palette_;
    int x0_;
    TriangleValues<Depth, true, true> a_;
    TexelSource tex_;
    std::uint32_t rowD_, rowR_, rowG_, rowB_;
    float rowU_, rowV_, rowW_;
    __m256i rampD_, rampR_, rampG_, rampB_;
};

// Gouraud and flat light alike: a flat level is a plane that does not change, whose r >> 16 is the
// level the one-pixel shader takes (one copy of the code for both).
template <bool Depth, bool Gouraud>
TriangleValues<Depth, true, true> AsLightPlanes(const TriangleValues<Depth, Gouraud, true>& v)
{
    if constexpr (Gouraud) {
        return v;
    } else {
        TriangleValues<Depth, true, true> p;
        p.depth = v.depth, p.u = v.u, p.v = v.v, p.w = v.w;
        p.r.origin = v.flatR << 16, p.g.origin = v.flatG << 16, p.b.origin = v.flatB << 16;
        return p;
    }
}

template <PixelFormat F, bool Dither, bool Depth, TextureFilter T>
[[gnu::flatten]] MORVATH_TARGET_AVX2 void DrawTexturedRunsAvx2(const RasterTarget& t, const std::uint8_t* palette,
                                                               const Edges& e,
                                                               const TriangleValues<Depth, true, true>& values,
                                                               const Texture& texture)
{
    TexturedEight<F, Dither, Depth, T> shader(t, palette, e, values, texture);
    Traverse(e, shader);
}

// Flattened: the set-up helpers shared with the scalar code are inlined here with their lanes.
template <PixelFormat F, bool Dither, bool Depth, bool Gouraud>
[[gnu::flatten]] MORVATH_TARGET_AVX2 void DrawBatchAvx2(const RasterTarget& t, const SmallBatch& q, LargeTriangleFn large,
                                                        const std::uint8_t* palette)
{
    constexpr int kMaxWidth = 32;  // boxes up to four groups of eight wide
    const CornerLanes c[3] = {Transpose(q.corners[0]), Transpose(q.corners[1]), Transpose(q.corners[2])};
    using I = Ints8;
    const I X[3] = {I(c[0].x), I(c[1].x), I(c[2].x)}, Y[3] = {I(c[0].y), I(c[1].y), I(c[2].y)};
    const I minX = Min(X[0], Min(X[1], X[2])), maxX = Max(X[0], Max(X[1], X[2]));
    const I minY = Min(Y[0], Min(Y[1], Y[2])), maxY = Max(Y[0], Max(Y[1], Y[2]));
    // Too large for 32-bit edges: the general path draws it.
    const I extent(kSmallExtent);
    const __m256i big = (Greater(maxX - minX, extent) | Greater(maxY - minY, extent)).v;
    const __m256i area = Winding(X[0], Y[0], X[1], Y[1], X[2], Y[2]).v;
    const ScreenRect& sc = t.scissor;
    const __m256i bx0 = FirstPixel(minX, I(sc.x0)).v, bx1 = LastPixel(maxX, I(sc.x1)).v;
    const __m256i by0 = FirstPixel(minY, I(sc.y0)).v, by1 = LastPixel(maxY, I(sc.y1)).v;
    const __m256i covers = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(bx0, bx1), _mm256_cmpgt_epi32(by0, by1)),
                                               _mm256_cmpgt_epi32(area, _mm256_setzero_si256()));
    const __m256i width = _mm256_add_epi32(_mm256_sub_epi32(bx1, bx0), Splat8(1));
    const __m256i wide = _mm256_and_si256(covers, _mm256_cmpgt_epi32(width, Splat8(kMaxWidth)));
    const unsigned used = (1u << q.count) - 1;
    const unsigned largeLanes = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(big, wide)))) & used;
    const unsigned drawLanes = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(covers))) & used & ~largeLanes;

    BatchSetup s;
    if (drawLanes) {
        Store8(s.x0, bx0), Store8(s.y0, by0), Store8(s.y1, by1), Store8(s.width, width);
        // Edges, as SetupEdges makes them: edge k runs from corner k to corner k + 1.
        const I px = PixelCentre(I(bx0)), py = PixelCentre(I(by0));
        for (int k = 0; k < 3; ++k) {
            const int j = k == 2 ? 0 : k + 1;
            const I A = EdgeA(Y[k], Y[j]), B = EdgeB(X[k], X[j]);
            Store8(s.edge[k], EdgeAtCentre(A, B, px, py, X[k], Y[k]).v);
            Store8(s.edgeX[k], (A * I(kSubpixelScale)).v);
            Store8(s.edgeY[k], (B * I(kSubpixelScale)).v);
        }
        SetUpPlanes<Depth, Gouraud>(t, q, c, bx0, by0, 0, s);
        if (q.count > 4)
            SetUpPlanes<Depth, Gouraud>(t, q, c, bx0, by0, 1, s);
        if constexpr (Gouraud)
            Store8(s.value[1], _mm256_add_epi32(Load8(s.value[1]), Splat8(0xff000000u)));
        for (int k = 0; k < 3; ++k)
            Store8(s.edgeX8[k], _mm256_slli_epi32(Load8(s.edgeX[k]), 3));
        for (int p = Depth ? 0 : 1; p < (Gouraud ? 4 : 1); ++p)
            Store8(s.valueX8[p], _mm256_slli_epi32(Load8(s.valueX[p]), 3));
    }
    for (unsigned todo = largeLanes | drawLanes; todo; todo &= todo - 1) {
        const int i = std::countr_zero(todo);
        if (largeLanes & (1u << i)) {
            large(t, palette, q.corners[0][i], q.corners[1][i], q.corners[2][i], q.Material(i));
        } else {
            WalkLane<F, Dither, Depth, Gouraud>(t, s, i, palette);
        }
    }
}

#undef MORVATH_AVX2_FN

#endif

} // namespace

template <PixelFormat F, bool Dither, bool Depth, bool Gouraud>
void DrawBatch8(const RasterTarget& t, const SmallBatch& batch, LargeTriangleFn large, const std::uint8_t* palette)
{
#if MORVATH_CPU_DISPATCH
    DrawBatchAvx2<F, Dither, Depth, Gouraud>(t, batch, large, palette);
#else
    for (int i = 0; i < batch.count; ++i)
        large(t, palette, batch.corners[0][i], batch.corners[1][i], batch.corners[2][i], batch.Material(i));
#endif
}

template <PixelFormat F, bool Dither, bool Depth, bool Gouraud>
bool DrawRuns8(const RasterTarget& t, const std::uint8_t* palette, const Edges& e,
               const TriangleValues<Depth, Gouraud, false>& values)
{
#if MORVATH_CPU_DISPATCH
    DrawRunsAvx2<F, Dither, Depth, Gouraud>(t, palette, e, values);
    return true;
#else
    (void)t, (void)palette, (void)e, (void)values;
    return false;
#endif
}

template <PixelFormat F, bool Dither, bool Depth, bool Gouraud, TextureFilter T>
bool DrawTexturedRuns8(const RasterTarget& t, const std::uint8_t* palette, const Edges& e,
                       const TriangleValues<Depth, Gouraud, true>& values, const Texture& texture)
{
#if MORVATH_CPU_DISPATCH
    if (!TexelSource::Fits(texture))
        return false;
    DrawTexturedRunsAvx2<F, Dither, Depth, T>(t, palette, e, AsLightPlanes(values), texture);
    return true;
#else
    (void)t, (void)palette, (void)e, (void)values, (void)texture;
    return false;
#endif
}

template <bool Depth, bool Gouraud>
bool Draw32x4(const RasterTarget& t, const Edges& e, const TriangleValues<Depth, Gouraud, false>& values)
{
#if MORVATH_BUILD_SSE2
    Shader32x4<Depth, Gouraud> shader(t, e, values);
    if (!shader.DrawBox(e))
        Traverse(e, shader);
    return true;
#else
    (void)t, (void)e, (void)values;
    return false;
#endif
}

#define MORVATH_INSTANTIATE(D, G)                                                                        \
    template bool Draw32x4<D, G>(const RasterTarget&, const Edges&, const TriangleValues<D, G, false>&); \
    MORVATH_INSTANTIATE_BATCH(PixelFormat::X8R8G8B8, false, D, G)                                         \
    MORVATH_INSTANTIATE_BATCH(PixelFormat::R5G6B5, false, D, G)                                           \
    MORVATH_INSTANTIATE_BATCH(PixelFormat::R5G6B5, true, D, G)                                            \
    MORVATH_INSTANTIATE_BATCH(PixelFormat::B8G8R8, false, D, G)                                           \
    MORVATH_INSTANTIATE_BATCH(PixelFormat::Indexed8, false, D, G)                                         \
    MORVATH_INSTANTIATE_BATCH(PixelFormat::Indexed8, true, D, G)
#define MORVATH_INSTANTIATE_BATCH(F, Di, D, G)                                                                  \
    template void DrawBatch8<F, Di, D, G>(const RasterTarget&, const SmallBatch&, LargeTriangleFn, const std::uint8_t*); \
    template bool DrawRuns8<F, Di, D, G>(const RasterTarget&, const std::uint8_t*, const Edges&,                       \
                                         const TriangleValues<D, G, false>&);                                         \
    MORVATH_INSTANTIATE_TEXTURED(F, Di, D, G, TextureFilter::Nearest)                                                 \
    MORVATH_INSTANTIATE_TEXTURED(F, Di, D, G, TextureFilter::Linear)
#define MORVATH_INSTANTIATE_TEXTURED(F, Di, D, G, T)                                                                   \
    template bool DrawTexturedRuns8<F, Di, D, G, T>(const RasterTarget&, const std::uint8_t*, const Edges&,           \
                                                    const TriangleValues<D, G, true>&, const Texture&);
MORVATH_INSTANTIATE(false, false)
MORVATH_INSTANTIATE(false, true)
MORVATH_INSTANTIATE(true, false)
MORVATH_INSTANTIATE(true, true)
#undef MORVATH_INSTANTIATE_TEXTURED
#undef MORVATH_INSTANTIATE_BATCH
#undef MORVATH_INSTANTIATE

} // namespace raster
