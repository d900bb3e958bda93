// The desktop icon: a ringed planet in a disc of space with the overlays' cyan rim.
#pragma once

#include "Png.h"

#include <array>

namespace assetgen {

// The usual sizes of an application icon in the hicolor theme.
constexpr std::array<int, 8> kIconSizes{16, 22, 24, 32, 48, 64, 128, 256};

// The same art at any size, antialiased; outside the disc it is fully transparent.
RgbaImage MakeIcon(int size);

} // namespace assetgen
