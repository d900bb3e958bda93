// Filling a rectangle of a target with one raw pixel value: the viewport's clear, whole or one
// tile at a time.
#pragma once

#include "retained/pixels/PixelFormat.h"
#include "retained/types/Rect.h"

#include <cstdint>

namespace raster {

// `r` lies inside the target.
void Fill(const RenderTarget& t, const ScreenRect& r, std::uint32_t value);

} // namespace raster
