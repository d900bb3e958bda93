// The presentation loop. Each destination row either repeats the row above it (upscaling
// repeats source rows; a memcpy is the cheapest way to make it) or takes a source row: whole
// rows of the same width convert straight into the destination, scaled ones convert the source
// row once into a scratch row and then pick each destination pixel from it by a column table.
// So the formats differ only in a conversion of one source row per destination row, which
// keeps 8-, 16- and 24-bit presentation close to 32-bit.
#include "dx/TDXDrawPresent.h"

#include "retained/pixels/CpuFeatures.h"
#include "retained/pixels/PixelTraits.h"
#include "retained/raster/ThreadChoice.h"
#include "retained/raster/WorkerPool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace present {
namespace {

constexpr std::uint32_t kOpaque = 0xff000000u;
// Above this a frame's copy goes past the caches.
constexpr std::int64_t kStreamBytes = std::int64_t(4) << 20;
// Above this other threads may help with a frame's presentation (measured, unless a thread
// count is given): a copy held up by memory more than by one core's work.
constexpr std::int64_t kBandBytes = std::int64_t(2) << 20;  // as the clear's bands

const std::array<std::uint32_t, 256>& PaletteWords()
{
    static const std::array<std::uint32_t, 256> words = [] {
        std::array<std::uint32_t, 256> w{};
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = kOpaque | kDisplayPalette[i];
        return w;
    }();
    return words;
}

#if MORVATH_CPU_DISPATCH
// Sixteen palette entries a step, computed instead of looked up (a gather is slower than the
// plain loop). Index i < 216 is the colour cube's, digits (i / 36, i / 6 % 6, i % 6), each
// channel 51 times its digit. The digits come from 16.16 fixed-point products, exact over
// these ranges: the upper half of i * 1821 is i / 36, its lower half is i % 36 / 36, which
// times 6 has the middle digit above; the lower half of i * 10923 is i % 6 / 6, which times 6
// has the last digit above. Their channels then come by one byte shuffle (a multiply by 51 was
// four instructions, shifts and adds). Indices from 216 are the grey ramp, entry
// k = i - 216 being (255k + 19) / 39, the upper byte of 1673k + 141 for k < 40: their lanes
// shuffle to zero and get the grey by an or; the cube's lanes get k = 0, a grey of zero.
MORVATH_TARGET_AVX2 int Row8Avx2(const std::uint8_t* in, std::uint32_t* out, int n)
{
    // Byte 8 of the shuffle table is the alpha; digits 6 and 7, which only grey indices reach
    // (i / 36 from 216 up), give zero.
    const __m256i levels = _mm256_setr_epi8(0, 51, 102, char(153), char(204), char(255), 0, 0, char(255), 0, 0, 0, 0, 0, 0,
                                            0, 0, 51, 102, char(153), char(204), char(255), 0, 0, char(255), 0, 0, 0, 0, 0,
                                            0, 0);
    const __m256i byThirtySix = _mm256_set1_epi16(1821), bySix = _mm256_set1_epi16(10923), six = _mm256_set1_epi16(6);
    const __m256i lastCube = _mm256_set1_epi16(215), cube = _mm256_set1_epi16(216), greyStep = _mm256_set1_epi16(1673),
                  greyHalf = _mm256_set1_epi16(141), alpha = _mm256_set1_epi16(0x0800), upper = _mm256_set1_epi16(short(0xff00));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        // Quadwords 0, 2, 1, 3: the in-lane unpacks below then give pixels in order.
        const __m256i v = _mm256_permute4x64_epi64(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))), 0b11'01'10'00);
        const __m256i r = _mm256_mulhi_epu16(v, byThirtySix);
        const __m256i g = _mm256_mulhi_epu16(_mm256_mullo_epi16(v, byThirtySix), six);
        const __m256i b = _mm256_mulhi_epu16(_mm256_mullo_epi16(v, bySix), six);
        const __m256i isGrey = _mm256_cmpgt_epi16(v, lastCube);
        const __m256i gb = _mm256_shuffle_epi8(levels, _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(g, 8), b), isGrey));
        const __m256i ar = _mm256_shuffle_epi8(levels, _mm256_or_si256(r, alpha));
        const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_subs_epu16(v, cube), greyStep), greyHalf);
        const __m256i grey = _mm256_srli_epi16(t, 8);
        const __m256i gbAll = _mm256_or_si256(gb, _mm256_or_si256(_mm256_and_si256(t, upper), grey));
        const __m256i arAll = _mm256_or_si256(ar, grey);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_unpacklo_epi16(gbAll, arAll));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_unpackhi_epi16(gbAll, arAll));
    }
    return i;
}

