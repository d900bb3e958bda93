// The pixel codec: how each format loads, stores, packs and unpacks a pixel, and how it
// blends, one traits struct per format so inner loops are specialised at compile time instead
// of switching per pixel. The rasterizer, the display surfaces and the overlay blends all use
// these. Colours in transit are 0x00RRGGBB.
#pragma once

#include "retained/pixels/PixelFormat.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace pixel {

// Round-to-nearest of (s * a + d * (255 - a)) / 255 for channels and weights in 0..255,
// without a division (exact over the whole range).
constexpr std::uint32_t Mix(std::uint32_t s, std::uint32_t d, std::uint32_t a)
{
    std::uint32_t t = s * a + d * (255 - a) + 128;
    return (t + (t >> 8)) >> 8;
}

// Mix applied to the three channels of 0x00RRGGBB values at once: red and blue share one
// multiply (their 16-bit lanes cannot carry into each other), green takes another.
inline std::uint32_t MixRgb(std::uint32_t s, std::uint32_t d, std::uint32_t a)
{
    const std::uint32_t ia = 255 - a;
    std::uint32_t rb = (s & 0xff00ff) * a + (d & 0xff00ff) * ia + 0x800080;
    rb = ((rb + ((rb >> 8) & 0xff00ff)) >> 8) & 0xff00ff;
    std::uint32_t g = ((s >> 8) & 0xff) * a + ((d >> 8) & 0xff) * ia + 128;
    g = (g + (g >> 8)) >> 8;
    return rb | (g << 8);
}

// Per format: Bytes per pixel; KeyMask, the bits of a raw value that take part in colour keys
// and reads; Load and Store of a raw value at p; ToRgb and FromRgb between a raw value and
// 0x00RRGGBB (FromRgb picks the nearest, without dithering; the X byte comes out 0); Blend of
// two raw values with weight a for the first; CanBlend, whether Blend mixes at all.
template <PixelFormat F>
struct Px;

// Load and Store of a pixel that is one unsigned integer T in memory.
template <typename T>
struct WholePixel {
    static constexpr int Bytes = sizeof(T);
    static std::uint32_t Load(const void* p)
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void Store(void* p, std::uint32_t v)
    {
        const auto w = T(v);
        std::memcpy(p, &w, sizeof w);
    }
};

template <>
struct Px<PixelFormat::Indexed8> : WholePixel<std::uint8_t> {
    static constexpr std::uint32_t KeyMask = 0xff;
    static constexpr bool CanBlend = false;  // a palette destination is always drawn opaque
    static std::uint32_t ToRgb(std::uint32_t v) { return kDisplayPalette[v & 0xff]; }
    static std::uint32_t FromRgb(std::uint32_t c)
    {
        return NearestPaletteIndex(std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c));
    }
    static std::uint32_t Blend(std::uint32_t s, std::uint32_t, std::uint32_t) { return s; }
};

template <>
struct Px<PixelFormat::R5G6B5> : WholePixel<std::uint16_t> {
    static constexpr std::uint32_t KeyMask = 0xffff;
    static constexpr bool CanBlend = true;
    static std::uint32_t ToRgb(std::uint32_t v)
    {
        std::uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    }
    static std::uint32_t FromRgb(std::uint32_t c)
    {
        return ((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31);
    }
    // Blended in the surface's own channel precision.
    static std::uint32_t Blend(std::uint32_t s, std::uint32_t d, std::uint32_t a)
    {
        std::uint32_t r = Mix(s >> 11, d >> 11, a);
        std::uint32_t g = Mix((s >> 5) & 63, (d >> 5) & 63, a);
        std::uint32_t b = Mix(s & 31, d & 31, a);
        return r << 11 | g << 5 | b;
    }
};

template <>
struct Px<PixelFormat::B8G8R8> {
    static constexpr int Bytes = 3;
    static constexpr std::uint32_t KeyMask = 0xffffff;
    static constexpr bool CanBlend = true;
    static std::uint32_t Load(const void* p)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16;
    }
    static void Store(void* p, std::uint32_t v)
    {
        auto* b = static_cast<std::uint8_t*>(p);
        b[0] = std::uint8_t(v);
        b[1] = std::uint8_t(v >> 8);
        b[2] = std::uint8_t(v >> 16);
    }
    static std::uint32_t ToRgb(std::uint32_t v) { return v & 0xffffff; }
    static std::uint32_t FromRgb(std::uint32_t c) { return c & 0xffffff; }
    static std::uint32_t Blend(std::uint32_t s, std::uint32_t d, std::uint32_t a) { return MixRgb(s, d, a); }
};

template <>
struct Px<PixelFormat::X8R8G8B8> : WholePixel<std::uint32_t> {
    static constexpr std::uint32_t KeyMask = 0xffffff;  // the X byte never takes part
    static constexpr bool CanBlend = true;
    static std::uint32_t ToRgb(std::uint32_t v) { return v & 0xffffff; }
    static std::uint32_t FromRgb(std::uint32_t c) { return c & 0xffffff; }
    static std::uint32_t Blend(std::uint32_t s, std::uint32_t d, std::uint32_t a) { return MixRgb(s, d, a); }
};

// A raw value of format S as a raw value of format D (through RGB when they differ).
template <PixelFormat S, PixelFormat D>
inline std::uint32_t Convert(std::uint32_t v)
{
    if constexpr (S == D)
        return v;
    else
        return Px<D>::FromRgb(Px<S>::ToRgb(v));
}

// Calls fn(std::integral_constant<PixelFormat, F>{}) for the run-time format.
template <typename Fn>
decltype(auto) WithFormat(PixelFormat f, Fn&& fn)
{
    switch (f) {
    case PixelFormat::Indexed8: return fn(std::integral_constant<PixelFormat, PixelFormat::Indexed8>{});
    case PixelFormat::R5G6B5: return fn(std::integral_constant<PixelFormat, PixelFormat::R5G6B5>{});
    case PixelFormat::B8G8R8: return fn(std::integral_constant<PixelFormat, PixelFormat::B8G8R8>{});
    case PixelFormat::X8R8G8B8: break;
    }
    return fn(std::integral_constant<PixelFormat, PixelFormat::X8R8G8B8>{});
}

} // namespace pixel
