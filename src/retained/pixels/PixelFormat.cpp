#include "retained/pixels/PixelFormat.h"

#include <cstring>
#include <limits>

namespace {

std::array<Rgb8, 256> MakePalette()
{
    std::array<Rgb8, 256> p{};
    int i = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p[i++] = {std::uint8_t(r * 51), std::uint8_t(g * 51), std::uint8_t(b * 51)};
    for (int k = 0; k < 40; ++k) {
        auto v = std::uint8_t((k * 255 + 19) / 39);
        p[i++] = {v, v, v};
    }
    return p;
}

// Nearest index for every 5-bit-per-channel colour, built once.
struct InverseTable {
    std::array<std::uint8_t, 32 * 32 * 32> index{};
    InverseTable()
    {
        const auto& pal = DisplayPalette();
        for (int r = 0; r < 32; ++r)
            for (int g = 0; g < 32; ++g)
                for (int b = 0; b < 32; ++b) {
                    int cr = (r << 3) | (r >> 2), cg = (g << 3) | (g >> 2), cb = (b << 3) | (b >> 2);
                    int best = 0, bestDist = std::numeric_limits<int>::max();
                    for (int i = 0; i < 256; ++i) {
                        int dr = pal[i].r - cr, dg = pal[i].g - cg, db = pal[i].b - cb;
                        int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                        if (d < bestDist) {
                            bestDist = d;
                            best = i;
                        }
                    }
                    index[(r << 10) | (g << 5) | b] = std::uint8_t(best);
                }
    }
};

} // namespace

const std::array<Rgb8, 256>& DisplayPalette()
{
    static const auto palette = MakePalette();
    return palette;
}

std::uint8_t NearestPaletteIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    static const InverseTable table;
    return table.index[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
}

std::uint32_t PackPixel(PixelFormat f, Rgb8 c)
{
    switch (f) {
    case PixelFormat::Indexed8: return NearestPaletteIndex(c.r, c.g, c.b);
    case PixelFormat::R5G6B5: return std::uint32_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
    case PixelFormat::B8G8R8:
    case PixelFormat::X8R8G8B8: return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
    }
    return 0;
}

Rgb8 UnpackPixel(PixelFormat f, std::uint32_t v)
{
    switch (f) {
    case PixelFormat::Indexed8: return DisplayPalette()[v & 0xff];
    case PixelFormat::R5G6B5: {
        std::uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        return {std::uint8_t(r << 3 | r >> 2), std::uint8_t(g << 2 | g >> 4), std::uint8_t(b << 3 | b >> 2)};
    }
    case PixelFormat::B8G8R8:
    case PixelFormat::X8R8G8B8: return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    }
    return {};
}

std::uint32_t RenderTarget::Read(int x, int y) const
{
    const std::byte* p = Row(y) + x * BytesPerPixel(format);
    switch (format) {
    case PixelFormat::Indexed8: return std::uint32_t(p[0]);
    case PixelFormat::R5G6B5: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case PixelFormat::B8G8R8: return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
    case PixelFormat::X8R8G8B8: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v & 0xffffff;
    }
    }
    return 0;
}

void RenderTarget::Write(int x, int y, std::uint32_t v) const
{
    std::byte* p = Row(y) + x * BytesPerPixel(format);
    switch (format) {
    case PixelFormat::Indexed8: p[0] = std::byte(v); break;
    case PixelFormat::R5G6B5: {
        auto s = std::uint16_t(v);
        std::memcpy(p, &s, 2);
        break;
    }
    case PixelFormat::B8G8R8:
        p[0] = std::byte(v);
        p[1] = std::byte(v >> 8);
        p[2] = std::byte(v >> 16);
        break;
    case PixelFormat::X8R8G8B8: std::memcpy(p, &v, 4); break;
    }
}
