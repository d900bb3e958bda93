// DrawAlpha's loops against a plain per-pixel blend written out here: random pixels (stray X bytes
// included), every alpha, keyed runs, odd widths, clipped and scaled rectangles, each set of
// loops the CPU has. The whole destination memory must come out byte for byte as expected.
#include "dx/TDirectDraw.h"
#include "dx/TDirectDrawSurfacePixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using surface_pixels::BlendLoops;
using pixel::Px;

constexpr int kDestW = 71, kDestH = 5;

struct Geometry {
    TRect dest, src;  // the source surface ends at src's right and bottom, or one pixel beyond
};

// Widths around every vector step (4, 8, 16 pixels and the 24-bit look-ahead of 10), rows
// flush with the surface's right edge and last row, rectangles hanging off each side.
const Geometry kGeometries[] = {
    {Rect(0, 0, kDestW, kDestH), Rect(0, 0, kDestW, kDestH)},
    {Rect(3, 1, 4, 2), Rect(2, 1, 3, 2)},
    {Rect(kDestW - 3, 2, kDestW, kDestH), Rect(0, 0, 3, 3)},
    {Rect(5, 0, 12, 5), Rect(1, 0, 8, 5)},
    {Rect(kDestW - 9, 0, kDestW, kDestH), Rect(0, 2, 9, 7)},
    {Rect(10, 1, 20, 4), Rect(3, 0, 13, 3)},
    {Rect(kDestW - 11, 0, kDestW, 5), Rect(0, 0, 11, 5)},
    {Rect(1, 0, 16, 5), Rect(4, 1, 19, 6)},
    {Rect(kDestW - 17, 1, kDestW, 5), Rect(0, 0, 17, 4)},
    {Rect(-5, -2, 28, 4), Rect(0, 0, 33, 6)},
    {Rect(40, 2, 80, 9), Rect(5, 0, 45, 7)},
    {Rect(-7, 0, 70, 5), Rect(0, 0, 77, 5)},
    {Rect(kDestW - 10, 0, kDestW, 5), Rect(2, 0, 12, 5)},
    {Rect(2, 0, 45, 5), Rect(1, 1, 14, 4)},   // scaled up
    {Rect(-3, -1, 20, 5), Rect(0, 0, 61, 9)},  // scaled down
    {Rect(0, 0, kDestW, kDestH), Rect(3, 0, 303, 2)},  // longer than one gathered run
    // Source rows without padding, read up to the end of the source's memory.
    {Rect(kDestW - 8, 0, kDestW, kDestH), Rect(0, 0, 8, 5)},
    {Rect(20, 0, 36, 5), Rect(4, 0, 20, 5)},
    {Rect(0, 1, 12, 5), Rect(0, 0, 12, 4)},
};
// An odd count, so each geometry meets both an even and an odd alpha (the source's extra pixel).
static_assert(std::size(kGeometries) % 2 == 1);

template <PixelFormat F>
std::uint32_t RandomRaw(std::mt19937& rng)
{
    const std::uint32_t v = rng();
    return F == PixelFormat::X8R8G8B8 ? v : v & Px<F>::KeyMask;
}

// round((s * a + d * (255 - a)) / 255), by the plain formula: 255 being odd, there is no tie.
constexpr std::uint32_t Mixed(std::uint32_t s, std::uint32_t d, std::uint32_t a)
{
    return (2 * (s * a + d * (255 - a)) + 255) / 510;
}

// The blend of two raw values, channel by channel in the format's own precision; the X byte of
// X8R8G8B8 comes out 0.
template <PixelFormat F>
std::uint32_t PlainBlend(std::uint32_t s, std::uint32_t d, std::uint32_t a)
{
    if constexpr (F == PixelFormat::R5G6B5)
        return Mixed((s >> 11) & 31, (d >> 11) & 31, a) << 11 | Mixed((s >> 5) & 63, (d >> 5) & 63, a) << 5 |
               Mixed(s & 31, d & 31, a);
    else
        return Mixed((s >> 16) & 255, (d >> 16) & 255, a) << 16 | Mixed((s >> 8) & 255, (d >> 8) & 255, a) << 8 |
               Mixed(s & 255, d & 255, a);
}

