#include "retained/scene/MeshBuilder.h"
#include "retained/types/Polygon.h"

#include <cmath>

void IDirect3DRMMeshBuilder::Scale(D3DVALUE sx, D3DVALUE sy, D3DVALUE sz)
{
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
    if (data_.normals.empty() || data_.cornerNormals.size() != data_.cornerPositions.size())
        GenerateSmoothNormals(data_);
    ++revision_;
}

void GenerateSmoothNormals(MeshData& data)
{
    std::vector<D3DVECTOR> sums(data.positions.size());
    const std::size_t positions = data.positions.size();
    for (const MeshFace& f : data.faces) {
        const auto c = FaceCorners(data.cornerPositions, f.firstCorner, f.cornerCount, positions);
        if (c.empty())
            continue;
        // The fan normal's length weights each face by its area.
        const D3DVECTOR n = FanNormal(data.positions, c);
        for (const std::uint32_t p : c)
            sums[p] = sums[p] + n;
    }
    data.normals.resize(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i)
        data.normals[i] = Normalized(sums[i]);
    data.cornerNormals = data.cornerPositions;
}
