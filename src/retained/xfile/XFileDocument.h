// The objects of a .x file that make up a mesh, as parsed: meshes, frames and materials,
// before frame transforms are applied and the meshes merged.
#pragma once

#include "retained/types/MeshData.h"
#include "retained/xfile/LoadBudget.h"
#include "retained/xfile/NameHash.h"
#include "retained/xfile/XFileTokenizer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A 4x4 matrix for row vectors (p' = p * M), stored row by row as the file does.
struct XMatrix {
    std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // this * rhs: first this, then rhs.
    XMatrix operator*(const XMatrix& rhs) const;
};

struct XMaterial {
    D3DCOLOR color = 0xffffffff;
    std::string textureFile;  // empty for none
};

struct XMesh {
    std::vector<D3DVECTOR> positions;
    std::vector<std::uint32_t> faceSizes;     // corners per face, each at least 3
    std::vector<std::uint32_t> corners;       // position index per corner, checked in range
    std::vector<D3DVECTOR> normals;           // empty when the file has none
    std::vector<std::uint32_t> cornerNormals; // normal index per corner, with normals
    std::vector<TexCoord> texcoords;          // one per position, or empty
    std::vector<std::pair<std::uint32_t, D3DCOLOR>> vertexColors;  // (position, colour)
    std::vector<std::uint32_t> materials;     // indices into XFileDocument::materials
    std::vector<std::uint32_t> faceMaterials; // per face, into materials; empty without them
};

struct XChild {
    enum class Kind : std::uint8_t { Mesh, Frame };
    Kind kind;
    std::uint32_t index;
    bool reference;  // { name } rather than the object written in place
};

struct XFrame {
    XMatrix transform;
    std::vector<XChild> children;
};

struct XFileDocument {
    std::vector<XMesh> meshes;
    std::vector<XFrame> frames;  // frames[0] holds the file's top level
    std::vector<XMaterial> materials;
    // Objects some frame refers to by name; at the top level they are shown only there.
    std::vector<bool> meshReferenced;
    std::vector<bool> frameReferenced;
    // Bytes of names hashed or compared while it was read.
    std::uint64_t nameBytes = 0;
};

// Parses a whole body; throws XFileError when it is malformed. Recursion is depth-limited. What
// the document holds is spent from budget as it is read (BudgetExceeded past it).
XFileDocument ParseXFile(XTokenStream& tokens, LoadBudget& budget);
