// Faces as lists of position indices: the range check every user of mesh data makes, and the
// face's fan normal.
#pragma once

#include "retained/types/D3DTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

// The corners of a face, or none when the face has fewer than three or any of them lies outside
// the arrays (mesh data may come from anywhere, not only from the checked loader).
inline std::span<const std::uint32_t> FaceCorners(std::span<const std::uint32_t> cornerPositions,
                                                  std::uint32_t first, std::uint32_t count,
                                                  std::size_t positions)
{
    if (count < 3 || first > cornerPositions.size() || count > cornerPositions.size() - first)
        return {};
    const auto corners = cornerPositions.subspan(first, count);
    if (!std::all_of(corners.begin(), corners.end(), [&](std::uint32_t p) { return p < positions; }))
        return {};
    return corners;
}

// Newell's sum over the fan from the first corner: the area-weighted normal, not normalised,
// robust for any planar polygon. The corners must be in range.
inline D3DVECTOR FanNormal(std::span<const D3DVECTOR> positions, std::span<const std::uint32_t> corners)
{
    D3DVECTOR n{};
    const D3DVECTOR p0 = positions[corners[0]];
    for (std::size_t i = 1; i + 1 < corners.size(); ++i)
        n = n + Cross(positions[corners[i]] - p0, positions[corners[i + 1]] - p0);
    return n;
}
