// DrawAlpha: the translucent, colour-keyed blit of the overlays. It runs several times every
// frame, so each combination of source format, destination format, keying, blending and
// scaling gets its own inner loop, picked once per call from a table.
//
// The rules, in order:
// 1. Nothing is drawn when either surface is missing or empty, alpha <= 0, the destination
//    rectangle is empty, the source rectangle is empty or not wholly inside the source, or
//    either surface cannot be locked (lost, canvas bound).
// 2. The destination rectangle is clipped to the destination; the visible part shows the
//    corresponding part of the source.
// 3. The source is stepped in 16.16 fixed point, sampling the pixel nearest to the centre of
//    each destination pixel (pixel for pixel when the sizes are equal).
// 4. With the transparency flag, a source pixel equal to the source's colour key leaves the
//    destination alone (no key set: nothing is keyed).
// 5. Alpha >= 255, or an 8-bit palette destination, copies; alpha 1..254 mixes each channel
//    as round((src * alpha + dest * (255 - alpha)) / 255) in the destination's own channel
//    precision (5/6/5 bits on 16-bit surfaces).
// 6. Both surfaces are locked for the call and unlocked at its end, whatever happens.
#include "dx/TDirectDrawSurface.h"

#include "dx/TDirectDrawSurfacePixels.h"
#include "retained/pixels/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

using namespace pixel;
using namespace surface_pixels;

namespace {

struct BlitJob {
    const std::uint8_t* src;  // row 0 of the source surface
    std::ptrdiff_t srcPitch;
    std::uint8_t* dst;  // the first visible destination pixel
    std::ptrdiff_t dstPitch;
    int cols, rows;
    std::uint32_t fx0, stepX;  // 16.16 source column of the first visible column, and per column
    std::uint32_t fy0, stepY;
    std::uint32_t key;
    std::uint32_t alpha;
};

// Keyed pixels are selected away rather than branched around: keys come in runs that a branch
// predictor keeps missing at their edges, and the select lets the compiler vectorise.
template <PixelFormat S, PixelFormat D, bool Keyed, bool Blend>
inline void Put(const std::uint8_t* sp, std::uint8_t* dp, std::uint32_t key, std::uint32_t alpha)
{
    const std::uint32_t s = Px<S>::Load(sp);
    std::uint32_t v = Convert<S, D>(s);
    if constexpr (Blend || Keyed) {
        const std::uint32_t d = Px<D>::Load(dp);
        if constexpr (Blend)
            v = Px<D>::Blend(v, d, alpha);
        if constexpr (Keyed)
            v = (s & Px<S>::KeyMask) == key ? d : v;
    }
    Px<D>::Store(dp, v);
}

template <PixelFormat S, PixelFormat D, bool Keyed, bool Blend, bool Unscaled>
void Blit(const BlitJob& job)
{
    // Everything in locals: stores through byte pointers could alias the job, which would keep
    // the compiler from counting (and vectorising) the inner loop.
    constexpr int sb = Px<S>::Bytes, db = Px<D>::Bytes;
    const std::uint32_t key = job.key & Px<S>::KeyMask, alpha = job.alpha;
    const std::uint32_t fx0 = job.fx0, stepX = job.stepX, stepY = job.stepY;
    const int cols = job.cols, rows = job.rows;
    const std::ptrdiff_t srcPitch = job.srcPitch, dstPitch = job.dstPitch;
    const std::uint8_t* const src = job.src;
    std::uint8_t* drow = job.dst;
    std::uint32_t fy = job.fy0;
    for (int r = 0; r < rows; ++r, fy += stepY, drow += dstPitch) {
        const std::uint8_t* srow = src + std::ptrdiff_t(fy >> 16) * srcPitch;
        std::uint8_t* dp = drow;
        if constexpr (Unscaled) {
            const std::uint8_t* sp = srow + std::ptrdiff_t(fx0 >> 16) * sb;
            for (int c = 0; c < cols; ++c)
                Put<S, D, Keyed, Blend>(sp + c * sb, dp + c * db, key, alpha);
        } else {
            std::uint32_t fx = fx0;
            for (int c = 0; c < cols; ++c, fx += stepX)
                Put<S, D, Keyed, Blend>(srow + std::ptrdiff_t(fx >> 16) * sb, dp + c * db, key, alpha);
        }
    }
}

using BlitFn = void (*)(const BlitJob&);

// Index bits: source format (2), destination format (2), keyed, blend, unscaled.
constexpr std::size_t BlitIndex(PixelFormat s, PixelFormat d, bool keyed, bool blend, bool unscaled)
{
    return std::size_t(s) << 5 | std::size_t(d) << 3 | std::size_t(keyed) << 2 | std::size_t(blend) << 1
           | std::size_t(unscaled);
}

template <std::size_t I>
constexpr BlitFn BlitEntry()
{
    constexpr auto S = PixelFormat(I >> 5), D = PixelFormat((I >> 3) & 3);
    constexpr bool keyed = (I & 4) != 0, blend = (I & 2) != 0, unscaled = (I & 1) != 0;
    if constexpr (blend && !Px<D>::CanBlend)
        return nullptr;  // never asked for: a palette destination is copied
    else
        return &Blit<S, D, keyed, blend, unscaled>;
}

template <std::size_t... I>
constexpr std::array<BlitFn, sizeof...(I)> MakeBlitTable(std::index_sequence<I...>)
{
    return {BlitEntry<I>()...};
}

constexpr auto kBlits = MakeBlitTable(std::make_index_sequence<128>{});

// Same-format blends, the overlays' case, also have vector loops. They compute exactly what Put
// does: with 16-bit lanes, s * a + d * (255 - a) + 128 stays below 2^16, and the rounding
// division (t + (t >> 8)) >> 8 equals the high half of t * 257.

// One row of a same-format blend: cols pixels from sp over dp.
using RowFn = void (*)(const std::uint8_t* sp, std::uint8_t* dp, int cols, std::uint32_t key, std::uint32_t alpha);

template <PixelFormat F, bool Keyed>
inline void RowTail(const std::uint8_t* sp, std::uint8_t* dp, int c, int cols, std::uint32_t key, std::uint32_t alpha)
{
    constexpr int b = Px<F>::Bytes;
    for (; c < cols; ++c)
        Put<F, F, Keyed, true>(sp + c * b, dp + c * b, key, alpha);
}

#if MORVATH_BUILD_SSE2

// Weights for the 16-bit lanes of unpacked 32-bit pixels: B, G, R take the weight, X none, so
// a blended pixel's X byte comes out 0 as in MixRgb.
inline std::int64_t X32Weights(std::uint32_t w)
{
    return std::int64_t(std::uint64_t(w) * 0x0000000100010001u);
}

inline __m128i Mix16(__m128i s, __m128i d, __m128i wa, __m128i wia)
{
    const __m128i t = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, wa), _mm_mullo_epi16(d, wia)), _mm_set1_epi16(128));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
}

