// Pixel formats of the surfaces the engine renders into, and the fixed 256-colour palette.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The names spell the bit layout, highest bits first.
enum class PixelFormat : std::uint8_t {
    Indexed8,  // palette index into kDisplayPalette
    R5G6B5,    // 16 bits
    B8G8R8,    // 24 bits: bytes B, G, R in memory
    X8R8G8B8,  // 32 bits: the desktop's format
};

constexpr int BytesPerPixel(PixelFormat f)
{
    switch (f) {
    case PixelFormat::Indexed8: return 1;
    case PixelFormat::R5G6B5: return 2;
    case PixelFormat::B8G8R8: return 3;
    case PixelFormat::X8R8G8B8: return 4;
    }
    return 4;
}

constexpr int BitsPerPixel(PixelFormat f) { return BytesPerPixel(f) * 8; }

constexpr const char* PixelFormatName(PixelFormat f)
{
    switch (f) {
    case PixelFormat::Indexed8: return "Indexed8";
    case PixelFormat::R5G6B5: return "R5G6B5";
    case PixelFormat::B8G8R8: return "B8G8R8";
    case PixelFormat::X8R8G8B8: return "X8R8G8B8";
    }
    return "?";
}

struct Rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// The display's palette for 8-bit modes, as 0x00RRGGBB: a 6x6x6 colour cube (index
// r*36 + g*6 + b, levels 0, 51, ..., 255) followed by a 40-step grey ramp, so the grey scene
// shades smoothly.
constexpr std::array<std::uint32_t, 256> MakeDisplayPalette()
{
    std::array<std::uint32_t, 256> p{};
    std::size_t i = 0;
    for (std::uint32_t r = 0; r < 6; ++r)
        for (std::uint32_t g = 0; g < 6; ++g)
            for (std::uint32_t b = 0; b < 6; ++b)
                p[i++] = (r * 51) << 16 | (g * 51) << 8 | b * 51;
    for (std::uint32_t k = 0; k < 40; ++k) {
        const std::uint32_t v = (k * 255 + 19) / 39;
        p[i++] = v << 16 | v << 8 | v;
    }
    return p;
}
inline constexpr std::array<std::uint32_t, 256> kDisplayPalette = MakeDisplayPalette();

// Index of the palette colour at the least weighted distance 3 dr^2 + 4 dg^2 + 2 db^2 from
// (r, g, b), the first of equals.
constexpr std::uint8_t NearestPaletteEntry(int r, int g, int b)
{
    int best = 0, bestDist = 0x7fffffff;
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t c = kDisplayPalette[std::size_t(i)];
        const int dr = int(c >> 16) - r, dg = int((c >> 8) & 0xff) - g, db = int(c & 0xff) - b;
        const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < bestDist)
            bestDist = d, best = i;
    }
    return std::uint8_t(best);
}

// The inverse of the palette: for every colour with 5 bits per channel, at
// PaletteInverseIndex, the index of the nearest palette colour. Inline: 8-bit blends and text
// look a colour up per pixel, and a call per pixel showed in their profiles.
std::array<std::uint8_t, 32768> MakePaletteInverse();
inline const std::array<std::uint8_t, 32768>& PaletteInverse()
{
    static const auto table = MakePaletteInverse();
    return table;
}
constexpr std::uint32_t PaletteInverseIndex(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
}
// A 5-bit channel widened to 8 bits by repeating its top bits, as the table's colours are.
constexpr int WidenedFive(int v5) { return v5 << 3 | v5 >> 2; }
// Index of the palette colour nearest to (r, g, b).
inline std::uint8_t NearestPaletteIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return PaletteInverse()[PaletteInverseIndex(r, g, b)];
}

// The raw pixel value of a colour in a format (what a colour key holds), and back.
std::uint32_t PackPixel(PixelFormat f, Rgb8 c);
Rgb8 UnpackPixel(PixelFormat f, std::uint32_t value);
// What drawing writes for a colour: the raw value with X8R8G8B8's X byte set, as on the desktop.
inline std::uint32_t DrawnPixel(PixelFormat f, Rgb8 c)
{
    return PackPixel(f, c) | (f == PixelFormat::X8R8G8B8 ? 0xff000000u : 0u);
}

// Bytes from one row to the next for rows of `rowBytes`, in memory that is drawn into: whole
// cache lines, an odd number of them. A column of pixels then steps through every set of the
// caches; rows of a power-of-two size (1024 pixels of 32 bits are 4096 bytes) would put all rows
// of a tile on the same few sets, where they evict each other.
constexpr std::int64_t PaddedPitch(std::int64_t rowBytes)
{
    constexpr std::int64_t kLine = 64;
    const std::int64_t lines = rowBytes > 0 ? (rowBytes + kLine - 1) / kLine : 0;
    return (lines | 1) * kLine;
}

// Memory the engine renders into; owned by whoever made it (a display surface, a test).
struct RenderTarget {
    std::byte* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;  // bytes from one row to the next
    PixelFormat format = PixelFormat::X8R8G8B8;

    std::byte* Row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * pitch; }
    std::uint32_t Read(int x, int y) const;
    void Write(int x, int y, std::uint32_t value) const;
};
