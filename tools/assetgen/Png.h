// Pictures with an alpha channel and their PNG encoding (8-bit RGBA, no interlace).
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <vector>

namespace assetgen {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(Rgba, Rgba) = default;
};

using RgbaImage = Picture<Rgba>;

std::vector<std::uint8_t> EncodePng(const RgbaImage& image);

} // namespace assetgen
