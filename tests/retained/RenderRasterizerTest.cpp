// Scan conversion: which pixels a triangle or a line owns.
#include "RenderFixture.h"
#include "retained/raster/Rasterizer.h"
#include "retained/pixels/CpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Draws into a fresh target of the given format and returns the pixels that changed.
class Canvas {
public:
    explicit Canvas(PixelFormat format = PixelFormat::X8R8G8B8, int w = 32, int h = 32, bool depth = false,
                    const RasterOptions& options = {})
        : memory_(std::size_t(w * h * BytesPerPixel(format)), std::byte{0}), depth_(std::size_t(w * h), 0u),
          raster_(rendertest::TestRasterOptions(options))
    {
        RasterTarget t;
        t.target = {memory_.data(), w, h, w * BytesPerPixel(format), format};
        t.scissor = {0, 0, w, h};
        t.depth = depth ? depth_.data() : nullptr;
        t.depthTag = 1u << 24;
        t.depthScale = 1 << 20;
        t.depthOffset = 64;
        EXPECT_TRUE(raster_.Begin(t));
    }
    Rasterizer& Raster() { return raster_; }
    Pixels Drawn()
    {
        raster_.Flush();
        Pixels p;
        const RenderTarget& t = raster_.Target().target;
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                if (t.Read(x, y) != 0)
                    p.insert({x, y});
        return p;
    }
    const std::vector<std::byte>& Memory()
    {
        raster_.Flush();
        return memory_;
    }
    const std::vector<std::uint32_t>& Depth()
    {
        raster_.Flush();
        return depth_;
    }
    std::uint32_t At(int x, int y)
    {
        raster_.Flush();
        return raster_.Target().target.Read(x, y);
    }

private:
    std::vector<std::byte> memory_;
    std::vector<std::uint32_t> depth_;
    Rasterizer raster_;
};

RasterVertex At(float x, float y)
{
    RasterVertex v;
    v.x = int(x * kSubpixelScale);
    v.y = int(y * kSubpixelScale);
    v.invZ = 0.5f;
    return v;
}

RasterMaterial White()
{
    RasterMaterial m;
    m.r = m.g = m.b = 255;
    return m;
}

Pixels Triangle(float x0, float y0, float x1, float y1, float x2, float y2,
                PixelFormat format = PixelFormat::X8R8G8B8)
{
    Canvas c(format);
    c.Raster().Triangle(At(x0, y0), At(x1, y1), At(x2, y2), White());
    return c.Drawn();
}

Pixels Square(int x0, int y0, int x1, int y1)
{
    Pixels p;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            p.insert({x, y});
    return p;
}

Pixels Union(const Pixels& a, const Pixels& b)
{
    Pixels u = a;
    u.insert(b.begin(), b.end());
    return u;
}

std::size_t Common(const Pixels& a, const Pixels& b)
{
    std::size_t n = 0;
    for (const auto& p : a)
        n += b.count(p);
    return n;
}

TEST(RenderRasterizerTest, SharedEdgesDrawEachPixelOnce)
{
    // Corners on pixel corners: the diagonal runs through pixel centres, which the fill rule
    // gives to exactly one of the two halves.
    for (PixelFormat f : {PixelFormat::X8R8G8B8, PixelFormat::B8G8R8}) {
        const Pixels upper = Triangle(2, 2, 10, 2, 10, 10, f), lower = Triangle(2, 2, 10, 10, 2, 10, f);
        EXPECT_EQ(Common(upper, lower), 0u);
        EXPECT_EQ(Union(upper, lower), Square(2, 2, 10, 10));
        EXPECT_EQ(upper.size(), 36u);  // 8 + 7 + ... + 1: the diagonal's centres go to the upper half
    }
}

TEST(RenderRasterizerTest, TopLeftRuleOnPixelCentres)
{
    // Every edge passes through pixel centres: left and top edges keep them, right and bottom
    // edges do not, so the square [2.5, 10.5) covers columns and rows 2 to 9.
    const Pixels a = Triangle(2.5f, 2.5f, 10.5f, 2.5f, 10.5f, 10.5f), b = Triangle(2.5f, 2.5f, 10.5f, 10.5f, 2.5f, 10.5f);
    EXPECT_EQ(Common(a, b), 0u);
    EXPECT_EQ(Union(a, b), Square(2, 2, 10, 10));
}

