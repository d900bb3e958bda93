// Vertices are transformed and lit four at a time where they can be, one at a time elsewhere
// (a mesh that may need cutting, more lights than the batch holds). Both must give the same
// pixels: the scenes below differ only in which path their vertices take.
#include "RenderFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Paths {
    bool oneAtATimeTransform;  // an unused position at NaN makes the mesh one that may need cutting
    bool oneAtATimeLight;      // a fifth, black light adds nothing but is more than a batch holds
};

struct Picture {
    std::vector<std::byte> pixels;
    std::vector<std::uint32_t> depth;  // the part of a vertex's value a pixel shows least
    bool operator==(const Picture&) const = default;
};

Picture Draw(D3DRMRENDERQUALITY quality, Paths paths)
{
    rendertest::Scene s(96, 96);
    MeshData sphere = rendertest::Sphere(24, 12, 1.6f, 0xffc08040);
    // A second colour on some faces, so shared positions carry more than one corner.
    for (std::size_t f = 0; f < sphere.faces.size(); f += 3)
        sphere.faces[f].color = 0xff40a0e0;
    if (paths.oneAtATimeTransform)
        sphere.positions.push_back({NAN, NAN, NAN});
    s.Add(std::move(sphere), quality, {0.3f, -0.2f, 5});
    s.frames.back()->SetOrientation(s.root.get(), 0.3f, 0.5f, 1, 0.2f, 1, 0);
    s.Light(D3DRMLIGHT_AMBIENT, 0.1f, 0.15f, 0.2f);
    s.Light(D3DRMLIGHT_DIRECTIONAL, 0.9f, 0.7f, 0.3f, {0.4f, -0.3f, 1});
    s.Light(D3DRMLIGHT_DIRECTIONAL, 0.2f, 0.6f, 0.9f, {-0.7f, 0.2f, 0.5f});
    s.Light(D3DRMLIGHT_DIRECTIONAL, 0.5f, 0.5f, 0.5f, {0.1f, 0.9f, 0.2f});
    s.Light(D3DRMLIGHT_DIRECTIONAL, 0.3f, 0.1f, 0.4f, {0, 0, -1});
    if (paths.oneAtATimeLight)
        s.Light(D3DRMLIGHT_DIRECTIONAL, 0, 0, 0, {0.5f, 0.5f, 0.5f});
    s.Draw();
    return {s.memory, s.device->DepthBuffer()};
}

TEST(RenderVertexBatchTest, BatchedAndSingleVerticesDrawTheSamePixels)
{
    for (D3DRMRENDERQUALITY quality : {D3DRMRENDER_GOURAUD, D3DRMRENDER_FLAT, D3DRMRENDER_WIREFRAME}) {
        SCOPED_TRACE(quality);
        const Picture batched = Draw(quality, {false, false});
        int drawn = 0;
        for (std::size_t i = 0; i < batched.pixels.size(); i += 4)
            drawn += batched.pixels[i] != std::byte{0} || batched.pixels[i + 1] != std::byte{0} ||
                     batched.pixels[i + 2] != std::byte{0};
        EXPECT_GT(drawn, 300);
        for (Paths paths : {Paths{true, false}, Paths{false, true}, Paths{true, true}}) {
            SCOPED_TRACE(testing::Message() << "transform one at a time " << paths.oneAtATimeTransform
                                            << ", light one at a time " << paths.oneAtATimeLight);
            EXPECT_TRUE(Draw(quality, paths) == batched);
        }
    }
}

} // namespace
