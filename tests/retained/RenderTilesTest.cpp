// Tiled drawing on several threads leaves the very pixels and depths of drawing each primitive
// as it comes on one thread: whole scenes through the pipeline, and primitives given to the
// rasterizer straight, on tile borders, degenerate and huge.
#include "RenderFixture.h"

#include "retained/raster/Rasterizer.h"
#include "retained/raster/WorkerPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sched.h>
#include <string>
#include <vector>

namespace {

using rendertest::Scene;

struct Picture {
    std::vector<std::byte> pixels;
    std::vector<std::uint32_t> depth;
    bool operator==(const Picture&) const = default;
};

// The ways of drawing compared with drawing untiled: thread counts and tile sizes.
struct Way {
    int threads, tileSize;
    RasterOptions Options() const
    {
        RasterOptions o;
        o.tiling = Tiling::Always, o.threads = threads, o.tileSize = tileSize;
        return o;
    }
    std::string Name() const { return std::to_string(threads) + " threads, tiles of " + std::to_string(tileSize); }
};
const Way kWays[] = {{1, 64}, {2, 64}, {3, 64}, {8, 64}, {3, 7}, {8, 16}};

MeshData Textured(float half)
{
    MeshData d = rendertest::Square(0, 0, 0, half, 0xffffffff);
    d.texcoords = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    d.faces[0].texture = 0;
    auto t = std::make_shared<Texture>();
    t->width = 5, t->height = 3;  // not a power of two: the wrapping path
    for (int i = 0; i < 15; ++i)
        t->texels.push_back(0xff000000u | std::uint32_t(i * 0x110d07));
    d.textures.push_back(t);
    return d;
}

// A random scene of spheres, cubes and squares at every quality, some crossing the screen's
// edges or the eye, some much larger than the screen, two frames in a row.
Picture DrawScene(std::uint32_t seed, PixelFormat format, bool zBuffer, RasterOptions raster, int w, int h)
{
    DeviceOptions options{D3DRMCOLORMODEL::RGB, zBuffer, true};
    options.pipeline.raster = raster;
    Scene s(w, h, format, options);
    s.device->SetTextureQuality(seed % 2 ? D3DRMTEXTURE_LINEAR : D3DRMTEXTURE_NEAREST);
    s.Light(D3DRMLIGHT_AMBIENT, 0.3f, 0.3f, 0.3f);
    s.Light(D3DRMLIGHT_DIRECTIONAL, 0.9f, 0.8f, 0.7f, {0.3f, -0.5f, 1});
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    const D3DRMRENDERQUALITY qualities[] = {D3DRMRENDER_GOURAUD, D3DRMRENDER_FLAT, D3DRMRENDER_UNLITFLAT,
                                            D3DRMRENDER_WIREFRAME, D3DRMSHADE_FLAT | D3DRMFILL_POINTS};
    for (int i = 0; i < 40; ++i) {
        const D3DCOLOR color = 0xff000000u | (rng() & 0xffffffu);
        const float size = i % 13 == 0 ? 40.0f : 0.2f + 3.0f * u(rng);
        MeshData mesh = i % 7 == 3   ? Textured(size)
                        : i % 3 == 0 ? rendertest::Cube(size, color)
                                     : rendertest::Sphere(6 + i % 9, 4 + i % 5, size, color);
        const D3DVECTOR at{-12 + 24 * u(rng), -10 + 20 * u(rng), i % 17 == 0 ? 0.5f : 4 + 30 * u(rng)};
        Ref<IDirect3DRMMeshBuilder> b = s.Add(std::move(mesh), qualities[i % 5], at);
        s.frames.back()->SetOrientation(s.root.get(), u(rng) - 0.5f, u(rng) - 0.5f, 1, 0, 1, 0);
    }
    Picture p;
    for (int frame = 0; frame < 2; ++frame) {
        s.Draw();
        for (const auto& f : s.frames)
            f->SetPosition(f.get(), 0.3f, -0.2f, 0.1f);
    }
    p.pixels = s.memory;
    p.depth = s.device->DepthBuffer();
    return p;
}

TEST(RenderTilesTest, ScenesDrawTheSameWithEveryThreadCount)
{
    const PixelFormat formats[] = {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                   PixelFormat::Indexed8};
    for (std::uint32_t seed = 1; seed <= 4; ++seed)
        for (PixelFormat f : formats)
            for (bool z : {true, false}) {
                // Not a whole number of tiles either way.
                const int w = 64 * 3 + 17, h = 64 * 2 + 9;
                RasterOptions off;
                off.tiling = Tiling::Off;
                const Picture expected = DrawScene(seed, f, z, off, w, h);
                for (const Way& way : kWays) {
                    EXPECT_TRUE(DrawScene(seed, f, z, way.Options(), w, h) == expected)
                        << "seed " << seed << ", format " << int(f) << (z ? ", depth" : ", no depth") << ", "
                        << way.Name();
                }
            }
}

// Straight into the rasterizer: a target with a depth buffer and a scissor that does not start
// on a tile.
class Target {
public:
    Target(PixelFormat format, int w, int h, const RasterOptions& options, bool dither = true,
           TextureFilter filter = TextureFilter::Nearest, bool depth = true)
        : pixels_(std::size_t(w * h * BytesPerPixel(format)), std::byte{0x33}), depth_(std::size_t(w * h), 0x01000000u),
          raster_(options)
    {
        t_.target = {pixels_.data(), w, h, w * BytesPerPixel(format), format};
        t_.scissor = {3, 2, w - 1, h};
        t_.depth = depth ? depth_.data() : nullptr;
        t_.filter = filter;
        t_.depthTag = 1u << 24;
        t_.depthScale = 1 << 22;
        t_.depthOffset = 64;
        t_.dither = dither;
    }
    Rasterizer& Raster() { return raster_; }
    bool Begin() { return raster_.Begin(t_); }
    Picture Drawn()
    {
        raster_.Flush();
        return {pixels_, depth_};
    }

private:
    std::vector<std::byte> pixels_;
    std::vector<std::uint32_t> depth_;
    RasterTarget t_;
    Rasterizer raster_;
};

RasterVertex Corner(double x, double y, float invZ, float r, float g, float b)
{
    RasterVertex v;
    v.x = std::int32_t(std::lround(x * kSubpixelScale));
    v.y = std::int32_t(std::lround(y * kSubpixelScale));
    v.invZ = invZ;
    v.r = r, v.g = g, v.b = b;
    return v;
}

// Triangles whose corners and edges lie on tile borders (exactly, and a sixteenth of a pixel
// off), fans around tile corners, triangles with no area, triangles many times the screen's
// size (past the 32-bit edge range), and lines and points along and across the borders.
void DrawBorders(Rasterizer& r, std::uint32_t seed)
{
    constexpr int T = RasterOptions{}.tileSize;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    auto material = [&](bool gouraud) {
        RasterMaterial m;
        m.gouraud = gouraud;
        m.r = 255 * u(rng), m.g = 255 * u(rng), m.b = 255 * u(rng);
        return m;
    };
    auto corner = [&](double x, double y) { return Corner(x, y, 0.05f + 0.9f * u(rng), 255 * u(rng), 255 * u(rng), 255 * u(rng)); };
    const double offsets[] = {0, 1.0 / 16, -1.0 / 16, 0.5};
    for (int i = 0; i < 600; ++i) {
        const double d = offsets[i % 4];
        const double bx = T * (1 + i % 3) + d, by = T * (1 + (i / 3) % 2) + d;  // a tile corner
        const double s = i % 5 == 0 ? 70 : 1 + 9 * u(rng);
        const int kind = i % 6;
        if (kind == 0) {  // a fan around the corner
            r.Triangle(corner(bx, by), corner(bx + s, by), corner(bx, by + s), material(true));
            r.Triangle(corner(bx, by), corner(bx, by + s), corner(bx - s, by), material(true));
            r.Triangle(corner(bx, by), corner(bx - s, by), corner(bx, by - s), material(false));
            r.Triangle(corner(bx, by), corner(bx, by - s), corner(bx + s, by), material(false));
        } else if (kind == 1) {  // an edge along a tile's border
            r.Triangle(corner(bx, by - s), corner(bx, by + s), corner(bx - s, by), material(i % 2 == 0));
        } else if (kind == 2) {  // no area: a point, and corners in a line
            r.Triangle(corner(bx, by), corner(bx, by), corner(bx, by), material(true));
            r.Triangle(corner(bx - s, by), corner(bx, by), corner(bx + s, by), material(false));
        } else if (kind == 3) {  // huge, beyond every edge of the target
            r.Triangle(corner(-3000 - 500 * u(rng), -2000), corner(3000, -1500 * u(rng)), corner(-100 * u(rng), 4000),
                       material(i % 2 == 0));
        } else if (kind == 4) {  // lines along and across borders, and points on them
            r.Line(corner(bx, 0), corner(bx, 250), {200, 100, 50});
            r.Line(corner(-20, by), corner(300, by + s), {50, 200, 100});
            r.Point(corner(bx, by), {10, 20, 250});
            r.Point(corner(bx - 1, by - 1), {250, 20, 10});
        } else {  // small and scattered
            const double x = 250 * u(rng), y = 180 * u(rng);
            r.Triangle(corner(x, y), corner(x + s, y + s * u(rng)), corner(x + s * u(rng), y + s), material(i % 2 == 0));
        }
    }
}

// Every format: the eight-lane batches (below 32 bits too, dither included) and the tiles draw
// what the one-pixel shader draws untiled.
TEST(RenderTilesTest, BordersDegenerateAndHugeTrianglesDrawTheSame)
{
    const PixelFormat formats[] = {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                   PixelFormat::Indexed8};
    for (PixelFormat f : formats)
        for (bool dither : {true, false}) {
            auto draw = [&](RasterOptions o, bool wide) {
                o.wideVectors = wide;
                Target t(f, 64 * 4 - 5, 64 * 3 - 2, o, dither);
                EXPECT_TRUE(t.Begin());
                DrawBorders(t.Raster(), 11);
                return t.Drawn();
            };
            RasterOptions off;
            off.tiling = Tiling::Off;
            const Picture expected = draw(off, false);
            EXPECT_TRUE(draw(off, true) == expected) << "format " << int(f) << ", dither " << dither << ", batched";
            for (bool wide : {true, false})
                for (const Way& way : kWays)
                    EXPECT_TRUE(draw(way.Options(), wide) == expected)
                        << "format " << int(f) << ", dither " << dither << (wide ? ", batched, " : ", ") << way.Name();
        }
}

// A texture of random texels (alpha too) w x h.
std::shared_ptr<Texture> RandomTexture(int w, int h, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    auto t = std::make_shared<Texture>();
    t->width = w, t->height = h;
    for (int i = 0; i < w * h; ++i)
        t->texels.push_back(std::uint32_t(rng()));
    return t;
}

// Textured triangles of every size, from a pixel to many times the target (drawn first: without a
// depth buffer each hides what came before), at random places (so runs start and end at every
// column phase and cross the clip's edges), with coordinates that wrap many times, run negative,
// or grow past the sampler's pins, lights above full (whose products wrap) and corners at every
// depth; Gouraud and flat, several textures of both kinds.
void DrawTextured(Rasterizer& r, std::uint32_t seed, const std::vector<std::shared_ptr<Texture>>& textures)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    const float spans[] = {1, 4, 1000, 0.01f, 3e7f};  // texture repeats across a triangle
    for (int i = 0; i < 300; ++i) {
        const float span = spans[i % 5], base = i % 3 == 0 ? -50 * u(rng) : u(rng);
        auto corner = [&](double x, double y) {
            const float light = i % 11 == 0 ? 2.5f : 1.0f;
            RasterVertex v = Corner(x, y, i % 13 == 0 ? 1e-6f : 0.02f + 0.9f * u(rng), light * u(rng), light * u(rng),
                                    light * u(rng));
            v.u = base + span * u(rng), v.v = base + span * u(rng);
            return v;
        };
        RasterMaterial m;
        m.texture = textures[std::size_t(i) % textures.size()].get();
        m.gouraud = i % 2 == 0;
        m.r = 1.2f * u(rng), m.g = 1.2f * u(rng), m.b = u(rng);
        const int kind = i < 12 ? 3 : i % 3;  // the huge ones first, under the rest
        const double s = kind == 0 ? 0.5 + 3 * u(rng) : kind == 1 ? 4 + 20 * u(rng) : kind == 2 ? 30 + 90 * u(rng) : 3000;
        const double x = kind == 3 ? -1000 : 250 * u(rng), y = kind == 3 ? -1500 : 190 * u(rng);
        r.Triangle(corner(x, y), corner(x + s, y + s * u(rng)), corner(x + s * u(rng), y + s), m);
    }
}