// m ? a : b, bitwise.
inline __m128i Select(__m128i m, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// Four 32-bit pixels.
template <bool Keyed>
inline void BlendX32x4(const std::uint8_t* sp, std::uint8_t* dp, __m128i key, __m128i wa, __m128i wia)
{
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp));
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = Mix16(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), wa, wia);
    const __m128i hi = Mix16(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), wa, wia);
    __m128i v = _mm_packus_epi16(lo, hi);
    if constexpr (Keyed)
        v = Select(_mm_cmpeq_epi32(_mm_and_si128(s, _mm_set1_epi32(0xffffff)), key), d, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), v);
}

// Eight 16-bit pixels, each channel in its own precision.
template <bool Keyed>
inline void Blend565x8(const std::uint8_t* sp, std::uint8_t* dp, __m128i key, __m128i wa, __m128i wia)
{
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp));
    const __m128i m6 = _mm_set1_epi16(63), m5 = _mm_set1_epi16(31);
    const __m128i r = Mix16(_mm_srli_epi16(s, 11), _mm_srli_epi16(d, 11), wa, wia);
    const __m128i g = Mix16(_mm_and_si128(_mm_srli_epi16(s, 5), m6), _mm_and_si128(_mm_srli_epi16(d, 5), m6), wa, wia);
    const __m128i b = Mix16(_mm_and_si128(s, m5), _mm_and_si128(d, m5), wa, wia);
    __m128i v = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
    if constexpr (Keyed)
        v = Select(_mm_cmpeq_epi16(s, key), d, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), v);
}

