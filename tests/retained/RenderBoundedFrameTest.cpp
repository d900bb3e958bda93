// A frame's own memory is bounded: the tiles bin a triangle only where it really is, and when
// the record and bins reach their cap the frame is drawn in rounds, with the picture of drawing
// everything untiled. Meshes of thin diagonal triangles (each one's box covers the screen) and of
// one large triangle repeated are made here.
#include "RenderFixture.h"

#include "retained/raster/Fill.h"
#include "retained/raster/Rasterizer.h"
#include "retained/raster/ThreadChoice.h"
#include "retained/raster/Tiles.h"
#include "retained/raster/TriangleSetup.h"
#include "retained/raster/WorkerPool.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

RasterVertex At(double x, double y, float invZ = 0.5f)
{
    RasterVertex v;
    v.x = std::int32_t(std::lround(x * kSubpixelScale));
    v.y = std::int32_t(std::lround(y * kSubpixelScale));
    v.invZ = invZ;
    v.r = 200, v.g = 100, v.b = 50;
    return v;
}

// A triangle `width` pixels thick along the segment from (x0, y0) to (x1, y1), clockwise.
void ThinTriangle(double x0, double y0, double x1, double y1, double width, RasterVertex (&v)[3])
{
    const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    const double nx = -dy / len * width, ny = dx / len * width;
    v[0] = At(x0, y0), v[1] = At(x1, y1), v[2] = At(x0 + nx, y0 + ny);
    if (raster::Winding<std::int64_t>(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y) < 0)
        std::swap(v[1], v[2]);
}

// Heap in use, as the C library counts it (0 where a sanitizer keeps its own heap).
std::size_t HeapInUse() { return mallinfo2().uordblks; }

TEST(RenderBoundedFrameTest, ThinDiagonalTrianglesAreBinnedOnlyWhereTheyRun)
{
    struct Case {
        int w, h, tile;
        double x0, y0, x1, y1;
    };
    const Case cases[] = {
        {1920, 1080, 64, 0, 0, 1919, 1079},   // corner to corner, down
        {1920, 1080, 64, 3, 1077, 1916, 2},   // up
        {1920, 1080, 64, 900, 0, 1020, 1079}, // steep
        {1920, 1080, 64, 0, 500, 1919, 580},  // shallow
        {3840, 2160, 64, 0, 0, 3839, 2159},
        {640, 480, 16, 0, 0, 639, 479},
    };
    for (const Case& c : cases) {
        raster::TileBins bins;
        bins.Reset({0, 0, c.w, c.h}, c.tile, RasterOptions{}.binBytes, 1);
        RasterVertex v[3];
        ThinTriangle(c.x0, c.y0, c.x1, c.y1, 0.7, v);
        bins.Triangle(v[0], v[1], v[2], {});
        bins.BeginRound();
        bins.Bin(0);
        bins.Settle(1);
        int busy = 0;
        for (int i = 0; i < bins.Count(); ++i)
            busy += bins.Busy(i) ? 1 : 0;
        // A line crosses at most one tile per column and row of tiles it passes, and one more each
        // time it turns a tile's corner; its box's tiles would be all of them.
        const int cols = (c.w + c.tile - 1) / c.tile, rows = (c.h + c.tile - 1) / c.tile;
        const int along = int(std::abs(c.x1 - c.x0)) / c.tile + int(std::abs(c.y1 - c.y0)) / c.tile + 2;
        EXPECT_GE(busy, std::max(int(std::abs(c.x1 - c.x0)) / c.tile, int(std::abs(c.y1 - c.y0)) / c.tile))
            << c.w << " x " << c.h;
        EXPECT_LE(busy, 2 * along) << c.w << " x " << c.h << ": " << busy << " of " << cols * rows << " tiles";
    }
}

