/*
 * Measures, joins and orients indexed triangle meshes and gives them normals. Positions and
 * normals have separate index lists that run in parallel, so whatever shifts or reverses the faces
 * does the same to normalFaces. Winding comes from the signed volume, and creased normals from the
 * winding, so a shell has to be oriented before its normals are computed; turning it afterwards
 * would leave them pointing inward.
 */
#include "Mesh.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

namespace assetgen {

double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

Vec3 Normalized(Vec3 a)
{
    const double len = Length(a);
    // A zero vector stays zero instead of dividing by zero.
    return len > 0 ? a * (1.0 / len) : Vec3{};
}

Bounds MeshBounds(const Mesh& mesh)
{
    if (mesh.positions.empty()) return {};
    // Starts from a real point, since a zero box would stretch to the origin for a mesh lying away
    // from it.
    Bounds b{mesh.positions.front(), mesh.positions.front()};
    for (const Vec3& p : mesh.positions) {
        b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
        b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
    }
    return b;
}

double SignedVolume6(const Mesh& mesh)
{
    // Each face adds the signed volume of its tetrahedron with the origin. For a closed shell the
    // parts outside cancel, so the origin may lie anywhere.
    double sum = 0;
    for (const Triangle& f : mesh.faces)
        sum += Dot(mesh.positions[f[0]], Cross(mesh.positions[f[1]], mesh.positions[f[2]]));
    return sum;
}

Vec3 FaceNormal(const Mesh& mesh, const Triangle& f)
{
    const Vec3 v0 = mesh.positions[f[0]];
    // Left unnormalised: its length is twice the face's area, which ComputeCreasedNormals uses as
    // the weight.
    return Cross(mesh.positions[f[1]] - v0, mesh.positions[f[2]] - v0);
}

void Append(Mesh& to, const Mesh& shell)
{
    // Both offsets are taken before the vectors grow. With 10 positions already there, face {0, 1,
    // 2} becomes {10, 11, 12}.
    const auto base = static_cast<std::uint32_t>(to.positions.size());
    const auto normalBase = static_cast<std::uint32_t>(to.normals.size());
    to.positions.insert(to.positions.end(), shell.positions.begin(), shell.positions.end());
    to.normals.insert(to.normals.end(), shell.normals.begin(), shell.normals.end());
    for (const Triangle& f : shell.faces) to.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    for (const Triangle& f : shell.normalFaces)
        to.normalFaces.push_back({f[0] + normalBase, f[1] + normalBase, f[2] + normalBase});
}

void OrientOutward(Mesh& shell)
{
    if (SignedVolume6(shell) >= 0) return;
    for (Triangle& f : shell.faces) std::swap(f[1], f[2]);
    // Swapped alike, so each corner keeps its own normal.
    for (Triangle& f : shell.normalFaces) std::swap(f[1], f[2]);
}

void ComputeCreasedNormals(Mesh& mesh, double creaseDegrees)
{
    const double cosCrease = std::cos(creaseDegrees * std::numbers::pi / 180.0);
    std::vector<Vec3> faceNormals;   // area-weighted
    for (const Triangle& f : mesh.faces) faceNormals.push_back(FaceNormal(mesh, f));

    // Corners (3 per face) that share a vertex join one group when their faces meet across an
    // edge gentler than the crease; a vertex thus gets one normal per smooth region around it.
    std::vector<std::uint32_t> group(3 * mesh.faces.size());
    for (std::uint32_t i = 0; i < group.size(); ++i) group[i] = i;
    // Union-find: a root is its own parent, and the walk shortens the path as it goes.
    auto find = [&](std::uint32_t c) {
        while (group[c] != c) c = group[c] = group[group[c]];
        return c;
    };
    auto corner = [&](std::uint32_t face, std::uint32_t vertex) {
        const Triangle& f = mesh.faces[face];
        // Corner 14 is slot 2 of face 4; c / 3 and c % 3 undo this below.
        return 3 * face + (f[0] == vertex ? 0 : f[1] == vertex ? 1 : 2);
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> firstFace;
    for (std::uint32_t i = 0; i < mesh.faces.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t a = mesh.faces[i][c], b = mesh.faces[i][(c + 1) % 3];
            // Neighbours run along a shared edge in opposite directions, so the key is sorted.
            // Further faces on an edge are compared with the first one only.
            auto [it, added] = firstFace.try_emplace(std::minmax(a, b), i);
            if (added) continue;
            const std::uint32_t other = it->second;
            const Vec3 n = faceNormals[i], m = faceNormals[other];
            // The cosine test without a division. At 40 degrees the limit is 0.766: faces 30
            // degrees apart (0.866) join, 50 apart (0.643) stay split. A face without area gives 0
            // < 0 and joins.
            if (Dot(n, m) < cosCrease * Length(n) * Length(m)) continue;
            // Each end of the edge is joined separately, so a crease can fade out at one vertex
            // and stay sharp at the other.
            group[find(corner(i, a))] = find(corner(other, a));
            group[find(corner(i, b))] = find(corner(other, b));
        }
    }
    std::vector<Vec3> sums(group.size());
    for (std::uint32_t c = 0; c < group.size(); ++c) sums[find(c)] = sums[find(c)] + faceNormals[c / 3];

    // Rounded to the precision the file keeps, so equal normals meet in one entry.
    auto key = [](Vec3 n) {
        return std::make_tuple(std::llround(n.x * 1e6), std::llround(n.y * 1e6), std::llround(n.z * 1e6));
    };
    std::map<std::tuple<long long, long long, long long>, std::uint32_t> shared;
    mesh.normals.clear();
    mesh.normalFaces.assign(mesh.faces.size(), Triangle{});
    for (std::uint32_t c = 0; c < group.size(); ++c) {
        const Vec3 n = Normalized(sums[find(c)]);
        auto [it, added] = shared.try_emplace(key(n), static_cast<std::uint32_t>(mesh.normals.size()));
        if (added) mesh.normals.push_back(n);
        mesh.normalFaces[c / 3][c % 3] = it->second;
    }
}

void ComputeRadialNormals(Mesh& mesh)
{
    mesh.normals.clear();
    for (const Vec3& p : mesh.positions) mesh.normals.push_back(Normalized(p));
    // One normal per position in the same order, so the face indices serve for both.
    mesh.normalFaces = mesh.faces;
}

} // namespace assetgen
