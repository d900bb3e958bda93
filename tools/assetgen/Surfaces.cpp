/*
 * Builds closed shells as stacks of rings. Revolve turns a profile into rings and TubeRings sweeps
 * an ellipse along a planar curve; ShellFromRings then stitches neighbouring rings and settles the
 * winding. Bezier3 supplies the points and directions for both kinds of shape.
 */
#include "Surfaces.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace assetgen {

Mesh ShellFromRings(const RingStack& rings)
{
    Mesh mesh;
    std::vector<std::uint32_t> start;
    for (const auto& ring : rings) {
        start.push_back(static_cast<std::uint32_t>(mesh.positions.size()));
        mesh.positions.insert(mesh.positions.end(), ring.begin(), ring.end());
    }
    for (std::size_t i = 0; i + 1 < rings.size(); ++i) {
        // The larger size is the round ring's when the other is a pole. Two round rings must have
        // equally many points, or the indices would run past the smaller one.
        const auto n = static_cast<std::uint32_t>(std::max(rings[i].size(), rings[i + 1].size()));
        const bool lowerPole = rings[i].size() == 1;
        const bool upperPole = rings[i + 1].size() == 1;
        // The modulo closes the ring: with n = 36, the quad at j = 35 takes point 0 as its next
        // corner.
        auto lower = [&](std::uint32_t j) { return start[i] + (lowerPole ? 0 : j % n); };
        auto upper = [&](std::uint32_t j) { return start[i + 1] + (upperPole ? 0 : j % n); };
        for (std::uint32_t j = 0; j < n; ++j) {
            // Quad a b c d; a pole collapses one of its two triangles.
            const std::uint32_t a = lower(j), b = lower(j + 1), c = upper(j + 1), d = upper(j);
            // At a lower pole a equals b, at an upper one c equals d; the triangle holding both
            // would have no area. Two poles in a row add nothing.
            if (!lowerPole) mesh.faces.push_back({a, b, c});
            if (!upperPole) mesh.faces.push_back({a, c, d});
        }
    }
    OrientOutward(mesh);
    return mesh;
}

Mesh Revolve(const std::vector<ProfilePoint>& profile, int segments)
{
    RingStack rings;
    for (const ProfilePoint& p : profile) {
        // One point on the axis instead of a whole ring of coinciding ones.
        if (p.r <= 0) {
            rings.push_back({Vec3{0, p.y, 0}});
            continue;
        }
        std::vector<Vec3> ring;
        // Stops short of the full turn, so the seam has no doubled points and can shade smoothly.
        for (int j = 0; j < segments; ++j) {
            const double a = 2 * std::numbers::pi * j / segments;
            ring.push_back({p.r * std::cos(a), p.y, p.r * std::sin(a)});
        }
        rings.push_back(std::move(ring));
    }
    return ShellFromRings(rings);
}

Vec3 Bezier3::At(double t) const
{
    const double s = 1 - t;
    return s * s * s * p0 + 3 * s * s * t * p1 + 3 * s * t * t * p2 + t * t * t * p3;
}

Vec3 Bezier3::Tangent(double t) const
{
    const double s = 1 - t;
    // The curve's derivative; it is zero at an end whose two control points coincide.
    return 3 * s * s * (p1 - p0) + 6 * s * t * (p2 - p1) + 3 * t * t * (p3 - p2);
}

std::vector<ProfilePoint> SampleProfile(const Bezier3& curve, int samples, bool includeFirst)
{
    std::vector<ProfilePoint> out;
    for (int i = includeFirst ? 0 : 1; i <= samples; ++i) {
        const Vec3 p = curve.At(static_cast<double>(i) / samples);
        out.push_back({p.x, p.y});
    }
    return out;
}

RingStack TubeRings(const std::vector<TubeSample>& samples, int segments)
{
    RingStack rings;
    // The centre of the first ring, in that ring's plane, makes the cap flat. There must be at
    // least one sample.
    rings.push_back({samples.front().centre});
    const Vec3 across{0, 0, 1};
    for (const TubeSample& s : samples) {
        // Perpendicular to the curve within its plane: a tangent along +x gives +y. With `across`
        // fixed, the rings don't twist against each other.
        const Vec3 side = Normalized(Cross(across, s.tangent));
        std::vector<Vec3> ring;
        for (int j = 0; j < segments; ++j) {
            const double a = 2 * std::numbers::pi * j / segments;
            ring.push_back(s.centre + side * (s.inPlane * std::cos(a)) + across * (s.across * std::sin(a)));
        }
        rings.push_back(std::move(ring));
    }
    rings.push_back({samples.back().centre});
    return rings;
}

} // namespace assetgen