// Straight into the rasterizer: a 32-bit target with a depth buffer.
struct Target {
    std::vector<std::byte> pixels;
    std::vector<std::uint32_t> depth;
    RasterTarget t;
    Target(int w, int h, PixelFormat f = PixelFormat::X8R8G8B8)
        : pixels(std::size_t(w) * std::size_t(h) * std::size_t(BytesPerPixel(f)), std::byte{0x21}),
          depth(std::size_t(w) * std::size_t(h), 0x01000000u)
    {
        t.target = {pixels.data(), w, h, w * BytesPerPixel(f), f};
        t.scissor = {0, 0, w, h};
        t.depth = depth.data();
        t.depthTag = 1u << 24;
        t.depthScale = 1 << 22;
        t.depthOffset = 64;
    }
};

// A mesh of thin diagonal triangles across the whole target, in every direction.
void DrawThinDiagonals(Rasterizer& r, int w, int h, int count, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < count; ++i) {
        RasterVertex v[3];
        const double y0 = h * 0.2 * u(rng), y1 = h - h * 0.2 * u(rng);
        if (i % 2)
            ThinTriangle(w * 0.1 * u(rng), y0, w - w * 0.1 * u(rng), y1, 0.3 + 2 * u(rng), v);
        else
            ThinTriangle(w - w * 0.1 * u(rng), y0, w * 0.1 * u(rng), y1, 0.3 + 2 * u(rng), v);
        for (RasterVertex& c : v)
            c.invZ = float(0.1 + 0.8 * u(rng)), c.r = float(255 * u(rng)), c.g = float(255 * u(rng));
        RasterMaterial m;
        m.gouraud = i % 3 != 0;
        m.r = 90, m.g = 180, m.b = 30;
        r.Triangle(v[0], v[1], v[2], m);
    }
}

TEST(RenderBoundedFrameTest, AFrameOfThinDiagonalsKeepsItsBinsUnderTheCap)
{
    // 20 000 triangles whose boxes each cover all 510 tiles: binned by box they would take 41 MB.
    const int w = 1920, h = 1080, count = 20000;
    Target target(w, h);
    RasterOptions o;
    o.tiling = Tiling::Always, o.threads = 4;
    Rasterizer r(o);
    const std::size_t before = HeapInUse();
    ASSERT_TRUE(r.Begin(target.t));
    DrawThinDiagonals(r, w, h, count, 7);
    const std::size_t recorded = HeapInUse();
    r.Flush();
    const std::size_t drawn = HeapInUse();
    // The cap, and a little for the tiles' own starts and the threads' drawers.
    const std::size_t allowed = RasterOptions{}.binBytes + (std::size_t(1) << 20);
    EXPECT_LE(recorded - std::min(recorded, before), allowed) << "while recording";
    EXPECT_LE(drawn - std::min(drawn, before), allowed) << "after drawing";
    EXPECT_LE(r.TileBytes(), allowed);
}

struct Picture {
    std::vector<std::byte> pixels;
    std::vector<std::uint32_t> depth;
    bool operator==(const Picture&) const = default;
};

Picture Draw(const RasterOptions& o, int w, int h, PixelFormat f, int count, std::uint32_t seed)
{
    Target target(w, h, f);
    Rasterizer r(o);
    EXPECT_TRUE(r.Begin(target.t));
    r.FillFirst(0x00406080u & (f == PixelFormat::Indexed8 ? 0xffu : f == PixelFormat::R5G6B5 ? 0xffffu : 0xffffffu));
    DrawThinDiagonals(r, w, h, count, seed);
    // Large triangles over everything, some in front and some behind, and lines across.
    for (int i = 0; i < 40; ++i) {
        RasterVertex a = At(-50, -30, 0.05f + 0.02f * float(i)), b = At(w + 300, h / 2.0), c = At(w / 3.0, h + 200);
        RasterMaterial m;
        m.r = float(i * 6), m.g = 100, m.b = float(255 - i * 6);
        r.Triangle(a, b, c, m);
        r.Line(At(i * 7, 0), At(w - 1 - i * 3, h - 1), {250, 250, 0});
    }
    r.Flush();
    return {target.pixels, target.depth};
}

