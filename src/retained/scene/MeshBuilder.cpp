/*
 * Holds one polygon mesh and edits it in place. Both loaders hand the reader's result to Replace,
 * which ends in SetData or Empty, so a failed load discards the previous mesh. Each change raises
 * the revision, by which derived data can be seen to be stale.
 */
#include "retained/scene/MeshBuilder.h"

#include "retained/xfile/XFileReader.h"

#include <cmath>

void IDirect3DRMMeshBuilder::Scale(D3DVALUE sx, D3DVALUE sy, D3DVALUE sz)
{
    // With factors (2, 1, 1), x positions double while x normal parts halve before normalising. A
    // zero factor leaves the normals alone, as they cannot be divided by it.
    for (auto& p : data_.positions)
        p = {p.x * sx, p.y * sy, p.z * sz};
    // Normals follow the inverse transpose of the scale, so a squashed sphere still shades right.
    if (sx != 0 && sy != 0 && sz != 0)
        for (auto& n : data_.normals)
            n = Normalized({n.x / sx, n.y / sy, n.z / sz});
    ++revision_;
}

void IDirect3DRMMeshBuilder::SetColor(D3DCOLOR color)
{
    for (auto& f : data_.faces)
        f.color = color;
    data_.vertexColors.clear();
    ++revision_;
}

void IDirect3DRMMeshBuilder::SetColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue)
{
    SetColor(D3DRMCreateColorRGB(red, green, blue));
}

void IDirect3DRMMeshBuilder::SetQuality(D3DRMRENDERQUALITY quality)
{
    quality_ = quality;
    ++revision_;
}

void IDirect3DRMMeshBuilder::Empty()
{
    data_ = MeshData{};
    ++revision_;
}

void IDirect3DRMMeshBuilder::SetData(MeshData data)
{
    data_ = std::move(data);
    // Corner normals must pair one to one with corner positions; 24 positions with 20 normals,
    // say, has them all generated afresh.
    if (data_.normals.empty() || data_.cornerNormals.size() != data_.cornerPositions.size())
        GenerateSmoothNormals(data_);
    ++revision_;
}

bool IDirect3DRMMeshBuilder::Load(const char* fileName, const char*, std::uint32_t, void*, void*)
{
    std::optional<MeshData> mesh;
    if (fileName)
        mesh = ReadXFile(fileName);
    return Replace(std::move(mesh));
}

bool IDirect3DRMMeshBuilder::LoadFromMemory(const void* data, std::size_t size)
{
    return Replace(ReadXFileFromMemory(std::span(static_cast<const std::uint8_t*>(data), size)));
}

bool IDirect3DRMMeshBuilder::Replace(std::optional<MeshData> mesh)
{
    if (!mesh) {
        Empty();
        return false;
    }
    SetData(std::move(*mesh));
    return true;
}
