// Cutting polygons and segments by a plane of the view volume (Sutherland–Hodgman).
#pragma once

#include "retained/types/D3DTypes.h"
#include "retained/pipeline/Projection.h"

#include <span>

// A camera-space polygon corner with the values interpolated across the face.
struct ClipVertex {
    D3DVECTOR p;
    float r = 0, g = 0, b = 0;  // colour, or light for textured faces
    float u = 0, v = 0;         // texture coordinates
};

// Most corners a polygon can gain from the cuts: one per plane of ClipCode::Cut.
inline constexpr int kMaxClipGrowth = 6;

// Keeps the part of the convex polygon `in` on the inside of `plane`, writing it to `out`
// (room for in.size() + 1 corners) and returning its corner count, 0 when nothing is left.
// Each cut point is computed from the inside corner toward the outside one, so the two faces
// sharing an edge get the very same point and no crack opens between them.
int ClipPolygon(std::span<const ClipVertex> in, const ClipPlane& plane, std::span<ClipVertex> out);

// Narrows the kept range [t0, t1] of the segment a + t (b - a) to the inside of `plane`;
// false when nothing is left.
bool ClipSegment(D3DVECTOR a, D3DVECTOR b, const ClipPlane& plane, float& t0, float& t1);

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t);