TEST(RenderBoundedFrameTest, FramesDrawnInRoundsDrawTheUntiledPicture)
{
    // Caps so small that a round holds a few primitives and a slice's bins overflow within it.
    const int w = 64 * 5 + 13, h = 64 * 3 + 5, count = 150;
    const PixelFormat formats[] = {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                   PixelFormat::Indexed8};
    for (PixelFormat f : formats) {
        RasterOptions off;
        off.tiling = Tiling::Off;
        const Picture expected = Draw(off, w, h, f, count, 3);
        // Every way on 32 bits; the other formats only need their pixels packed in tiles.
        const bool every = f == PixelFormat::X8R8G8B8;
        for (int threads : every ? std::vector<int>{1, 2, 3, 8} : std::vector<int>{3})
            for (int tile : every ? std::vector<int>{16, 64} : std::vector<int>{16})
                for (std::size_t bytes : {std::size_t(1), std::size_t(4096), RasterOptions{}.binBytes}) {
                    RasterOptions o;
                    o.tiling = Tiling::Always, o.threads = threads, o.tileSize = tile, o.binBytes = bytes;
                    EXPECT_TRUE(Draw(o, w, h, f, count, 3) == expected)
                        << "format " << int(f) << ", " << threads << " threads, tiles of " << tile << ", cap " << bytes;
                }
    }
}

TEST(RenderBoundedFrameTest, RoundsDrawnStraightWhereTilesWouldBeSlowerDrawTheSame)
{
    // Targets tile only where it pays: thin triangles across the screen are drawn straight when
    // there are few threads, in rounds of tiles or straight as each round's costs say.
    // A small target starts straight and goes on in tiles once its frame has taken a while.
    struct Case {
        int w, h, count;
    };
    RasterOptions off;
    off.tiling = Tiling::Off;
    for (const Case& c : {Case{1280, 720, 30}, Case{1280, 720, 2000}, Case{640, 480, 3000}}) {
        const int w = c.w, h = c.h, count = c.count;
        const Picture expected = Draw(off, w, h, PixelFormat::X8R8G8B8, count, 9);
        for (int threads : {2, 8})
            for (std::size_t bytes : {std::size_t(16) << 10, RasterOptions{}.binBytes}) {
                RasterOptions o;
                o.threads = threads, o.binBytes = bytes;
                EXPECT_TRUE(Draw(o, w, h, PixelFormat::X8R8G8B8, count, 9) == expected)
                    << w << " x " << h << ", " << count << " triangles, " << threads << " threads, cap " << bytes;
            }
    }
}

// A small target is drawn straight, but a frame that has taken 4 ms goes on in tiles, which the
// threads bin and draw in the pool's Runs: whatever kind of primitive makes it heavy. One thread
// draws it straight to the end.
TEST(RenderBoundedFrameTest, ASmallFrameThatTurnsOutHeavyGoesOnInTiles)
{
    enum class Kind { Triangles, Lines, Points };
    const int w = 640, h = 480;
    for (Kind kind : {Kind::Triangles, Kind::Lines, Kind::Points})
        for (int threads : {1, 2}) {
            Target target(w, h);
            RasterOptions o;
            o.threads = threads;
            Rasterizer r(o);
            ASSERT_TRUE(r.Begin(target.t));
            const double inRuns = raster::WorkerPool::Shared().CallerSeconds();
            int i = 0;
            const auto draw = [&] {
                const double x = i % (w - 100), y = (i / 7) % (h - 100);
                if (kind == Kind::Triangles)
                    r.Triangle(At(x, y), At(x + 90, y + 10), At(x + 20, y + 95), {});
                else if (kind == Kind::Lines)
                    r.Line(At(x, y), At(x + 90, y + 60), {250, 250, 0});
                else
                    r.Point(At(x, y), {250, 250, 0});
                ++i;
            };
            // Drawn until well past the 4 ms, however fast or slow the machine; then two checks'
            // worth more (one every 256 primitives), so that some come after the check that
            // finds the frame heavy.
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(30))
                for (int k = 0; k < 64; ++k)
                    draw();
            for (int k = 0; k < 512; ++k)
                draw();
            r.Flush();
            const bool tiled = raster::WorkerPool::Shared().CallerSeconds() > inRuns;
            EXPECT_EQ(tiled, threads > 1) << int(kind) << ", " << threads << " threads, " << i << " primitives";
        }
}

