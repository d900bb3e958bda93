// Arbitrary bytes into the .x loader: no crash, leak or sanitizer report, and whatever it keeps
// is a consistent mesh (every index in range), or nothing at all.
#include "retained/scene/MeshBuilder.h"

#include <cstddef>
#include <cstdint>

namespace {

void Require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void CheckMesh(const MeshData& d)
{
    Require(!d.faces.empty());
    Require(d.cornerNormals.size() == d.cornerPositions.size());
    Require(d.normals.size() >= d.positions.size());
    Require(d.texcoords.empty() || d.texcoords.size() == d.positions.size());
    Require(d.vertexColors.empty() || d.vertexColors.size() == d.positions.size());
    for (std::uint32_t p : d.cornerPositions)
        Require(p < d.positions.size());
    for (std::uint32_t n : d.cornerNormals)
        Require(n < d.normals.size());
    std::size_t corners = 0;
    for (const MeshFace& f : d.faces) {
        Require(f.firstCorner == corners && f.cornerCount >= 3);
        corners += f.cornerCount;
        Require(f.texture == -1 || (f.texture >= 0 && std::size_t(f.texture) < d.textures.size()));
    }
    Require(corners == d.cornerPositions.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    IDirect3DRMMeshBuilder builder;
    if (builder.LoadFromMemory(data, size))
        CheckMesh(builder.Data());
    else
        Require(builder.IsEmpty() && builder.Data().positions.empty());
    return 0;
}
