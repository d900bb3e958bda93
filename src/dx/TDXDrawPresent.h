// Presentation of a back buffer in a window's own 32-bit pixels: the format conversion and full
// screen's aspect-kept scaling in one pass of our own, so a frame never goes through a
// general-purpose converting or scaling draw, and a format-matched frame is written straight
// into the window's image instead of being copied there through an intermediate one.
#pragma once

#include "retained/pixels/PixelFormat.h"

#include <QRect>

#include <cstddef>
#include <cstdint>

namespace present {

// The back buffer as it lies in memory.
struct Source {
    const std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    std::ptrdiff_t pitch = 0;
    PixelFormat format = PixelFormat::X8R8G8B8;
};

// 32-bit words 0xAARRGGBB in native order (QImage's RGB32, ARGB32 and ARGB32_Premultiplied).
struct Dest {
    std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    std::ptrdiff_t pitch = 0;
    // The top byte is never read (RGB32): 32-bit pixels may be copied with their X byte as it
    // is, as Qt's own blit does, rather than made opaque one by one.
    bool ignoresAlpha = false;
    // Nothing on this side reads the pixels back (a buffer handed to the compositor): a frame
    // larger than the caches is written past them, leaving them to the next frame's rendering.
    bool writeOnly = false;
};

// The source index under the centre of destination pixel i of n, for a source s long: nearest
// sampling, exact in integers (i itself when n == s).
inline int SampleAt(int i, int n, int s)
{
    return int((2 * std::int64_t(i) + 1) * s / (2 * std::int64_t(n)));
}

// Draws the whole source scaled to `to` (destination coordinates; each destination pixel takes
// the source pixel under its centre), writing only inside `clip` and the destination, as
// opaque 0xffRRGGBB (or 32-bit pixels as they are where the top byte is ignored). 8-bit sources show through the display palette.
void Draw(const Source& source, const Dest& dest, QRect to, QRect clip);

// The same, a large area split into bands of rows drawn by up to `threads` threads of the
// rasterizer's pool (0: as many of the program's processors as are measured to help): a frame
// that outgrows the caches is bound by memory bandwidth, which one core does not use up. The
// pixels are the same for every thread count.
void DrawInBands(const Source& source, const Dest& dest, QRect to, QRect clip, int threads);

} // namespace present