// Every format, dither on and off, both filters, depth buffer or none: textured triangles drawn
// eight pixels at a time, untiled and in tiles, and one pixel at a time in tiles (whose runs
// start at the tiles' edges), are what the one-pixel shader draws untiled.
TEST(RenderTilesTest, TexturedTrianglesDrawTheSame)
{
    // Powers of two and not; 49 wide, as 49 times 1/49 (in double) falls short of 1, so wrapping
    // a multiple of 49 takes the quotient's correction.
    const std::vector<std::shared_ptr<Texture>> textures = {
        RandomTexture(8, 4, 1), RandomTexture(5, 3, 2), RandomTexture(1, 1, 3), RandomTexture(64, 64, 4),
        RandomTexture(49, 300, 5), RandomTexture(1, 7, 6)};
    const PixelFormat formats[] = {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                   PixelFormat::Indexed8};
    const Way ways[] = {{1, 64}, {3, 7}, {8, 16}};
    for (PixelFormat f : formats)
        for (bool dither : {true, false})
            for (TextureFilter filter : {TextureFilter::Nearest, TextureFilter::Linear})
                for (bool depth : {true, false}) {
                    if (dither && (f == PixelFormat::X8R8G8B8 || f == PixelFormat::B8G8R8))
                        continue;  // they do not dither
                    auto draw = [&](RasterOptions o, bool wide) {
                        o.wideVectors = wide;
                        Target t(f, 64 * 4 - 5, 64 * 3 - 2, o, dither, filter, depth);
                        EXPECT_TRUE(t.Begin());
                        DrawTextured(t.Raster(), 7, textures);
                        return t.Drawn();
                    };
                    const std::string name = "format " + std::to_string(int(f)) + ", dither " + std::to_string(dither) +
                                             (filter == TextureFilter::Linear ? ", linear" : ", nearest") +
                                             (depth ? ", depth" : "");
                    RasterOptions off;
                    off.tiling = Tiling::Off;
                    const Picture expected = draw(off, false);
                    EXPECT_NE(expected.pixels, std::vector<std::byte>(expected.pixels.size(), std::byte{0x33})) << name;
                    EXPECT_TRUE(draw(off, true) == expected) << name << ", eight at a time";
                    for (const Way& way : ways)
                        EXPECT_TRUE(draw(way.Options(), true) == expected) << name << ", eight at a time, " << way.Name();
                    EXPECT_TRUE(draw(Way{3, 7}.Options(), false) == expected) << name << ", one pixel at a time, tiled";
                }
}