// A row on 128-bit groups of pixels: whole groups through Group, the rest one by one.
template <PixelFormat F, bool Keyed, void (*Group)(const std::uint8_t*, std::uint8_t*, __m128i, __m128i, __m128i)>
inline void RowOf128(const std::uint8_t* sp, std::uint8_t* dp, int cols, std::uint32_t key, std::uint32_t alpha,
                     __m128i k, __m128i wa, __m128i wia)
{
    constexpr int b = Px<F>::Bytes, n = 16 / b;
    int c = 0;
    for (; c + n <= cols; c += n)
        Group(sp + c * b, dp + c * b, k, wa, wia);
    RowTail<F, Keyed>(sp, dp, c, cols, key, alpha);
}

template <bool Keyed>
void RowX32Sse2(const std::uint8_t* sp, std::uint8_t* dp, int cols, std::uint32_t key, std::uint32_t alpha)
{
    const __m128i wa = _mm_set1_epi64x(X32Weights(alpha)), wia = _mm_set1_epi64x(X32Weights(255 - alpha));
    RowOf128<PixelFormat::X8R8G8B8, Keyed, &BlendX32x4<Keyed>>(sp, dp, cols, key, alpha, _mm_set1_epi32(int(key)),
                                                                wa, wia);
}

template <bool Keyed>
void Row565Sse2(const std::uint8_t* sp, std::uint8_t* dp, int cols, std::uint32_t key, std::uint32_t alpha)
{
    const __m128i wa = _mm_set1_epi16(short(alpha)), wia = _mm_set1_epi16(short(255 - alpha));
    RowOf128<PixelFormat::R5G6B5, Keyed, &Blend565x8<Keyed>>(sp, dp, cols, key, alpha, _mm_set1_epi16(short(key)),
                                                              wa, wia);
}

#if MORVATH_CPU_DISPATCH

MORVATH_TARGET_AVX2 inline __m256i Mix16(__m256i s, __m256i d, __m256i wa, __m256i wia)
{
    const __m256i t =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s, wa), _mm256_mullo_epi16(d, wia)), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

// Eight 32-bit pixels; X bytes come out 0. Source and destination bytes are interleaved and
// taken as signed (p - 128), so one multiply-add against the weight pairs (a, 255 - a) gives
// s * a + d * (255 - a) - 128 * 255 without saturating (|sum| <= 128 * 255); adding
// 128 * 255 + 128 wraps to the unsigned t of Mix. The X lanes have no weight and no bias.
struct PairWeights {
    __m256i w, bias;
};

MORVATH_TARGET_AVX2 inline PairWeights MakePairWeights(std::uint32_t alpha)
{
    return {_mm256_set1_epi64x(X32Weights(alpha | (255 - alpha) << 8)), _mm256_set1_epi64x(0x0000800080008000)};
}

MORVATH_TARGET_AVX2 inline __m256i BlendX32x8(__m256i s, __m256i d, const PairWeights& pw)
{
    const __m256i flip = _mm256_set1_epi8(char(0x80));
    const __m256i sf = _mm256_xor_si256(s, flip), df = _mm256_xor_si256(d, flip);
    const __m256i m = _mm256_set1_epi16(257);
    const __m256i lo = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_maddubs_epi16(pw.w, _mm256_unpacklo_epi8(sf, df)), pw.bias), m);
    const __m256i hi = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_maddubs_epi16(pw.w, _mm256_unpackhi_epi8(sf, df)), pw.bias), m);
    return _mm256_packus_epi16(lo, hi);
}