// Sixteen pixels a step, each channel widened by repeating its top bits (as the codec does)
// straight from the 16-bit value: red (v >> 8 & 0xf8) | v >> 13, green (v >> 3 & 0xfc) |
// (v >> 9 & 3), blue (v << 3 & 0xf8) | (v >> 2 & 7).
MORVATH_TARGET_AVX2 int Row16Avx2(const std::uint8_t* in, std::uint32_t* out, int n)
{
    const __m256i alpha = _mm256_set1_epi16(short(0xff00)), red = _mm256_set1_epi16(0xf8),
                  green = _mm256_set1_epi16(short(0xfc00)), greenLow = _mm256_set1_epi16(0x0300),
                  blue = _mm256_set1_epi16(0xf8), blueLow = _mm256_set1_epi16(7);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        // Quadwords 0, 2, 1, 3: the in-lane unpacks below then give pixels in order.
        const __m256i v = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i)),
                                                   0b11'01'10'00);
        const __m256i r = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 8), red), _mm256_srli_epi16(v, 13));
        const __m256i g = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 5), green),
                                          _mm256_and_si256(_mm256_srli_epi16(v, 1), greenLow));
        const __m256i b = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 3), blue),
                                          _mm256_and_si256(_mm256_srli_epi16(v, 2), blueLow));
        const __m256i gb = _mm256_or_si256(g, b), ar = _mm256_or_si256(alpha, r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_unpacklo_epi16(gb, ar));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_unpackhi_epi16(gb, ar));
    }
    return i;
}
#endif

void Row8(const std::uint8_t* in, std::uint32_t* out, int n)
{
    const auto& words = PaletteWords();
    int i = 0;
#if MORVATH_CPU_DISPATCH
    if (CpuHasAvx2())
        i = Row8Avx2(in, out, n);
#endif
    for (; i < n; ++i)
        out[i] = words[in[i]];
}

void Row16(const std::uint8_t* in, std::uint32_t* out, int n)
{
    int i = 0;
#if MORVATH_CPU_DISPATCH
    if (CpuHasAvx2())
        i = Row16Avx2(in, out, n);
#endif
#if MORVATH_BUILD_SSE2
    // Eight pixels a step: the channels widened by repeating their top bits, as the codec does.
    const __m128i m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63), alpha = _mm_set1_epi16(short(0xff00));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        __m128i r = _mm_srli_epi16(v, 11);
        __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), m6);
        __m128i b = _mm_and_si128(v, m5);
        r = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
        g = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
        b = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
        const __m128i gb = _mm_or_si128(_mm_slli_epi16(g, 8), b), ar = _mm_or_si128(alpha, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(gb, ar));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(gb, ar));
    }
#endif
    using P = pixel::Px<PixelFormat::R5G6B5>;
    for (; i < n; ++i)
        out[i] = kOpaque | P::ToRgb(P::Load(in + 2 * i));
}

#if MORVATH_CPU_DISPATCH
// Eight pixels a step, spread from 24 bytes to 32-bit lanes by a byte shuffle; the loads take 28
// bytes, so a step needs ten pixels ahead of it.
MORVATH_TARGET_AVX2 int Row24Avx2(const std::uint8_t* in, std::uint32_t* out, int n)
{
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(int(kOpaque));
    int i = 0;
    for (; i + 10 <= n; i += 8) {
        const std::uint8_t* p = in + 3 * i;
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, spread), alpha));
    }
    return i;
}
#endif