// One rasterizer, its workers running, bound to targets of other sizes one after another (the
// window resized between frames): each frame is what an untiled rasterizer draws.
TEST(RenderTilesTest, ResizingBetweenFramesWhileWorkersExist)
{
    RasterOptions tiled;
    tiled.tiling = Tiling::Always, tiled.threads = 4;
    RasterOptions off;
    off.tiling = Tiling::Off;
    const int sizes[][2] = {{256, 192}, {700, 430}, {65, 64}, {1, 1}, {300, 7}, {256, 192}};
    Rasterizer shared(tiled);
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        std::vector<std::byte> a(std::size_t(w * h * 4)), b(a.size());
        std::vector<std::uint32_t> da(std::size_t(w * h)), db(da.size());
        auto bind = [&](Rasterizer& r, std::vector<std::byte>& pixels, std::vector<std::uint32_t>& depth) {
            RasterTarget t;
            t.target = {pixels.data(), w, h, w * 4, PixelFormat::X8R8G8B8};
            t.scissor = {0, 0, w, h};
            t.depth = depth.data();
            t.depthTag = 1u << 24;
            t.depthScale = 1 << 22;
            t.depthOffset = 64;
            ASSERT_TRUE(r.Begin(t));
            DrawBorders(r, std::uint32_t(w * 31 + h));
            r.Flush();
        };
        Rasterizer single(off);
        bind(shared, a, da);
        bind(single, b, db);
        EXPECT_TRUE(a == b) << w << " x " << h << ": pixels differ";
        EXPECT_TRUE(da == db) << w << " x " << h << ": depths differ";
    }
}