// The rules for one visible destination pixel, in 16.16 steps as the blit takes them.
template <PixelFormat F>
void Reference(std::vector<std::uint8_t>& dest, int pitch, const std::vector<std::uint8_t>& src, int srcPitch,
               const Geometry& g, bool keyed, std::uint32_t key, int alpha)
{
    using P = Px<F>;
    const std::int64_t dl = g.dest.Left, dt = g.dest.Top, dw = g.dest.Width(), dh = g.dest.Height();
    const std::int64_t stepX = (std::int64_t(g.src.Width()) << 16) / dw, stepY = (std::int64_t(g.src.Height()) << 16) / dh;
    const std::int64_t sl = g.src.Left, st = g.src.Top;
    for (int y = std::max(0, g.dest.Top); y < std::min(kDestH, g.dest.Bottom); ++y)
        for (int x = std::max(0, g.dest.Left); x < std::min(kDestW, g.dest.Right); ++x) {
            const auto sx = std::ptrdiff_t(((sl << 16) + (x - dl) * stepX + stepX / 2) >> 16);
            const auto sy = std::ptrdiff_t(((st << 16) + (y - dt) * stepY + stepY / 2) >> 16);
            const std::uint32_t s = P::Load(src.data() + sy * srcPitch + sx * P::Bytes);
            std::uint8_t* dp = dest.data() + std::ptrdiff_t(y) * pitch + x * P::Bytes;
            if (keyed && (s & P::KeyMask) == (key & P::KeyMask))
                continue;
            P::Store(dp, alpha >= 255 ? s : PlainBlend<F>(s, P::Load(dp), std::uint32_t(alpha)));
        }
}

template <PixelFormat F>
void CheckEveryAlpha()
{
    using P = Px<F>;
    TDirectDraw dd(F);
    auto dest = dd.CreateSurface().lock();
    ASSERT_TRUE(dest->SetSize(kDestW, kDestH));
    const int pitch = dest->Pitch();
    std::mt19937 rng(1234 + int(F));
    int geometry = 0;
    for (int alpha = 0; alpha <= 255; ++alpha) {
        const Geometry& g = kGeometries[geometry++ % std::size(kGeometries)];
        SCOPED_TRACE("alpha " + std::to_string(alpha) + ", geometry " + std::to_string(geometry - 1));
        auto source = dd.CreateSurface().lock();
        const int extra = alpha % 2, srcW = g.src.Right + extra, srcH = g.src.Bottom + extra;
        ASSERT_TRUE(source->SetSize(srcW, srcH));
        const int srcPitch = source->Pitch();

        // Keys in runs of random length, as on the overlays, with stray X bytes of their own.
        const std::uint32_t key = RandomRaw<F>(rng);
        source->SetTransparentColor(key);
        bool inKey = false;
        for (int y = 0; y < srcH; ++y)
            for (int x = 0; x < srcW; ++x) {
                if (rng() % 5 == 0)
                    inKey = !inKey;
                std::uint32_t v = RandomRaw<F>(rng);
                if (inKey)
                    v = (key & P::KeyMask) | (v & ~P::KeyMask);
                P::Store(source->Bits() + std::ptrdiff_t(y) * srcPitch + x * P::Bytes, v);
            }
        for (int i = 0; i < pitch * kDestH; ++i)
            dest->Bits()[i] = std::uint8_t(rng());

        const bool transparent = alpha % 4 != 1;
        const std::vector<std::uint8_t> src(source->Bits(), source->Bits() + std::ptrdiff_t(srcPitch) * srcH);
        std::vector<std::uint8_t> want(dest->Bits(), dest->Bits() + std::ptrdiff_t(pitch) * kDestH);
        if (alpha > 0)
            Reference<F>(want, pitch, src, srcPitch, g, transparent, key, alpha);

        dest->DrawAlpha(g.dest, g.src, source.get(), transparent, alpha);

        const auto [got, wanted] = std::mismatch(dest->Bits(), dest->Bits() + want.size(), want.data());
        if (got != dest->Bits() + want.size()) {
            const auto at = got - dest->Bits();
            FAIL() << "first difference at pixel " << (at % pitch) / P::Bytes << " of row " << at / pitch << ": "
                   << int(*got) << " instead of " << int(*wanted);
        }
    }
}

