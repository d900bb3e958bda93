// Filling a rectangle of a target with one raw pixel value: the viewport's clear, whole or one
// tile at a time.
#pragma once

#include "retained/pixels/PixelFormat.h"
#include "retained/types/Rect.h"

#include <cstdint>

namespace raster {

class ThreadChoice;

// `r` lies inside the target.
void Fill(const RenderTarget& t, const ScreenRect& r, std::uint32_t value);

// The same in bands of rows on the shared pool's threads when `r` holds at least kBandBytes: a
// large fill is bound by memory bandwidth, which one core does not use up. `threads` is the
// count asked for; 0: as many as `choice` measures to help (ThreadChoice.h).
inline constexpr std::int64_t kBandBytes = std::int64_t(2) << 20;
void FillInBands(const RenderTarget& t, const ScreenRect& r, std::uint32_t value, int threads, ThreadChoice& choice);

} // namespace raster
