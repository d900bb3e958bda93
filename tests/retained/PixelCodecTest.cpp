// The pixel codec: the run-time entry points, the rasterizer's writer and the traits agree,
// and the palette's inverse table holds the nearest colour.
#include "retained/pixels/PixelWriter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

std::vector<Rgb8> SampleColours()
{
    std::vector<Rgb8> colours;
    for (int r = 0; r < 256; r += 17)
        for (int g = 3; g < 256; g += 21)
            for (int b = 7; b < 256; b += 31)
                colours.push_back({std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    colours.push_back({255, 255, 255});
    return colours;
}

template <PixelFormat F>
void ExpectAgreement()
{
    using P = pixel::Px<F>;
    const std::uint8_t* palette = PaletteInverse().data();
    for (const Rgb8 c : SampleColours()) {
        const std::uint32_t rgb = std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
        const std::uint32_t raw = PackPixel(F, c);
        EXPECT_EQ(raw, P::FromRgb(rgb)) << PixelFormatName(F);
        EXPECT_EQ((pixel::Pack<F, false>(c.r, c.g, c.b, 0, 0, palette)) & ~0xff000000u, raw);
        if (F == PixelFormat::X8R8G8B8) {
            EXPECT_EQ((pixel::Pack<F, false>(c.r, c.g, c.b, 0, 0, palette)) & 0xff000000u, 0xff000000u);
        }
        const Rgb8 back = UnpackPixel(F, raw);
        EXPECT_EQ(std::uint32_t(back.r) << 16 | std::uint32_t(back.g) << 8 | back.b, P::ToRgb(raw));

        // What the rasterizer stores reads back through the target as the same raw value.
        std::uint8_t bytes[8] = {};
        const RenderTarget t{reinterpret_cast<std::byte*>(bytes), 2, 1, 8, F};
        pixel::Store<F>(t.Row(0), 1, pixel::Pack<F, false>(c.r, c.g, c.b, 0, 0, palette));
        EXPECT_EQ(t.Read(1, 0), raw) << PixelFormatName(F);
        EXPECT_EQ(t.Read(0, 0), 0u);
        t.Write(0, 0, raw);
        EXPECT_EQ(P::Load(bytes) & P::KeyMask, raw);
    }
}

TEST(PixelCodec, EveryEntryPointPacksAndUnpacksAlike)
{
    ExpectAgreement<PixelFormat::Indexed8>();
    ExpectAgreement<PixelFormat::R5G6B5>();
    ExpectAgreement<PixelFormat::B8G8R8>();
    ExpectAgreement<PixelFormat::X8R8G8B8>();
}

// Every 5-bit colour maps to the palette entry at the least weighted distance, the first of
// equals; the rasterizer and the surfaces read this one table.
TEST(PixelCodec, PaletteInverseHoldsTheNearestColour)
{
    const auto& inverse = PaletteInverse();
    for (std::uint32_t i = 0; i < 32768; i += 7) {
        const auto widen = [](std::uint32_t v5) { return int(v5 << 3 | v5 >> 2); };
        const int r = widen(i >> 10), g = widen((i >> 5) & 31), b = widen(i & 31);
        int best = 0, bestDist = std::numeric_limits<int>::max();
        for (int k = 0; k < 256; ++k) {
            const std::uint32_t c = kDisplayPalette[std::size_t(k)];
            const int dr = int(c >> 16) - r, dg = int((c >> 8) & 0xff) - g, db = int(c & 0xff) - b;
            const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
            if (d < bestDist)
                bestDist = d, best = k;
        }
        ASSERT_EQ(inverse[i], best) << i;
        ASSERT_EQ(NearestPaletteIndex(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)), best) << i;
    }
    // The palette: a 6x6x6 cube, then a grey ramp from black to white.
    EXPECT_EQ(kDisplayPalette[1 * 36 + 2 * 6 + 3], 0x336699u);
    EXPECT_EQ(kDisplayPalette[216], 0u);
    EXPECT_EQ(kDisplayPalette[255], 0xffffffu);
}

} // namespace