template <bool Keyed>
MORVATH_TARGET_AVX2 void RowX32Avx2(const std::uint8_t* sp, std::uint8_t* dp, int cols, std::uint32_t key, std::uint32_t alpha)
{
    const __m256i k = _mm256_set1_epi32(int(key)), rgb = _mm256_set1_epi32(0xffffff);
    const PairWeights pw = MakePairWeights(alpha);
    int c = 0;
    for (; c + 8 <= cols; c += 8) {
        auto* sv = reinterpret_cast<const __m256i*>(sp + c * 4);
        auto* dv = reinterpret_cast<__m256i*>(dp + c * 4);
        const __m256i s = _mm256_loadu_si256(sv), d = _mm256_loadu_si256(dv);
        __m256i v = BlendX32x8(s, d, pw);
        if constexpr (Keyed)
            v = _mm256_blendv_epi8(v, d, _mm256_cmpeq_epi32(_mm256_and_si256(s, rgb), k));
        _mm256_storeu_si256(dv, v);
    }
    if (c + 4 <= cols) {
        BlendX32x4<Keyed>(sp + c * 4, dp + c * 4, _mm256_castsi256_si128(k), _mm_set1_epi64x(X32Weights(alpha)),
                          _mm_set1_epi64x(X32Weights(255 - alpha)));
        c += 4;
    }
    RowTail<PixelFormat::X8R8G8B8, Keyed>(sp, dp, c, cols, key, alpha);
}

// Bytes 0..15 in the lower half, 12..27 in the upper.
MORVATH_TARGET_AVX2 inline __m256i Load24x8(const std::uint8_t* p)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}

// 24-bit pixels are spread to 32-bit lanes, four per 128-bit half, blended as such and packed
// back into 24 contiguous bytes. The loads take 28 bytes, so a step needs ten pixels ahead of
// it; the stores take exactly the 24, so the next step's loads never wait on a partly
// overlapping store.
template <bool Keyed>
MORVATH_TARGET_AVX2 void RowB24Avx2(const std::uint8_t* sp, std::uint8_t* dp, int cols, std::uint32_t key, std::uint32_t alpha)
{
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const __m256i k = _mm256_set1_epi32(int(key));
    const PairWeights pw = MakePairWeights(alpha);
    int c = 0;
    for (; c + 10 <= cols; c += 8) {
        std::uint8_t* d8 = dp + c * 3;
        const __m256i s = _mm256_shuffle_epi8(Load24x8(sp + c * 3), spread), d = _mm256_shuffle_epi8(Load24x8(d8), spread);
        __m256i v = BlendX32x8(s, d, pw);
        if constexpr (Keyed)
            v = _mm256_blendv_epi8(v, d, _mm256_cmpeq_epi32(s, k));
        v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), join);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d8), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d8 + 16), _mm256_extracti128_si256(v, 1));
    }
    RowTail<PixelFormat::B8G8R8, Keyed>(sp, dp, c, cols, key, alpha);
}

MORVATH_TARGET_AVX2 inline __m256i Blend565x16(__m256i s, __m256i d, __m256i wa, __m256i wia)
{
    const __m256i m6 = _mm256_set1_epi16(63), m5 = _mm256_set1_epi16(31);
    const __m256i r = Mix16(_mm256_srli_epi16(s, 11), _mm256_srli_epi16(d, 11), wa, wia);
    const __m256i g =
        Mix16(_mm256_and_si256(_mm256_srli_epi16(s, 5), m6), _mm256_and_si256(_mm256_srli_epi16(d, 5), m6), wa, wia);
    const __m256i b = Mix16(_mm256_and_si256(s, m5), _mm256_and_si256(d, m5), wa, wia);
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(r, 11), _mm256_slli_epi16(g, 5)), b);
}

template <bool Keyed>
MORVATH_TARGET_AVX2 void Row565Avx2(const std::uint8_t* sp, std::uint8_t* dp, int cols, std::uint32_t key, std::uint32_t alpha)
{
    const __m256i k = _mm256_set1_epi16(short(key));
    const __m256i wa = _mm256_set1_epi16(short(alpha)), wia = _mm256_set1_epi16(short(255 - alpha));
    int c = 0;
    for (; c + 16 <= cols; c += 16) {
        auto* sv = reinterpret_cast<const __m256i*>(sp + c * 2);
        auto* dv = reinterpret_cast<__m256i*>(dp + c * 2);
        const __m256i s = _mm256_loadu_si256(sv), d = _mm256_loadu_si256(dv);
        __m256i v = Blend565x16(s, d, wa, wia);
        if constexpr (Keyed)
            v = _mm256_blendv_epi8(v, d, _mm256_cmpeq_epi16(s, k));
        _mm256_storeu_si256(dv, v);
    }
    if (c + 8 <= cols) {
        Blend565x8<Keyed>(sp + c * 2, dp + c * 2, _mm256_castsi256_si128(k), _mm256_castsi256_si128(wa),
                          _mm256_castsi256_si128(wia));
        c += 8;
    }
    RowTail<PixelFormat::R5G6B5, Keyed>(sp, dp, c, cols, key, alpha);
}