class DrawAlphaLoops : public testing::TestWithParam<BlendLoops> {
protected:
    void SetUp() override
    {
        previous_ = surface_pixels::CurrentBlendLoops();
        if (surface_pixels::SetBlendLoops(GetParam()) != GetParam())
            GTEST_SKIP() << "this CPU lacks these loops";
    }
    void TearDown() override { surface_pixels::SetBlendLoops(previous_); }

private:
    BlendLoops previous_ = BlendLoops::Scalar;
};

TEST_P(DrawAlphaLoops, X8R8G8B8MatchesThePlainBlend)
{
    CheckEveryAlpha<PixelFormat::X8R8G8B8>();
}

TEST_P(DrawAlphaLoops, B8G8R8MatchesThePlainBlend)
{
    CheckEveryAlpha<PixelFormat::B8G8R8>();
}

TEST_P(DrawAlphaLoops, R5G6B5MatchesThePlainBlend)
{
    CheckEveryAlpha<PixelFormat::R5G6B5>();
}

// Every source and destination channel value against each other at every alpha: the arithmetic
// of every set of loops (16-bit lanes, the division by 255 as a multiply, the signed multiply-add)
// must agree with the plain formula over the whole range, not only where random pixels fall. On an
// n x n grid, pixel (x, y) pairs x with y in each channel, in a different order per channel.
template <PixelFormat F>
void CheckEveryChannelPair(int n, std::uint32_t (*src)(std::uint32_t, std::uint32_t),
                           std::uint32_t (*dst)(std::uint32_t, std::uint32_t))
{
    using P = Px<F>;
    TDirectDraw dd(F);
    auto dest = dd.CreateSurface().lock();
    auto source = dd.CreateSurface().lock();
    ASSERT_TRUE(dest->SetSize(n, n));
    ASSERT_TRUE(source->SetSize(n, n));
    auto at = [](TDirectDrawSurface& s, std::uint32_t x, std::uint32_t y) {
        return s.Bits() + std::ptrdiff_t(y) * s.Pitch() + std::ptrdiff_t(x) * P::Bytes;
    };
    const auto un = std::uint32_t(n);
    for (std::uint32_t y = 0; y < un; ++y)
        for (std::uint32_t x = 0; x < un; ++x)
            P::Store(at(*source, x, y), src(x, y));
    for (std::uint32_t alpha = 1; alpha < 255; ++alpha) {
        for (std::uint32_t y = 0; y < un; ++y)
            for (std::uint32_t x = 0; x < un; ++x)
                P::Store(at(*dest, x, y), dst(x, y));
        dest->DrawAlpha(Rect(0, 0, n, n), Rect(0, 0, n, n), source.get(), false, int(alpha));
        for (std::uint32_t y = 0; y < un; ++y)
            for (std::uint32_t x = 0; x < un; ++x) {
                const std::uint32_t got = P::Load(at(*dest, x, y));
                const std::uint32_t want = PlainBlend<F>(src(x, y), dst(x, y), alpha);
                if (got != want)
                    FAIL() << "alpha " << alpha << " at " << x << "," << y << ": " << std::hex << got << " instead of "
                           << want;
            }
    }
}

TEST_P(DrawAlphaLoops, X8R8G8B8AgreesOnEveryChannelPairAndAlpha)
{
    CheckEveryChannelPair<PixelFormat::X8R8G8B8>(
        256, [](std::uint32_t x, std::uint32_t y) { return x << 16 | y << 8 | x; },
        [](std::uint32_t x, std::uint32_t y) { return (255 - y) << 16 | x << 8 | y; });
}

TEST_P(DrawAlphaLoops, R5G6B5AgreesOnEveryChannelPairAndAlpha)
{
    CheckEveryChannelPair<PixelFormat::R5G6B5>(
        64, [](std::uint32_t x, std::uint32_t y) { return (x & 31) << 11 | y << 5 | (y & 31); },
        [](std::uint32_t x, std::uint32_t y) { return (y & 31) << 11 | x << 5 | (x & 31); });
}

std::string LoopsName(const testing::TestParamInfo<BlendLoops>& info)
{
    switch (info.param) {
    case BlendLoops::Scalar: return "Scalar";
    case BlendLoops::Sse2: return "Sse2";
    case BlendLoops::Avx2: return "Avx2";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(EachCpuLevel, DrawAlphaLoops,
                         testing::Values(BlendLoops::Scalar, BlendLoops::Sse2, BlendLoops::Avx2), LoopsName);

} // namespace