void Row24(const std::uint8_t* in, std::uint32_t* out, int n)
{
    int i = 0;
#if MORVATH_CPU_DISPATCH
    if (CpuHasAvx2())
        i = Row24Avx2(in, out, n);
#endif
    using P = pixel::Px<PixelFormat::B8G8R8>;
    for (; i < n; ++i)
        out[i] = kOpaque | P::Load(in + 3 * i);
}

void Row32(const std::uint8_t* in, std::uint32_t* out, int n)
{
    int i = 0;
#if MORVATH_BUILD_SSE2
    const __m128i alpha = _mm_set1_epi32(int(kOpaque));
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i)), alpha));
#endif
    for (; i < n; ++i) {
        std::uint32_t v;
        std::memcpy(&v, in + 4 * i, sizeof v);
        out[i] = kOpaque | v;
    }
}

void Copy32(const std::uint8_t* in, std::uint32_t* out, int n) { std::memcpy(out, in, std::size_t(n) * 4); }

#if MORVATH_BUILD_SSE2
// A frame far larger than the caches: stores that bypass them write the window's image without
// first reading each of its lines in, and leave the caches to the next frame's rendering.
void Stream32(const std::uint8_t* in, std::uint32_t* out, int n)
{
    int i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(out + i) & 15) != 0; ++i)
        std::memcpy(out + i, in + 4 * i, 4);
    for (; i + 16 <= n; i += 16) {
        const auto* s = reinterpret_cast<const __m128i*>(in + 4 * i);
        auto* d = reinterpret_cast<__m128i*>(out + i);
        const __m128i a = _mm_loadu_si128(s), b = _mm_loadu_si128(s + 1), c = _mm_loadu_si128(s + 2),
                      e = _mm_loadu_si128(s + 3);
        _mm_stream_si128(d, a);
        _mm_stream_si128(d + 1, b);
        _mm_stream_si128(d + 2, c);
        _mm_stream_si128(d + 3, e);
    }
    if (i < n)
        std::memcpy(out + i, in + 4 * i, std::size_t(n - i) * 4);
}
#endif

using RowFn = void (*)(const std::uint8_t*, std::uint32_t*, int);

RowFn RowFor(PixelFormat f)
{
    switch (f) {
    case PixelFormat::Indexed8: return Row8;
    case PixelFormat::R5G6B5: return Row16;
    case PixelFormat::B8G8R8: return Row24;
    case PixelFormat::X8R8G8B8: break;
    }
    return Row32;
}

int BytesOf(PixelFormat f)
{
    switch (f) {
    case PixelFormat::Indexed8: return 1;
    case PixelFormat::R5G6B5: return 2;
    case PixelFormat::B8G8R8: return 3;
    case PixelFormat::X8R8G8B8: break;
    }
    return 4;
}

} // namespace

