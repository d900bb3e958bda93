// Closed shells from stacks of rings: surfaces of revolution and swept tubes.
#pragma once

#include "Mesh.h"

#include <vector>

namespace assetgen {

// A stack of rings, each either one pole point or `n` points around; the first and the last
// are poles, so the shell is closed. Neighbouring rings are stitched with triangles.
using RingStack = std::vector<std::vector<Vec3>>;
Mesh ShellFromRings(const RingStack& rings);

struct ProfilePoint {
    double r, y;
};

// Turns a profile about the y axis. The first and last points must lie on the axis (r == 0).
Mesh Revolve(const std::vector<ProfilePoint>& profile, int segments);

struct Bezier3 {
    Vec3 p0, p1, p2, p3;
    Vec3 At(double t) const;
    Vec3 Tangent(double t) const;   // not normalised
};
// A curve drawn in the (r, y) plane as profile points, samples + 1 of them evenly in the
// parameter, or without the first when it is already in the profile.
std::vector<ProfilePoint> SampleProfile(const Bezier3& curve, int samples, bool includeFirst);

// A tube along a curve lying in the z = 0 plane, with an elliptic cross-section whose half-axes
// are `inPlane` (in the curve's plane) and `across` (along z) at each sample. Both ends are
// closed with flat caps.
struct TubeSample {
    Vec3 centre;
    Vec3 tangent;
    double inPlane, across;
};
RingStack TubeRings(const std::vector<TubeSample>& samples, int segments);

} // namespace assetgen
