// Mesh builders: polygon meshes loaded from .x files, with per-face colours and textures.
#pragma once

#include "retained/types/D3DTypes.h"
#include "retained/types/MeshData.h"

#include <cstddef>
#include <cstdint>
#include <optional>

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
    // The reader's result, or empty for nothing; true when there is a mesh.
    bool Replace(std::optional<MeshData> mesh);

    MeshData data_;
    D3DRMRENDERQUALITY quality_ = D3DRMRENDER_GOURAUD;
    std::uint64_t revision_ = 1;
};