TEST(RenderRasterizerTest, FanAroundAPixelCentreLeavesNoGapNorOverlap)
{
    // Eight triangles around (8.5, 8.5) meeting on pixel centres from every direction.
    const float c = 8.5f;
    const float ring[8][2] = {{2.5f, 2.5f}, {8.5f, 1.5f}, {15.5f, 2.5f}, {15.5f, 8.5f},
                              {15.5f, 15.5f}, {8.5f, 15.5f}, {1.5f, 15.5f}, {1.5f, 8.5f}};
    std::vector<Pixels> parts;
    for (int i = 0; i < 8; ++i) {
        const auto& p = ring[i];
        const auto& q = ring[(i + 1) % 8];
        parts.push_back(Triangle(c, c, p[0], p[1], q[0], q[1]));
    }
    std::size_t total = 0;
    Pixels all;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        total += parts[i].size();
        all = Union(all, parts[i]);
    }
    EXPECT_EQ(total, all.size());  // no pixel drawn twice
    EXPECT_TRUE(all.count({8, 8}));  // the centre pixel belongs to exactly one triangle
    // The octagon is whole: every pixel centre strictly inside it is drawn.
    for (int y = 4; y < 13; ++y)
        for (int x = 4; x < 13; ++x)
            EXPECT_TRUE(all.count({x, y})) << x << ' ' << y;
}

TEST(RenderRasterizerTest, WindingAndDegenerateTriangles)
{
    EXPECT_FALSE(Triangle(2, 2, 10, 2, 10, 10).empty());
    EXPECT_TRUE(Triangle(2, 2, 10, 10, 10, 2).empty());     // counter-clockwise on screen
    EXPECT_TRUE(Triangle(2, 2, 6, 6, 10, 10).empty());      // no area
    EXPECT_TRUE(Triangle(2, 2, 2, 2, 2, 2).empty());
    EXPECT_TRUE(Triangle(2.6f, 2.6f, 2.9f, 2.6f, 2.9f, 2.9f).empty());  // misses every pixel centre
    // Beyond the target on every side: nothing drawn, nothing touched outside.
    EXPECT_TRUE(Triangle(-20, -20, -5, -20, -5, -5).empty());
    EXPECT_TRUE(Triangle(40, 40, 60, 40, 60, 60).empty());
    EXPECT_EQ(Triangle(-100, -100, 100, -100, 100, 100).size(), 32u * 33u / 2u);  // clipped to the target
}

TEST(RenderRasterizerTest, EdgeWalkAndRowMasksAgree)
{
    // A 40-pixel triangle is walked row by row from its edges on a wide target; clipped to a
    // 32-pixel target its box is narrow enough for row masks. Both must own the same pixels.
    for (PixelFormat f : {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5}) {
        Canvas wide(f, 64, 32), narrow(f, 32, 32);
        const RasterVertex a = At(0.3f, 1.2f), b = At(40.7f, 4.9f), c = At(12.1f, 27.4f);
        wide.Raster().Triangle(a, b, c, White());
        narrow.Raster().Triangle(a, b, c, White());
        Pixels left;
        for (const auto& p : wide.Drawn())
            if (p.first < 32)
                left.insert(p);
        EXPECT_FALSE(left.empty());
        EXPECT_EQ(narrow.Drawn(), left);
    }
}

TEST(RenderRasterizerTest, LinesDrawBothEndsAndTinyLinesOnePixel)
{
    {
        Canvas c;
        c.Raster().Line(At(2.5f, 3.5f), At(6.5f, 3.5f), {255, 255, 255});
        EXPECT_EQ(c.Drawn(), Square(2, 3, 7, 4));
    }
    {
        Canvas c;
        c.Raster().Line(At(5.5f, 5.5f), At(9.5f, 7.5f), {255, 255, 255});
        EXPECT_EQ(c.Drawn().size(), 5u);  // one pixel per step along the longer axis
        EXPECT_TRUE(c.Drawn().count({5, 5}));
        EXPECT_TRUE(c.Drawn().count({9, 7}));
    }
    {
        // Shorter than a pixel: still one pixel, in the colour given.
        Canvas c;
        c.Raster().Line(At(7.1f, 7.2f), At(7.3f, 7.25f), {94, 94, 94});
        EXPECT_EQ(c.Drawn(), Square(7, 7, 8, 8));
        EXPECT_EQ(c.At(7, 7) & 0xffffff, 0x5e5e5eu);
    }
    {
        // Partly off the target: the visible part only.
        Canvas c;
        c.Raster().Line(At(-10.5f, 1.5f), At(3.5f, 1.5f), {255, 255, 255});
        EXPECT_EQ(c.Drawn(), Square(0, 1, 4, 2));
    }
}