// The display's frame: one call that fills the background tile by tile as it draws. Whatever
// the viewport (whole, inside, partly off the target, empty), the scene (or none) and the way of
// drawing, it leaves what Clear() then Render() leave, depth tags included.
TEST(RenderTilesTest, ClearAndRenderLeavesWhatClearThenRenderLeave)
{
    struct View {
        int x, y, w, h;
    };
    const int W = 230, H = 140;
    const View views[] = {{0, 0, W, H}, {13, 7, 150, 90}, {-20, 30, W, H}, {5, 5, 0, 10}};
    const PixelFormat formats[] = {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                   PixelFormat::Indexed8};
    RasterOptions off;
    off.tiling = Tiling::Off;
    const RasterOptions ways[] = {off, Way{3, 16}.Options(), Way{8, 64}.Options()};
    for (PixelFormat f : formats)
        for (bool z : {true, false})
            for (const RasterOptions& way : ways)
                for (const View& view : views)
                    for (bool withScene : {true, false}) {
                        auto draw = [&](bool together) {
                            DeviceOptions options{D3DRMCOLORMODEL::RGB, z, true};
                            options.pipeline.raster = way;
                            Scene s(W, H, f, options);
                            s.root->SetSceneBackground(0xff306090);
                            s.Light(D3DRMLIGHT_AMBIENT, 0.6f, 0.6f, 0.6f);
                            s.Add(rendertest::Sphere(12, 8, 3, 0xffc08040), D3DRMRENDER_GOURAUD, {1, 0, 12});
                            s.Add(rendertest::Cube(2, 0xff40c080), D3DRMRENDER_FLAT, {-3, 1, 10});
                            Ref<IDirect3DRMViewport> vp;
                            s.d3drm.CreateViewport(s.device, s.camera, view.x, view.y, view.w, view.h, vp);
                            vp->SetBack(5000);
                            IDirect3DRMFrame* scene = withScene ? s.root.get() : nullptr;
                            for (int frame = 0; frame < 2; ++frame) {
                                if (together) {
                                    vp->ClearAndRender(scene);
                                } else {
                                    vp->Clear();
                                    vp->Render(scene);
                                }
                                s.frames.front()->SetPosition(s.frames.front().get(), 0.5f, 0, 0);
                            }
                            return std::make_pair(Picture{s.memory, s.device->DepthBuffer()}, s.device->DepthTag());
                        };
                        EXPECT_TRUE(draw(true) == draw(false))
                            << "format " << int(f) << (z ? ", depth" : "") << ", tiling " << int(way.tiling)
                            << ", view at " << view.x << ", " << view.y << " size " << view.w << " x " << view.h
                            << (withScene ? "" : ", no scene");
                    }
}

} // namespace

TEST(RenderTilesTest, AllThreadsMeansTheProcessorsThisProgramMayRunOn)
{
    // Under taskset or a container's cpuset, "all threads" must not start a polling worker for
    // every processor of the machine.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
        if (CPU_ISSET(c, &saved))
            cpus.push_back(c);
    for (std::size_t n = 1; n <= cpus.size(); ++n) {
        cpu_set_t only;
        CPU_ZERO(&only);
        for (std::size_t i = 0; i < n; ++i)
            CPU_SET(cpus[i], &only);
        ASSERT_EQ(sched_setaffinity(0, sizeof only, &only), 0);
        EXPECT_EQ(raster::WorkerPool::HardwareThreads(), int(n));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(raster::WorkerPool::HardwareThreads(), CPU_COUNT(&saved));
}