// Whole scenes through the pipeline: a mesh of thin diagonal triangles and a mesh of one large
// triangle repeated, tiled with a small cap, against the untiled picture.
MeshData ThinDiagonalMesh(int count, std::uint32_t seed)
{
    MeshData d;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < count; ++i) {
        const float x0 = -9 + u(rng), y0 = -7 + u(rng), x1 = 9 + u(rng), y1 = 7 + u(rng);
        const float t = 0.02f + 0.02f * u(rng), z = 12 + 2 * u(rng), flip = i % 2 ? 1.0f : -1.0f;
        const auto base = std::uint32_t(d.positions.size());
        d.positions.push_back({x0 * flip, y0, z});
        d.positions.push_back({x1 * flip, y1, z});
        d.positions.push_back({x0 * flip + t, y0 - t, z});
        MeshFace f;
        f.firstCorner = std::uint32_t(d.cornerPositions.size());
        f.cornerCount = 3;
        f.color = 0xff000000u | std::uint32_t(rng() & 0xffffffu);
        d.cornerPositions.insert(d.cornerPositions.end(), {base, base + 1, base + 2});
        d.faces.push_back(f);
        // The other side too, so one winding of each pair faces the camera.
        f.firstCorner = std::uint32_t(d.cornerPositions.size());
        d.cornerPositions.insert(d.cornerPositions.end(), {base, base + 2, base + 1});
        d.faces.push_back(f);
    }
    return d;
}

MeshData RepeatedLargeTriangle(int count)
{
    MeshData d = rendertest::Polygon({{-30, -20, 15}, {0, 30, 15}, {30, -20, 15}}, 0xff8090a0);
    for (int i = 1; i < count; ++i) {
        MeshFace f = d.faces[0];
        f.firstCorner = std::uint32_t(d.cornerPositions.size());
        f.color = 0xff000000u | std::uint32_t(i * 0x010305);
        d.cornerPositions.insert(d.cornerPositions.end(), {0, 1, 2});
        d.faces.push_back(f);
    }
    return d;
}

TEST(RenderBoundedFrameTest, HeavyMeshesDrawTheSameTiledInRounds)
{
    const int w = 64 * 4 + 9, h = 64 * 3 + 1;
    auto draw = [&](const MeshData& mesh, RasterOptions raster, bool z) {
        DeviceOptions options{D3DRMCOLORMODEL::RGB, z, true};
        options.pipeline.raster = raster;
        rendertest::Scene s(w, h, PixelFormat::X8R8G8B8, options);
        s.root->SetSceneBackground(0xff102030);
        s.Light(D3DRMLIGHT_AMBIENT, 0.8f, 0.8f, 0.8f);
        s.Add(mesh, D3DRMRENDER_FLAT, {});
        s.viewport->ClearAndRender(s.root.get());
        return Picture{s.memory, s.device->DepthBuffer()};
    };
    const MeshData meshes[] = {ThinDiagonalMesh(400, 5), RepeatedLargeTriangle(200)};
    for (const MeshData& mesh : meshes)
        for (bool z : {true, false}) {
            RasterOptions off;
            off.tiling = Tiling::Off;
            const Picture expected = draw(mesh, off, z);
            for (int threads : {1, 3, 8}) {
                RasterOptions o;
                o.tiling = Tiling::Always, o.threads = threads, o.tileSize = 16, o.binBytes = 8192;
                EXPECT_TRUE(draw(mesh, o, z) == expected) << threads << " threads" << (z ? ", depth" : "");
            }
        }
}

