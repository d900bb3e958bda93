// Filling a rectangle of a target with one raw pixel value: the viewport's clear, whole or one
// tile at a time.
#pragma once

#include "retained/pixels/PixelFormat.h"
#include "retained/types/Rect.h"

#include <cstdint>

namespace raster {

// `r` lies inside the target. `streaming`: the pixels are not wanted soon (a tile nothing is
// drawn on), so they are written past the caches instead of being read in first.
void Fill(const RenderTarget& t, const ScreenRect& r, std::uint32_t value, bool streaming = false);

} // namespace raster