#endif // MORVATH_CPU_DISPATCH

#endif // MORVATH_BUILD_SSE2

// A same-format blend row by row. Scaled rows are first gathered into a short run of source
// pixels so they take the same row loop.
template <PixelFormat F, bool Keyed, bool Unscaled, RowFn Row>
void RowBlit(const BlitJob& job)
{
    constexpr int b = Px<F>::Bytes;
    constexpr int kRun = 256;
    const std::uint32_t key = job.key & Px<F>::KeyMask, alpha = job.alpha;
    const std::uint32_t fx0 = job.fx0, stepX = job.stepX, stepY = job.stepY;
    const int cols = job.cols, rows = job.rows;
    std::uint8_t* drow = job.dst;
    std::uint32_t fy = job.fy0;
    for (int r = 0; r < rows; ++r, fy += stepY, drow += job.dstPitch) {
        const std::uint8_t* srow = job.src + std::ptrdiff_t(fy >> 16) * job.srcPitch;
        if constexpr (Unscaled) {
            Row(srow + std::ptrdiff_t(fx0 >> 16) * b, drow, cols, key, alpha);
        } else {
            std::array<std::uint8_t, kRun * b> run;
            std::uint32_t fx = fx0;
            for (int c = 0; c < cols; c += kRun) {
                const int n = std::min(kRun, cols - c);
                for (int i = 0; i < n; ++i, fx += stepX)
                    Px<F>::Store(run.data() + i * b, Px<F>::Load(srow + std::ptrdiff_t(fx >> 16) * b));
                Row(run.data(), drow + std::ptrdiff_t(c) * b, n, key, alpha);
            }
        }
    }
}

template <PixelFormat F, RowFn KeyedRow, RowFn PlainRow>
BlitFn PickRowBlit(bool keyed, bool unscaled)
{
    if (keyed)
        return unscaled ? &RowBlit<F, true, true, KeyedRow> : &RowBlit<F, true, false, KeyedRow>;
    return unscaled ? &RowBlit<F, false, true, PlainRow> : &RowBlit<F, false, false, PlainRow>;
}

// The vector blit for a same-format blend on the given loops, or null where there is none.
BlitFn FastBlend(BlendLoops loops, PixelFormat f, bool keyed, bool unscaled)
{
    using enum PixelFormat;
#if MORVATH_CPU_DISPATCH
    if (loops == BlendLoops::Avx2) {
        switch (f) {
        case X8R8G8B8: return PickRowBlit<X8R8G8B8, &RowX32Avx2<true>, &RowX32Avx2<false>>(keyed, unscaled);
        case B8G8R8: return PickRowBlit<B8G8R8, &RowB24Avx2<true>, &RowB24Avx2<false>>(keyed, unscaled);
        case R5G6B5: return PickRowBlit<R5G6B5, &Row565Avx2<true>, &Row565Avx2<false>>(keyed, unscaled);
        case Indexed8: return nullptr;
        }
    }
#endif
#if MORVATH_BUILD_SSE2
    if (loops >= BlendLoops::Sse2) {
        switch (f) {
        case X8R8G8B8: return PickRowBlit<X8R8G8B8, &RowX32Sse2<true>, &RowX32Sse2<false>>(keyed, unscaled);
        case R5G6B5: return PickRowBlit<R5G6B5, &Row565Sse2<true>, &Row565Sse2<false>>(keyed, unscaled);
        case B8G8R8:  // no byte shuffle before AVX2: the plain loop
        case Indexed8: return nullptr;
        }
    }
#else
    (void)loops, (void)f, (void)keyed, (void)unscaled;
#endif
    return nullptr;
}

BlendLoops WidestBlendLoops()
{
    if (MORVATH_CPU_DISPATCH && CpuHasAvx2())
        return BlendLoops::Avx2;
    return MORVATH_BUILD_SSE2 ? BlendLoops::Sse2 : BlendLoops::Scalar;
}

