// Mesh builders: polygon meshes loaded from .x files, with per-face colours and textures.
#pragma once

#include "retained/types/D3DTypes.h"
#include "retained/types/Texture.h"

#include <cstdint>
#include <string>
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

class IDirect3DRMMeshBuilder {
public:
    // Reads a .x file (text, binary or compressed). Any failure leaves the builder empty and
    // returns false; nothing is thrown. Textures named in the file load from the current directory.
    bool Load(const char* fileName, const char* objectName = nullptr,
              std::uint32_t loadOptions = D3DRMLOAD_FROMFILE, void* loadTextureCallback = nullptr,
              void* callbackArg = nullptr);
    // Same, from a file's bytes (what the fuzzer and the tests feed).
    bool LoadFromMemory(const void* data, std::size_t size);

    void Scale(D3DVALUE sx, D3DVALUE sy, D3DVALUE sz);
    void SetColor(D3DCOLOR color);
    void SetColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue);
    void SetQuality(D3DRMRENDERQUALITY quality);
    D3DRMRENDERQUALITY GetQuality() const { return quality_; }

    void Empty();
    bool IsEmpty() const { return data_.faces.empty(); }
    const MeshData& Data() const { return data_; }
    // Replaces the whole mesh (the loader's result, or a test's own mesh); normals are made if missing.
    void SetData(MeshData data);
    // Increases on every change, so a renderer can keep derived data until the mesh changes.
    std::uint64_t Revision() const { return revision_; }

private:
    MeshData data_;
    D3DRMRENDERQUALITY quality_ = D3DRMRENDER_GOURAUD;
    std::uint64_t revision_ = 1;
};

// Smooth vertex normals (area-weighted face normals summed per position), one per position,
// with cornerNormals pointing at them; for meshes whose file has none.
void GenerateSmoothNormals(MeshData& data);
