// Planet, debris and star meshes.
#include "Shapes.h"
#include "Surfaces.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace assetgen {
namespace {

// For shapes that are star-shaped about the origin: a face winds outward exactly when the
// tetrahedron it spans with the origin has positive volume.
void WindAwayFromOrigin(Mesh& mesh)
{
    for (Triangle& f : mesh.faces) {
        const Vec3 a = mesh.positions[f[0]], b = mesh.positions[f[1]], c = mesh.positions[f[2]];
        if (Dot(a, Cross(b, c)) < 0) std::swap(f[1], f[2]);
    }
}

Mesh Icosahedron()
{
    const double g = (1 + std::sqrt(5.0)) / 2;
    Mesh mesh;
    for (double s : {-1.0, 1.0})
        for (double t : {-g, g}) {
            mesh.positions.push_back({0, s, t});
            mesh.positions.push_back({s, t, 0});
            mesh.positions.push_back({t, 0, s});
        }
    // Every three corners two units apart from one another make a face.
    const auto n = static_cast<std::uint32_t>(mesh.positions.size());
    auto edge = [&](std::uint32_t i, std::uint32_t j) {
        return std::abs(Length(mesh.positions[i] - mesh.positions[j]) - 2.0) < 1e-9;
    };
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = i + 1; j < n; ++j)
            for (std::uint32_t k = j + 1; k < n; ++k)
                if (edge(i, j) && edge(j, k) && edge(i, k)) mesh.faces.push_back({i, j, k});
    WindAwayFromOrigin(mesh);
    return mesh;
}

// Splits every face in four, the new corners pushed out onto the unit sphere.
Mesh Subdivide(const Mesh& in)
{
    Mesh out;
    for (const Vec3& p : in.positions) out.positions.push_back(Normalized(p));
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middles;
    auto middle = [&](std::uint32_t a, std::uint32_t b) {
        auto [it, added] = middles.try_emplace(std::minmax(a, b), static_cast<std::uint32_t>(out.positions.size()));
        if (added) out.positions.push_back(Normalized(out.positions[a] + out.positions[b]));
        return it->second;
    };
    for (const Triangle& f : in.faces) {
        const std::uint32_t ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
        out.faces.push_back({f[0], ab, ca});
        out.faces.push_back({ab, f[1], bc});
        out.faces.push_back({ca, bc, f[2]});
        out.faces.push_back({ab, bc, ca});
    }
    return out;
}

// Our own fixed-seed generator for the debris, apart from the program's shared one.
class ShapeNoise {
public:
    double Next()   // in [0, 1)
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 4294967296.0;
    }

private:
    std::uint32_t state_ = 0x5eed1e55u;
};

} // namespace

Mesh MakePlanet(double radius, int segments, int rings)
{
    std::vector<ProfilePoint> profile;
    for (int i = 0; i <= rings; ++i) {
        const double a = std::numbers::pi * i / rings;
        profile.push_back({i == 0 || i == rings ? 0.0 : radius * std::sin(a), -radius * std::cos(a)});
    }
    Mesh planet = Revolve(profile, segments);
    ComputeRadialNormals(planet);
    return planet;
}

Mesh MakeDebris()
{
    Mesh chunk = Subdivide(Icosahedron());
    ShapeNoise noise;
    for (Vec3& p : chunk.positions) {
        const double bump = 1.0 + 0.44 * (noise.Next() - 0.5);
        p = Vec3{p.x * 1.0, p.y * 0.62, p.z * 0.85} * bump;
    }
    // Broken-off sides: whatever lies beyond a plane is pulled in along its ray onto it, which
    // keeps the shape star-shaped about the origin and every face wound outward.
    struct Cut {
        Vec3 normal;
        double distance;
    };
    for (Cut cut : {Cut{Normalized({1.0, 0.3, 0.2}), 0.72}, Cut{Normalized({-0.4, -1.0, 0.3}), 0.42},
                    Cut{Normalized({0.2, 0.5, -1.0}), 0.6}}) {
        for (Vec3& p : chunk.positions) {
            const double along = Dot(p, cut.normal);
            if (along > cut.distance) p = p * (cut.distance / along);
        }
    }
    const Bounds b = MeshBounds(chunk);
    const Vec3 size = b.Size();
    const double scale = 1500.0 / std::max({size.x, size.y, size.z});
    const Vec3 centre = (b.min + b.max) * 0.5;
    for (Vec3& p : chunk.positions) p = (p - centre) * scale;
    return chunk;
}

Mesh MakeStar()
{
    // Six spikes along the axes; each octant's inner corner joins the three tips around it.
    constexpr double tip = 10.0, inner = 1.8;
    Mesh star;
    for (double s : {tip, -tip}) {
        star.positions.push_back({s, 0, 0});
        star.positions.push_back({0, s, 0});
        star.positions.push_back({0, 0, s});
    }
    for (int octant = 0; octant < 8; ++octant) {
        const bool nx = octant & 1, ny = octant & 2, nz = octant & 4;
        const auto centre = static_cast<std::uint32_t>(star.positions.size());
        star.positions.push_back({nx ? -inner : inner, ny ? -inner : inner, nz ? -inner : inner});
        const std::uint32_t x = nx ? 3 : 0, y = ny ? 4 : 1, z = nz ? 5 : 2;
        star.faces.push_back({centre, x, y});
        star.faces.push_back({centre, y, z});
        star.faces.push_back({centre, z, x});
    }
    WindAwayFromOrigin(star);
    return star;
}

} // namespace assetgen
