/*
 * Converts colours and single pixels for a format known only at run time. Each function has
 * WithFormat pick the matching Px traits once, with 0x00RRGGBB as the common form between formats.
 */
#include "retained/pixels/PixelFormat.h"

#include "retained/pixels/PixelTraits.h"

namespace {

std::uint32_t RgbOf(Rgb8 c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

} // namespace

// Nearest palette index for every 5-bit-per-channel colour, widened as the 16-bit format unpacks.
std::array<std::uint8_t, 32768> MakePaletteInverse()
{
    // Each entry scans all 256 palette colours, about 8.4 million distances in total, so
    // PaletteInverse keeps the table in a static.
    std::array<std::uint8_t, 32768> index{};
    for (int r = 0; r < 32; ++r)
        for (int g = 0; g < 32; ++g)
            for (int b = 0; b < 32; ++b)
                index[std::size_t((r << 10) | (g << 5) | b)] = NearestPaletteEntry(WidenedFive(r), WidenedFive(g), WidenedFive(b));
    return index;
}

std::uint32_t PackPixel(PixelFormat f, Rgb8 c)
{
    // In R5G6B5, (255, 128, 0) becomes 31, 32, 0, packed as 0xFC00.
    return pixel::WithFormat(f, [&](auto k) { return pixel::Px<decltype(k)::value>::FromRgb(RgbOf(c)); });
}

Rgb8 UnpackPixel(PixelFormat f, std::uint32_t v)
{
    const std::uint32_t c = pixel::WithFormat(f, [&](auto k) { return pixel::Px<decltype(k)::value>::ToRgb(v); });
    return {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)};
}

std::uint32_t RenderTarget::Read(int x, int y) const
{
    return pixel::WithFormat(format, [&](auto k) {
        using P = pixel::Px<decltype(k)::value>;
        // The mask drops the X byte, so a stored 0xff123456 reads as 0x123456.
        return P::Load(Row(y) + std::ptrdiff_t(x) * P::Bytes) & P::KeyMask;
    });
}

void RenderTarget::Write(int x, int y, std::uint32_t v) const
{
    pixel::WithFormat(format, [&](auto k) {
        using P = pixel::Px<decltype(k)::value>;
        // Stored unmasked, X byte included; x and y must already lie inside the target.
        P::Store(Row(y) + std::ptrdiff_t(x) * P::Bytes, v);
    });
}
