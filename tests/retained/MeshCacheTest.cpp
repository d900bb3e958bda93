// What the renderer derives from a mesh: the shading corners its triangles share.
#include "retained/pipeline/MeshCache.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Two squares side by side sharing the edge of positions 1 and 4; one normal per position.
MeshData TwoSquares(D3DCOLOR left, D3DCOLOR right)
{
    MeshData d;
    d.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    d.normals.assign(6, D3DVECTOR{0, 0, -1});
    d.cornerPositions = {0, 3, 4, 1, 1, 4, 5, 2};
    d.cornerNormals = d.cornerPositions;
    d.faces = {{0, 4, left, -1}, {4, 4, right, -1}};
    return d;
}

TEST(MeshCacheTest, CornersAreSharedUntilNormalOrColourDiffers)
{
    auto texture = std::make_shared<Texture>();
    texture->width = texture->height = 1;
    texture->texels = {0xffffffff};
    struct Case {
        const char* name;
        void (*change)(MeshData&, const Ref<Texture>&);
        std::size_t corners;
        // The colour factors of the right square's corner at position 4.
        float r, g, b;
    };
    const Case cases[] = {
        {"one colour", [](MeshData& d, const Ref<Texture>&) { d.faces[1].color = d.faces[0].color; }, 6, 10, 20, 30},
        {"two colours", [](MeshData&, const Ref<Texture>&) {}, 8, 40, 50, 60},
        {"vertex colours",
         [](MeshData& d, const Ref<Texture>&) {
             d.vertexColors.assign(6, 0xff010203);
             d.vertexColors[4] = 0xff070809;
         },
         6, 7, 8, 9},
        {"textured right",
         [](MeshData& d, const Ref<Texture>& t) {
             d.faces[0].color = d.faces[1].color;
             d.texcoords.assign(6, TexCoord{});
             d.textures = {t};
             d.faces[1].texture = 0;
         },
         8, 1, 1, 1},
        {"split normals",
         [](MeshData& d, const Ref<Texture>&) {
             d.faces[1].color = d.faces[0].color;
             d.normals.push_back({0, 0, -1});
             d.normals.push_back({0, 0, -1});
             d.cornerNormals[4] = 6;  // position 1 on the right
             d.cornerNormals[5] = 7;  // position 4 on the right
         },
         8, 10, 20, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshData d = TwoSquares(0xff0a141e, 0xff28323c);
        c.change(d, texture);
        PreparedMesh m;
        PrepareMesh(d, m);
        ASSERT_EQ(m.triangles.size(), 4u);
        EXPECT_EQ(m.corners.size(), c.corners);
        // Every triangle's corners sit at its positions and use the normal its face gave them.
        for (const MeshTriangle& t : m.triangles)
            for (int k = 0; k < 3; ++k) {
                ASSERT_LT(t.c[k], m.corners.size());
                const MeshCorner& corner = m.corners[t.c[k]];
                EXPECT_EQ(corner.p, t.p[k]);
                const std::uint32_t first = d.faces[t.face].firstCorner;
                std::uint32_t expected = UINT32_MAX;
                for (std::uint32_t i = first; i < first + 4; ++i)
                    if (d.cornerPositions[i] == t.p[k])
                        expected = d.cornerNormals[i];
                EXPECT_EQ(corner.n, expected);
            }
        const MeshTriangle& right = m.triangles[2];  // the right square's fan from position 1: 1, 4, 5
        ASSERT_EQ(right.p[1], 4u);
        const MeshCorner& at4 = m.corners[right.c[1]];
        EXPECT_EQ(at4.r, c.r);
        EXPECT_EQ(at4.g, c.g);
        EXPECT_EQ(at4.b, c.b);
    }
}

// A corner without a normal of its own takes its face's normal, appended once per face.
TEST(MeshCacheTest, CornersWithoutNormalsUseTheFaceNormal)
{
    MeshData d = TwoSquares(0xff0a141e, 0xff0a141e);
    d.cornerNormals.clear();
    d.normals.clear();
    PreparedMesh m;
    PrepareMesh(d, m);
    ASSERT_EQ(m.normals.size(), 2u);
    EXPECT_EQ(m.corners.size(), 8u) << "the shared edge has one corner per face";
    for (const MeshTriangle& t : m.triangles)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(m.corners[t.c[k]].n, t.face);
}

} // namespace
