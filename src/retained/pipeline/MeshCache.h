// What the renderer derives from a mesh builder (triangles, face normals, edges, bounds), kept
// until the builder's revision changes.
#pragma once

#include "retained/scene/MeshBuilder.h"

#include <cstdint>
#include <memory>
#include <vector>

// One triangle of a face's fan: its corners' positions and shading corners, all in range.
struct MeshTriangle {
    std::uint32_t p[3];  // into MeshData::positions
    std::uint32_t c[3];  // into PreparedMesh::corners
    std::uint32_t face;
};

// A distinct position, normal and colour the triangles' corners share. Gouraud shading lights
// each once per instance and hands its vertex to the rasterizer as it is, so a corner shared by
// many triangles is neither lit nor copied again.
struct MeshCorner {
    std::uint32_t p;  // into MeshData::positions
    std::uint32_t n;  // into PreparedMesh::normals
    // What the light is multiplied by: the vertex's or the face's colour (0..255), or 1 on a
    // textured face, whose texture is modulated by the light alone.
    float r, g, b;
};

struct MeshEdge {
    std::uint32_t a, b;  // position indices
    std::uint32_t face;  // the first face that has it gives its colour
};

// Plane of a triangle in model space: the eye sees its front when n . eye > d.
struct TrianglePlane {
    float nx, ny, nz, d;
};

struct MeshPoint {
    std::uint32_t p, face;
};

struct PreparedMesh {
    std::uint64_t revision = 0;
    std::vector<MeshTriangle> triangles;       // drawable faces only, in face order
    std::vector<TrianglePlane> planes;         // one per triangle
    std::vector<D3DVECTOR> faceNormals;        // unit, zero for a face without area
    std::vector<const Texture*> faceTextures;  // null unless the face can be textured
    std::vector<D3DVECTOR> normals;            // the mesh's, then face normals for corners without one
    std::vector<MeshCorner> corners;           // in the order the triangles first use them
    std::vector<MeshEdge> edges;               // each edge of a drawable face once
    std::vector<std::uint32_t> edgeStarts;     // each position an edge starts from, once
    std::vector<MeshPoint> points;             // each position a drawable face uses, once: the edges' ends
    bool edgesOneColor = false;                // every edge has edgeColor
    D3DCOLOR edgeColor = 0;
    bool vertexColors = false;                 // one colour per position
    bool anyTexture = false;
    // Bounding sphere of the finite positions; `finite` is false when some position is not.
    D3DVECTOR center{};
    float radius = 0;
    bool finite = true;
};

// Builds the derived data of `data`; faces with fewer than three corners or with an index out of
// range are left out, as are textures that are missing, empty or inconsistent.
void PrepareMesh(const MeshData& data, PreparedMesh& out);

// Prepared meshes by builder. Entries hold weak references, so a freed builder whose address is
// reused is never mistaken for the old one.
class MeshCache {
public:
    const PreparedMesh& Get(const Ref<IDirect3DRMMeshBuilder>& builder);
    // Drops the entries of builders that no longer exist.
    void Prune();

private:
    struct Entry {
        std::weak_ptr<IDirect3DRMMeshBuilder> owner;
        const IDirect3DRMMeshBuilder* key = nullptr;
        PreparedMesh mesh;
    };
    std::vector<std::unique_ptr<Entry>> entries_;
    Entry* last_ = nullptr;  // the 400 stars share one mesh: look it up once
};