void Draw(const Source& source, const Dest& dest, QRect to, QRect clip)
{
    if (!source.pixels || !dest.pixels || source.width <= 0 || source.height <= 0 || to.isEmpty())
        return;
    ClearUpperVectorState();  // the paint's fills (Qt's) may leave it set: our 128-bit loops would crawl
    const QRect area = to & clip & QRect(0, 0, dest.width, dest.height);
    if (area.isEmpty())
        return;
    const bool sameWidth = to.width() == source.width;
    RowFn convert = RowFor(source.format);
    bool streamed = false;
    if (source.format == PixelFormat::X8R8G8B8 && dest.ignoresAlpha) {
        convert = Copy32;
#if MORVATH_BUILD_SSE2
        if (sameWidth && std::int64_t(area.width()) * area.height() * 4 > kStreamBytes) {
            convert = Stream32;
            streamed = true;
        }
#endif
    }
    const int bytes = BytesOf(source.format);
    const int n = area.width();
    const int firstColumn = area.left() - to.left();

    // The scratch rows stay with the thread: a frame's presentation allocates nothing once the
    // size has been seen.
    thread_local std::vector<int> columns;
    thread_local std::vector<std::uint32_t> scratch;
    int firstSource = 0, sourceColumns = 0;
    if (!sameWidth) {
        columns.resize(std::size_t(n));
        for (int i = 0; i < n; ++i)
            columns[std::size_t(i)] = SampleAt(firstColumn + i, to.width(), source.width);
        firstSource = columns.front();
        sourceColumns = columns.back() - firstSource + 1;
        for (int& c : columns)
            c -= firstSource;
        scratch.resize(std::size_t(sourceColumns));
    }

    // Written past the caches, each row is made in a cached line first and then streamed out,
    // a repeated row from that line again: the destination is never read back.
    bool lined = false;
#if MORVATH_BUILD_SSE2
    thread_local std::vector<std::uint32_t> line;
    if (!streamed && dest.writeOnly && std::int64_t(area.width()) * area.height() * 4 > kStreamBytes) {
        lined = streamed = true;
        line.resize(std::size_t(n));
    }
#endif
    int lastRow = -1;
    const std::uint32_t* lastOut = nullptr;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* const target = reinterpret_cast<std::uint32_t*>(dest.pixels + std::ptrdiff_t(y) * dest.pitch) + area.left();
        const int row = SampleAt(y - to.top(), to.height(), source.height);
#if MORVATH_BUILD_SSE2
        if (lined && row == lastRow) {
            Stream32(reinterpret_cast<const std::uint8_t*>(line.data()), target, n);
            continue;
        }
        auto* out = lined ? line.data() : target;
#else
        auto* out = target;
#endif
        if (row == lastRow) {
            std::memcpy(out, lastOut, std::size_t(n) * sizeof *out);
            continue;
        }
        const std::uint8_t* in = source.pixels + std::ptrdiff_t(row) * source.pitch;
        if (sameWidth) {
            convert(in + std::ptrdiff_t(firstColumn) * bytes, out, n);
        } else if (source.format == PixelFormat::X8R8G8B8) {
            // Picked straight from the source row: there is nothing to convert first.
            const std::uint32_t opaque = dest.ignoresAlpha ? 0 : kOpaque;
            const auto* s = reinterpret_cast<const std::uint32_t*>(in) + firstSource;
            const int* c = columns.data();
            for (int i = 0; i < n; ++i)
                out[i] = s[c[i]] | opaque;
        } else if (source.format == PixelFormat::Indexed8) {
            // A palette lookup costs no more than a load from the scratch row: done in place of it.
            const auto& words = PaletteWords();
            const std::uint8_t* s = in + firstSource;
            const int* c = columns.data();
            for (int i = 0; i < n; ++i)
                out[i] = words[s[c[i]]];
        } else {
            convert(in + std::ptrdiff_t(firstSource) * bytes, scratch.data(), sourceColumns);
            const std::uint32_t* s = scratch.data();
            const int* c = columns.data();
            for (int i = 0; i < n; ++i)
                out[i] = s[c[i]];
        }
        lastRow = row;
        lastOut = out;
#if MORVATH_BUILD_SSE2
        if (lined)
            Stream32(reinterpret_cast<const std::uint8_t*>(line.data()), target, n);
#endif
    }
#if MORVATH_BUILD_SSE2
    if (streamed)
        _mm_sfence();
#endif
}

} // namespace present

namespace present {

void DrawInBands(const Source& source, const Dest& dest, QRect to, QRect clip, int threads)
{
    const QRect area = to & clip & QRect(0, 0, dest.width, dest.height);
    // The size first: the processors are read only for a copy threads may help with.
    const bool small = std::int64_t(area.width()) * area.height() * 4 < kBandBytes;
    const int most = small ? 1 : threads > 0 ? threads : raster::WorkerPool::HardwareThreads();
    if (most <= 1) {
        Draw(source, dest, to, clip);
        return;
    }
    const int rows = area.height(), bands = std::min(rows, most * 2);
    const auto band = [&](int band, int) {
        const int y0 = area.top() + int(std::int64_t(rows) * band / bands);
        const int y1 = area.top() + int(std::int64_t(rows) * (band + 1) / bands);
        Draw(source, dest, to, QRect(area.left(), y0, area.width(), y1 - y0));
    };
    static raster::ThreadChoice choice;  // used under the pool's lock
    if (threads > 0)
        raster::WorkerPool::Shared().Run(bands, most, band);
    else
        raster::WorkerPool::Shared().Run(bands, most, choice, band);
}

} // namespace present
