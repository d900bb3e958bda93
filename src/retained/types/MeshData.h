// A polygon mesh as plain data: positions, faces as runs of corners, normals, texture
// coordinates, colours and textures. What the .x reader produces and a mesh builder holds.
#pragma once

#include "retained/types/D3DTypes.h"
#include "retained/types/Texture.h"

#include <cstdint>
#include <vector>

struct TexCoord {
    float u = 0, v = 0;
};

// A polygon of cornerCount corners, stored from firstCorner in the corner arrays.
struct MeshFace {
    std::uint32_t firstCorner = 0;
    std::uint32_t cornerCount = 0;
    D3DCOLOR color = 0xffffffff;
    std::int32_t texture = -1;  // index into MeshData::textures, -1 for none
};

struct MeshData {
    std::vector<D3DVECTOR> positions;
    std::vector<D3DVECTOR> normals;          // unit vectors; at least one per position after Load
    std::vector<TexCoord> texcoords;         // one per position, or empty
    std::vector<D3DCOLOR> vertexColors;      // one per position, or empty
    std::vector<MeshFace> faces;
    std::vector<std::uint32_t> cornerPositions;  // position index per corner
    std::vector<std::uint32_t> cornerNormals;    // normal index per corner
    std::vector<Ref<Texture>> textures;
};

// Smooth vertex normals (area-weighted face normals summed per position), one per position,
// with cornerNormals pointing at them; for meshes whose file has none.
void GenerateSmoothNormals(MeshData& data);