// A fill, by rows or whole, writes the value into the rectangle and nothing else, whatever the
// format, width and first pixel.
TEST(RenderBoundedFrameTest, FillsWriteTheRectangleOnly)
{
    const PixelFormat formats[] = {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                   PixelFormat::Indexed8};
    const std::uint32_t value = 0x00a1b2c3u;
    for (PixelFormat f : formats)
        for (int w : {1, 5, 16, 17, 47, 64, 65, 130})
            for (int x0 : {0, 1, 3, 7}) {
                    const int W = w + x0 + 3, H = 5;
                    std::vector<std::byte> memory(std::size_t(W * H * BytesPerPixel(f)) + 64, std::byte{0x5c});
                    RenderTarget t{memory.data() + 1, W, H, W * BytesPerPixel(f), f};  // not aligned either
                    const std::vector<std::byte> untouched = memory;
                    const std::uint32_t v = value & (f == PixelFormat::Indexed8 ? 0xffu : f == PixelFormat::R5G6B5 ? 0xffffu : 0xffffffu);
                    raster::Fill(t, {x0, 1, x0 + w, 4}, v);
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x) {
                            const bool inside = x >= x0 && x < x0 + w && y >= 1 && y < 4;
                            RenderTarget before{const_cast<std::byte*>(untouched.data()) + 1, W, H, W * BytesPerPixel(f), f};
                            ASSERT_EQ(t.Read(x, y), inside ? v : before.Read(x, y))
                                << "format " << int(f) << ", width " << w << ", from " << x0 << ", pixel " << x << ", " << y;
                        }
                    EXPECT_EQ(memory.front(), std::byte{0x5c});
                    EXPECT_EQ(memory.back(), std::byte{0x5c});
                    // Whole rows that follow each other.
                    raster::Fill(t, {0, 0, W, H}, v);
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x)
                            ASSERT_EQ(t.Read(x, y), v) << "format " << int(f) << ", whole, width " << W;
                }
}

// A fill large enough for bands writes what one fill writes, on any thread count, the measured
// one included (every count on its ladder is tried over the repeats), and nothing outside.
TEST(RenderBoundedFrameTest, FillsInBandsWriteWhatOneFillWrites)
{
    for (PixelFormat f : {PixelFormat::X8R8G8B8, PixelFormat::B8G8R8, PixelFormat::R5G6B5, PixelFormat::Indexed8}) {
        const int bpp = BytesPerPixel(f);
        const int W = int(raster::kBandBytes / 700 / bpp) + 9, H = 707;
        const ScreenRect r{3, 2, W - 5, H - 3};
        ASSERT_GE(std::int64_t(r.x1 - r.x0) * (r.y1 - r.y0) * bpp, raster::kBandBytes);
        std::vector<std::byte> expected(std::size_t(W) * H * bpp, std::byte{0x5c});
        const std::vector<std::byte> untouched = expected;
        const std::uint32_t v = 0x00a1b2c3u & (f == PixelFormat::Indexed8 ? 0xffu : f == PixelFormat::R5G6B5 ? 0xffffu : 0xffffffu);
        raster::Fill(RenderTarget{expected.data(), W, H, W * bpp, f}, r, v);
        raster::ThreadChoice choice;
        for (int threads : {0, 1, 2, 3, 8})
            for (int repeat = 0; repeat < (threads == 0 ? 40 : 2); ++repeat) {
                std::vector<std::byte> memory = untouched;
                raster::FillInBands(RenderTarget{memory.data(), W, H, W * bpp, f}, r, v, threads, choice);
                ASSERT_TRUE(memory == expected) << "format " << int(f) << ", " << threads << " threads, repeat " << repeat;
            }
    }
}

} // namespace
