// The pixel codec: each format's bit layout as written out by hand, through the run-time entry
// points and the rasterizer's writer, and the palette's inverse table holding the nearest colour.
#include "retained/pixels/PixelWriter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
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

// Each format's layout, written out by hand: the raw value of a colour, its bytes in memory as
// drawing stores them (little-endian; X8R8G8B8's X byte set), and the colour the raw value reads
// back as. R5G6B5 keeps each channel's top bits and widens them back by repeating their top
// bits; Indexed8 is the nearest palette entry (cube levels 0, 51, ..., 255, then the grey ramp).
struct Layout {
    PixelFormat format;
    Rgb8 colour;
    std::uint32_t raw;
    std::vector<std::uint8_t> bytes;
    Rgb8 back;
};

const Layout kLayouts[] = {
    {PixelFormat::X8R8G8B8, {0x12, 0x34, 0x56}, 0x123456, {0x56, 0x34, 0x12, 0xff}, {0x12, 0x34, 0x56}},
    {PixelFormat::X8R8G8B8, {0xff, 0x80, 0x01}, 0xff8001, {0x01, 0x80, 0xff, 0xff}, {0xff, 0x80, 0x01}},
    {PixelFormat::B8G8R8, {0x12, 0x34, 0x56}, 0x123456, {0x56, 0x34, 0x12}, {0x12, 0x34, 0x56}},
    {PixelFormat::B8G8R8, {0xff, 0x80, 0x01}, 0xff8001, {0x01, 0x80, 0xff}, {0xff, 0x80, 0x01}},
    // 0x12 0x34 0x56: 00010 001101 01010.
    {PixelFormat::R5G6B5, {0x12, 0x34, 0x56}, 0x11aa, {0xaa, 0x11}, {0x10, 0x34, 0x52}},
    {PixelFormat::R5G6B5, {0xff, 0x80, 0x01}, 0xfc00, {0x00, 0xfc}, {0xff, 0x82, 0x00}},
    {PixelFormat::R5G6B5, {0x07, 0xfc, 0x08}, 0x07e1, {0xe1, 0x07}, {0x00, 0xff, 0x08}},
    {PixelFormat::R5G6B5, {0xff, 0xff, 0xff}, 0xffff, {0xff, 0xff}, {0xff, 0xff, 0xff}},
    // Cube entry r 1, g 2, b 3; then r 5, g 3 (153 is nearer 0x80 than 102), b 0.
    {PixelFormat::Indexed8, {0x33, 0x66, 0x99}, 51, {51}, {0x33, 0x66, 0x99}},
    {PixelFormat::Indexed8, {0xff, 0x80, 0x01}, 198, {198}, {0xff, 0x99, 0x00}},
    // Grey ramp step 20 of 39: (20 * 255 + 19) / 39 = 131.
    {PixelFormat::Indexed8, {0x80, 0x80, 0x80}, 236, {236}, {0x83, 0x83, 0x83}},
    // White and black: the cube's, the first of the equal entries.
    {PixelFormat::Indexed8, {0xff, 0xff, 0xff}, 215, {215}, {0xff, 0xff, 0xff}},
    {PixelFormat::Indexed8, {0, 0, 0}, 0, {0}, {0, 0, 0}},
};

TEST(PixelCodec, EveryFormatPacksItsOwnBitLayout)
{
    const std::uint8_t* palette = PaletteInverse().data();
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(std::string(PixelFormatName(l.format)) + " " + std::to_string(l.raw));
        EXPECT_EQ(PackPixel(l.format, l.colour), l.raw);
        EXPECT_EQ(UnpackPixel(l.format, l.raw), l.back);
        pixel::WithFormat(l.format, [&](auto k) {
            constexpr PixelFormat F = decltype(k)::value;
            std::vector<std::uint8_t> memory(2 * sizeof(std::uint32_t), 0);
            const RenderTarget t{reinterpret_cast<std::byte*>(memory.data()), 2, 1, int(memory.size()), F};
            pixel::Store<F>(t.Row(0), 1, pixel::Pack<F, false>(l.colour.r, l.colour.g, l.colour.b, 0, 0, palette));
            const auto at = memory.begin() + BytesPerPixel(F);
            EXPECT_EQ(std::vector<std::uint8_t>(at, at + BytesPerPixel(F)), l.bytes);
            EXPECT_EQ(t.Read(1, 0), l.raw);
            t.Write(0, 0, l.raw);
            EXPECT_EQ(pixel::Px<F>::Load(memory.data()) & pixel::Px<F>::KeyMask, l.raw);
        });
    }
}

// Over many colours, the formats whose layout is a formula follow it.
TEST(PixelCodec, SampledColoursFollowTheLayouts)
{
    for (const Rgb8 c : SampleColours()) {
        const std::uint32_t r = c.r, g = c.g, b = c.b;
        EXPECT_EQ(PackPixel(PixelFormat::X8R8G8B8, c), r << 16 | g << 8 | b);
        EXPECT_EQ(PackPixel(PixelFormat::B8G8R8, c), r << 16 | g << 8 | b);
        const std::uint32_t wide = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        EXPECT_EQ(PackPixel(PixelFormat::R5G6B5, c), wide);
        const Rgb8 back{std::uint8_t((r & 0xf8) | r >> 5), std::uint8_t((g & 0xfc) | g >> 6), std::uint8_t((b & 0xf8) | b >> 5)};
        EXPECT_EQ(UnpackPixel(PixelFormat::R5G6B5, wide), back);
        const std::uint8_t index = NearestPaletteIndex(c.r, c.g, c.b);
        EXPECT_EQ(PackPixel(PixelFormat::Indexed8, c), index);
        const std::uint32_t entry = kDisplayPalette[index];
        EXPECT_EQ(UnpackPixel(PixelFormat::Indexed8, index), (Rgb8{std::uint8_t(entry >> 16), std::uint8_t(entry >> 8), std::uint8_t(entry)}));
    }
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