TEST(RenderRasterizerTest, DepthTestKeepsTheNearest)
{
    Canvas c(PixelFormat::X8R8G8B8, 32, 32, true);
    RasterMaterial red, green;
    red.r = 255;
    green.g = 255;
    auto near = [](float x, float y) { RasterVertex v = At(x, y); v.invZ = 0.5f; return v; };
    auto far = [](float x, float y) { RasterVertex v = At(x, y); v.invZ = 0.25f; return v; };
    c.Raster().Triangle(near(0, 0), near(20, 0), near(20, 20), red);
    c.Raster().Triangle(far(0, 0), far(30, 0), far(30, 30), green);  // behind: hidden where red is
    EXPECT_EQ(c.At(15, 5) & 0xffffff, 0xff0000u);
    EXPECT_EQ(c.At(25, 10) & 0xffffff, 0x00ff00u);
    // Equal depth does not overwrite: the first one drawn stays.
    c.Raster().Triangle(near(0, 0), near(20, 0), near(20, 20), green);
    EXPECT_EQ(c.At(15, 5) & 0xffffff, 0xff0000u);
}

// Plain 32-bit triangles may be queued and set up several at a time; whatever mix comes (tiny,
// wide, too large for the queue, back-facing, off the edges, flat among Gouraud, lines between
// them), the pixels and depths must be those of drawing them one at a time, in order.
TEST(RenderRasterizerTest, QueuedTrianglesDrawAsOneAtATime)
{
    auto draw = [](bool wide, bool depth) {
        Canvas c(PixelFormat::X8R8G8B8, 97, 61, depth, RasterOptions{wide});
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(0, 1);
        for (int i = 0; i < 3000; ++i) {
            const float size = i % 97 == 0 ? 90.0f : i % 13 == 0 ? 40.0f : 12.0f * unit(rng);
            const float cx = -10 + 117 * unit(rng), cy = -10 + 81 * unit(rng);
            RasterVertex v[3];
            for (RasterVertex& corner : v) {
                corner = At(cx + size * (unit(rng) - 0.5f), cy + size * (unit(rng) - 0.5f));
                corner.invZ = 0.1f + 0.8f * unit(rng);
                corner.r = 255 * unit(rng), corner.g = 255 * unit(rng), corner.b = 255 * unit(rng);
            }
            RasterMaterial m;
            m.gouraud = i % 7 != 0;
            m.r = 255 * unit(rng), m.g = 255 * unit(rng), m.b = 255 * unit(rng);
            c.Raster().Triangle(v[0], v[1], v[2], m);
            if (i % 101 == 0)
                c.Raster().Line(v[0], v[1], {200, 100, 50});
        }
        return std::make_pair(c.Memory(), c.Depth());
    };
    for (bool depth : {true, false}) {
        const auto queued = draw(true, depth), single = draw(false, depth);
        EXPECT_TRUE(queued.first == single.first) << (depth ? "with" : "without") << " depth: pixels differ";
        EXPECT_TRUE(queued.second == single.second) << (depth ? "with" : "without") << " depth: depths differ";
    }
}

// A frame cut short (an exception between triangles and Flush) leaves triangles queued; binding
// the next target drops them rather than drawing into memory that may be gone by then.
TEST(RenderRasterizerTest, RebindingDropsWhatWasNotFlushed)
{
    if (!CpuHasAvx2())
        GTEST_SKIP() << "triangles are only queued where the CPU has AVX2";
    std::vector<std::byte> first(32 * 32 * 4, std::byte{0}), second(32 * 32 * 4, std::byte{0});
    auto target = [](std::vector<std::byte>& memory) {
        RasterTarget t;
        t.target = {memory.data(), 32, 32, 32 * 4, PixelFormat::X8R8G8B8};
        t.scissor = {0, 0, 32, 32};
        return t;
    };
    Rasterizer r;
    ASSERT_TRUE(r.Begin(target(first)));
    r.Triangle(At(2, 2), At(10, 2), At(10, 10), White());
    ASSERT_TRUE(r.Begin(target(second)));
    r.Flush();
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](std::byte b) { return b == std::byte{0}; }));
    EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](std::byte b) { return b == std::byte{0}; }));

    // Flushed, it is drawn.
    r.Triangle(At(2, 2), At(10, 2), At(10, 10), White());
    r.Flush();
    EXPECT_FALSE(std::all_of(second.begin(), second.end(), [](std::byte b) { return b == std::byte{0}; }));
}

} // namespace
