#include "retained/raster/Fill.h"

#include "retained/pixels/CpuFeatures.h"
#include "retained/pixels/PixelWriter.h"
#include "retained/raster/WorkerPool.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>

namespace raster {

namespace {

// 48 bytes hold a whole number of pixels of every format.
constexpr std::size_t kPeriod = 48;
struct alignas(16) Pattern {
    std::byte bytes[kPeriod];
};

Pattern MakePattern(PixelFormat f, std::uint32_t value)
{
    Pattern p;
    const int bpp = BytesPerPixel(f);
    for (int i = 0; i < int(kPeriod) / bpp; ++i) {
        switch (f) {
        case PixelFormat::Indexed8: pixel::Store<PixelFormat::Indexed8>(p.bytes, i, value); break;
        case PixelFormat::R5G6B5: pixel::Store<PixelFormat::R5G6B5>(p.bytes, i, value); break;
        case PixelFormat::B8G8R8: pixel::Store<PixelFormat::B8G8R8>(p.bytes, i, value); break;
        case PixelFormat::X8R8G8B8: pixel::Store<PixelFormat::X8R8G8B8>(p.bytes, i, value); break;
        }
    }
    return p;
}

// Writes n bytes of the pattern from phase 0 at p: one pass of 16-byte stores, the last group
// overlapping the one before (n - 48 is a whole number of pixels, so the phase agrees).
void FillBytes(std::byte* p, std::size_t n, const Pattern& pattern)
{
#if MORVATH_BUILD_SSE2
    if (n >= kPeriod) {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern.bytes));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern.bytes + 16));
        const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern.bytes + 32));
        std::size_t i = 0;
        for (; i + kPeriod <= n; i += kPeriod) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 16), b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 32), c);
        }
        if (i < n) {
            std::byte* last = p + n - kPeriod;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(last), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(last + 16), b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(last + 32), c);
        }
        return;
    }
#else
    for (; n > kPeriod; n -= kPeriod, p += kPeriod)
        std::memcpy(p, pattern.bytes, kPeriod);
#endif
    std::memcpy(p, pattern.bytes, n);
}

// Fills n 32-bit values. wchar_t is 32 bits here, and the C library's wmemset is as fast as
// memset (past the caches when large), several times faster than a plain loop; that matters
// for a full-screen clear.
void Fill32(std::byte* p, std::size_t n, std::uint32_t value)
{
    static_assert(sizeof(wchar_t) == 4);
    if (reinterpret_cast<std::uintptr_t>(p) % alignof(wchar_t) == 0) {
        std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(value), n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(p + i * 4, &value, 4);
}

// A run of whole rows that follow each other: as the C library fills it (past the caches when
// large), or in one pass of wide stores (24 bits).
void FillRun(PixelFormat f, std::byte* p, std::size_t count, std::uint32_t value)
{
    switch (f) {
    case PixelFormat::Indexed8: std::memset(p, int(value & 0xff), count); break;
    case PixelFormat::X8R8G8B8: Fill32(p, count, value); break;
    case PixelFormat::R5G6B5: {
        std::size_t i = 0;
        if (reinterpret_cast<std::uintptr_t>(p) % 4 != 0 && count > 0) {
            pixel::Store<PixelFormat::R5G6B5>(p, 0, value);
            i = 1;
        }
        Fill32(p + i * 2, (count - i) / 2, (value & 0xffff) * 0x10001u);
        if ((count - i) % 2)
            pixel::Store<PixelFormat::R5G6B5>(p, int(count - 1), value);
        break;
    }
    case PixelFormat::B8G8R8: FillBytes(p, count * 3, MakePattern(f, value)); break;
    }
}

} // namespace

void Fill(const RenderTarget& t, const ScreenRect& r, std::uint32_t value)
{
    if (r.Empty())
        return;
    const int bpp = BytesPerPixel(t.format);
    if (r.x0 == 0 && r.x1 == t.width && t.pitch == t.width * bpp) {
        // Rows follow each other: one fill for them all.
        FillRun(t.format, t.Row(r.y0), std::size_t(t.width) * std::size_t(r.y1 - r.y0), value);
        return;
    }
    // Row by row (a tile, or rows with a gap between them): each row in one pass of wide stores,
    // in the caches, where a tile's drawing and then the presentation find them. (Past the caches,
    // quiet tiles made a 1920 x 1080 tick a third slower: the presentation read them back.)
    const Pattern pattern = MakePattern(t.format, value);
    const auto bytes = std::size_t(r.x1 - r.x0) * std::size_t(bpp);
    for (int y = r.y0; y < r.y1; ++y)
        FillBytes(t.Row(y) + std::ptrdiff_t(r.x0) * bpp, bytes, pattern);
}

void FillInBands(const RenderTarget& t, const ScreenRect& r, std::uint32_t value, int threads, ThreadChoice& choice)
{
    const int rows = r.y1 - r.y0;
    // The size first: the processors are read only for a fill threads may help with.
    const bool small = rows <= 1 || std::int64_t(r.x1 - r.x0) * rows * BytesPerPixel(t.format) < kBandBytes;
    const int most = small ? 1 : threads > 0 ? threads : WorkerPool::HardwareThreads();
    if (most <= 1) {
        Fill(t, r, value);
        return;
    }
    const int bands = std::min(rows, most * 2);
    const auto fill = [&](int band, int) {
        Fill(t, {r.x0, r.y0 + int(std::int64_t(rows) * band / bands), r.x1, r.y0 + int(std::int64_t(rows) * (band + 1) / bands)}, value);
    };
    if (threads > 0)
        WorkerPool::Shared().Run(bands, most, fill);
    else
        WorkerPool::Shared().Run(bands, most, choice, fill);
}

} // namespace raster
