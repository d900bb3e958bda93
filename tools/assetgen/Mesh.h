// Triangle meshes as assetgen builds them, before they are written as .x text.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace assetgen {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3 operator*(double s, Vec3 a) { return a * s; }
constexpr double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 Cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(Vec3 a);
Vec3 Normalized(Vec3 a);

using Triangle = std::array<std::uint32_t, 3>;

// Faces run so that (v1 - v0) x (v2 - v0) points out of the solid: clockwise seen from
// outside in our left-handed axes. normalFaces, when present, gives each corner its normal.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Triangle> faces;
    std::vector<Vec3> normals;
    std::vector<Triangle> normalFaces;
};

struct Bounds {
    Vec3 min, max;
    Vec3 Size() const { return max - min; }
};

Bounds MeshBounds(const Mesh& mesh);

// Six times the enclosed volume; positive when the faces wind outward.
double SignedVolume6(const Mesh& mesh);

Vec3 FaceNormal(const Mesh& mesh, const Triangle& face);

// Appends another shell, shifting its indices.
void Append(Mesh& to, const Mesh& shell);

// Reverses every face when the shell's faces wind inward. Builders lay out their grids without
// caring which way round they run; the volume decides.
void OrientOutward(Mesh& shell);

// Per-corner normals: around each vertex, faces joined by edges whose faces differ by less than
// creaseDegrees form one smooth region sharing one area-weighted normal, so curved parts shade
// smoothly and deliberate edges stay sharp. Equal normals are shared.
void ComputeCreasedNormals(Mesh& mesh, double creaseDegrees);

// Normals equal to the positions' directions from the origin, one per vertex.
void ComputeRadialNormals(Mesh& mesh);

} // namespace assetgen
