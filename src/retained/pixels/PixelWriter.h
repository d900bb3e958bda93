// Writing 8-bit-per-channel colours into each pixel format, with or without ordered dithering.
// Templates on the format and the dither switch, so the inner loops never branch on them.
#pragma once

#include "retained/pixels/PixelTraits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pixel {

// 4x4 Bayer matrix, row-major; (y & 3) * 4 + (x & 3) picks the entry.
inline constexpr std::array<std::uint8_t, 16> kBayer = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

constexpr int DitherIndex(int x, int y) { return kBayer[std::size_t((y & 3) * 4 + (x & 3))]; }

// Level of v (0..255) on a scale of `levels` + 1 steps with the ordered threshold of entry b:
// floor((v * levels + t) / 255) with t = (2b + 1) * 255 / 32, so the mean offset is half a step.
constexpr std::uint8_t DitherLevel(int v, int levels, int b)
{
    return std::uint8_t((v * levels + (2 * b + 1) * 255 / 32) / 255);
}

template <int Levels>
constexpr std::array<std::array<std::uint8_t, 256>, 16> MakeDitherTable()
{
    std::array<std::array<std::uint8_t, 256>, 16> t{};
    for (int b = 0; b < 16; ++b)
        for (int v = 0; v < 256; ++v)
            t[std::size_t(b)][std::size_t(v)] = DitherLevel(v, Levels, b);
    return t;
}

inline constexpr auto kDither5 = MakeDitherTable<31>();
inline constexpr auto kDither6 = MakeDitherTable<63>();

// The 8-bit palette has two spacings: its colour cube steps by 51, its grey ramp by about 6.5.
// Ordered dither adds an offset of up to half a step before the nearest-colour lookup, a cube
// step for coloured pixels and a ramp step for near-greys, so greys stay grey and shade finely.
constexpr int kNearGrey = 24;  // largest channel spread still dithered along the grey ramp

template <int Step>
constexpr std::array<std::array<std::uint8_t, 256>, 16> MakePaletteDither()
{
    std::array<std::array<std::uint8_t, 256>, 16> t{};
    for (int b = 0; b < 16; ++b)
        for (int v = 0; v < 256; ++v) {
            // Offset (b + 0.5) / 16 - 0.5 of a step, in sixteenths rounded toward zero.
            const int offset = (2 * b - 15) * Step / 32;
            const int s = v + offset;
            t[std::size_t(b)][std::size_t(v)] = std::uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
        }
    return t;
}
inline constexpr auto kCubeDither = MakePaletteDither<51>();
inline constexpr auto kGreyDither = MakePaletteDither<7>();

template <PixelFormat F>
constexpr bool Dithers = F == PixelFormat::Indexed8 || F == PixelFormat::R5G6B5;

// Raw pixel value of an opaque colour; X8R8G8B8 gets 0xFF in its X byte. `palette` is
// PaletteInverse() for Indexed8, held by the caller so the inner loops skip the lookup's guard.
template <PixelFormat F, bool Dither>
inline std::uint32_t Pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, int x, int y,
                          const std::uint8_t* palette)
{
    if constexpr (F == PixelFormat::X8R8G8B8 || F == PixelFormat::B8G8R8) {
        (void)x, (void)y, (void)palette;
        return 0xff000000u | Px<F>::FromRgb(r << 16 | g << 8 | b);
    } else if constexpr (F == PixelFormat::R5G6B5) {
        (void)palette;
        if constexpr (Dither) {
            const auto d = std::size_t(DitherIndex(x, y));
            return std::uint32_t(kDither5[d][r]) << 11 | std::uint32_t(kDither6[d][g]) << 5 | kDither5[d][b];
        } else {
            (void)x, (void)y;
            return Px<F>::FromRgb(r << 16 | g << 8 | b);
        }
    } else {
        if constexpr (Dither) {
            const auto d = std::size_t(DitherIndex(x, y));
            const std::uint32_t hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
            const std::uint32_t lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
            const auto& t = hi - lo <= kNearGrey ? kGreyDither[d] : kCubeDither[d];
            return palette[PaletteInverseIndex(t[r], t[g], t[b])];
        } else {
            (void)x, (void)y;
            return palette[PaletteInverseIndex(r, g, b)];
        }
    }
}

template <PixelFormat F>
inline void Store(std::byte* row, int x, std::uint32_t value)
{
    Px<F>::Store(row + std::ptrdiff_t(x) * Px<F>::Bytes, value);
}

} // namespace pixel
