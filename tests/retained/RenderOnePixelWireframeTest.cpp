// A wireframe mesh inside one pixel (a far star) is drawn as that pixel alone; the picture and
// the depth buffer must be what drawing every edge leaves.
#include "RenderFixture.h"

#include "retained/pipeline/Pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

struct Lcg {
    std::uint32_t seed = 2024;
    float Range(float lo, float hi)
    {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    }
};

struct Picture {
    std::vector<std::byte> pixels;
    std::vector<std::uint32_t> depth;
    std::map<std::uint32_t, int> colors;
};

// Stars of three colours and sizes, from a ten-thousandth (one pixel) to a few pixels across,
// crowded so many share pixels, among squares just in front of and behind them. Some lie on
// pixel borders, off the screen's edge, or behind the eye.
Picture Draw(bool onePixel, bool zBuffer)
{
    DeviceOptions options{D3DRMCOLORMODEL::RGB, zBuffer, false};
    options.pipeline.onePixelWireframes = onePixel;
    rendertest::Scene s(64, 64, PixelFormat::X8R8G8B8, options);
    s.Light(D3DRMLIGHT_AMBIENT, 1, 1, 1);
    s.Add(rendertest::Square(-3, 0, 19.99f, 3, 0xff204080), D3DRMRENDER_FLAT);
    s.Add(rendertest::Square(3, 0, 20.01f, 3, 0xff804020), D3DRMRENDER_FLAT);
    const D3DCOLOR colors[] = {0xffff0000, 0xff00ff00, 0xff0000ff};
    const float scales[] = {0.0001f, 0.0001f, 0.03f};
    std::vector<Ref<IDirect3DRMMeshBuilder>> stars;
    for (int i = 0; i < 3; ++i) {
        Ref<IDirect3DRMMeshBuilder> star;
        s.d3drm.CreateMeshBuilder(star);
        star->SetData(rendertest::Cube(1, colors[i]));
        star->Scale(scales[i], scales[i], scales[i]);
        star->SetQuality(D3DRMRENDER_WIREFRAME);
        stars.push_back(star);
    }
    Lcg rng;
    auto place = [&](const Ref<IDirect3DRMMeshBuilder>& star, D3DVECTOR at) {
        Ref<IDirect3DRMFrame> f;
        s.d3drm.CreateFrame(s.root.get(), f);
        f->SetPosition(s.root.get(), at.x, at.y, at.z);
        f->SetOrientation(s.root.get(), rng.Range(-1, 1), rng.Range(-1, 1), 1, 0, 1, 0);
        f->AddVisual(star);
        s.frames.push_back(f);
    };
    for (int i = 0; i < 600; ++i) {
        // 3.2 pixels per unit at z = 20: 600 stars on about 1 400 pixels.
        const float z = i % 50 == 0 ? rng.Range(-1, 1) : rng.Range(19.98f, 20.02f);
        place(stars[std::size_t(i % 3)], {rng.Range(-6, 6), rng.Range(-6, 6), z});
    }
    for (float x : {0.0f, 5.0f, -10.0f, 10.0f})  // on a pixel border, and at the screen's edges
        place(stars[0], {x, 0, 20});
    s.Draw();
    Picture p;
    p.pixels = s.memory;
    p.depth = s.device->DepthBuffer();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ++p.colors[s.Raw(x, y)];
    return p;
}

TEST(RenderOnePixelWireframeTest, OnePixelStarsDrawWhatTheirEdgesDraw)
{
    for (bool zBuffer : {true, false}) {
        SCOPED_TRACE(zBuffer ? "depth buffer" : "back to front");
        const Picture edges = Draw(false, zBuffer);
        const Picture fast = Draw(true, zBuffer);
        EXPECT_GT(edges.colors.at(0xff0000), 20);
        EXPECT_GT(edges.colors.at(0x00ff00), 20);
        EXPECT_GT(edges.colors.at(0x0000ff), 20);
        EXPECT_EQ(fast.colors, edges.colors);
        EXPECT_TRUE(fast.pixels == edges.pixels) << "the pictures differ";
        EXPECT_TRUE(fast.depth == edges.depth) << "the depth buffers differ";
    }
}

} // namespace