std::atomic<BlendLoops>& BlendLoopsInUse()
{
    static std::atomic<BlendLoops> loops{WidestBlendLoops()};
    return loops;
}

// Holds a lock for the length of a call.
class ScopedLock {
public:
    explicit ScopedLock(TDirectDrawSurface& s) : surface_(s), locked_(s.Lock(target_)) {}
    ~ScopedLock()
    {
        if (locked_)
            surface_.Unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    explicit operator bool() const { return locked_; }
    const RenderTarget& Target() const { return target_; }

private:
    TDirectDrawSurface& surface_;
    RenderTarget target_;
    bool locked_;
};

} // namespace

BlendLoops surface_pixels::SetBlendLoops(BlendLoops wanted)
{
    const BlendLoops loops = std::min(wanted, WidestBlendLoops());
    BlendLoopsInUse().store(loops, std::memory_order_relaxed);
    return loops;
}

BlendLoops surface_pixels::CurrentBlendLoops()
{
    return BlendLoopsInUse().load(std::memory_order_relaxed);
}

void TDirectDrawSurface::DrawAlpha(const TRect& destRect, const TRect& srcRect, TDirectDrawSurface* source,
                                   bool transparent, int alpha)
{
    if (source == nullptr || width_ <= 0 || height_ <= 0 || source->width_ <= 0 || source->height_ <= 0
        || alpha <= 0)
        return;
    // Rectangles in 64 bits: a far-off rectangle must not overflow on its way to being clipped.
    const std::int64_t dl = destRect.Left, dt = destRect.Top, dr = destRect.Right, db = destRect.Bottom;
    const std::int64_t dw = dr - dl, dh = db - dt;
    const std::int64_t sl = srcRect.Left, st = srcRect.Top, sw = std::int64_t(srcRect.Right) - sl,
                       sh = std::int64_t(srcRect.Bottom) - st;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    if (sl < 0 || st < 0 || srcRect.Right > source->width_ || srcRect.Bottom > source->height_)
        return;

    const ScopedLock destLock(*this);
    const ScopedLock sourceLock(*source);
    if (!destLock || !sourceLock)
        return;

    const std::int64_t x0 = std::max<std::int64_t>(dl, 0), x1 = std::min<std::int64_t>(dr, width_);
    const std::int64_t y0 = std::max<std::int64_t>(dt, 0), y1 = std::min<std::int64_t>(db, height_);
    if (x0 >= x1 || y0 >= y1)
        return;

    // Source positions stay below 2^30 (sizes are at most 2^14), so 32 bits carry them; the
    // last column samples (dw - 1/2) * step, which stays inside the source rectangle.
    const std::int64_t stepX = (sw << 16) / dw, stepY = (sh << 16) / dh;
    BlitJob job;
    const RenderTarget& d = destLock.Target();
    const RenderTarget& s = sourceLock.Target();
    job.src = reinterpret_cast<const std::uint8_t*>(s.pixels);
    job.srcPitch = s.pitch;
    job.dst = reinterpret_cast<std::uint8_t*>(d.Row(int(y0))) + x0 * BytesPerPixel(format_);
    job.dstPitch = d.pitch;
    job.cols = int(x1 - x0);
    job.rows = int(y1 - y0);
    job.stepX = std::uint32_t(stepX);
    job.stepY = std::uint32_t(stepY);
    job.fx0 = std::uint32_t((sl << 16) + (x0 - dl) * stepX + stepX / 2);
    job.fy0 = std::uint32_t((st << 16) + (y0 - dt) * stepY + stepY / 2);
    job.key = source->colorKey_;
    job.alpha = std::uint32_t(std::min(alpha, 255));

    ClearUpperVectorState();
    const bool keyed = transparent && source->hasColorKey_;
    const bool blend = alpha < 255 && format_ != PixelFormat::Indexed8;
    const bool unscaled = stepX == 0x10000;
    BlitFn blit = nullptr;
    if (blend && source->format_ == format_)
        blit = FastBlend(CurrentBlendLoops(), format_, keyed, unscaled);
    if (blit == nullptr)
        blit = kBlits[BlitIndex(source->format_, format_, keyed, blend, unscaled)];
    blit(job);
}
