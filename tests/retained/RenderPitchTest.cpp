// Rows further apart than the width (padded so no width aliases in the caches) draw the very
// pictures and depths of rows that follow each other, in every format, tiled and not, and
// nothing is written between the rows.
#include "RenderFixture.h"

#include "retained/raster/Rasterizer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The same drawing is made twice, once with rows packed together and once with room between them,
// and the used parts are compared. Memory is filled beforehand with a marker, here a byte and
// further down a depth value, so a write between the rows changes it. One test goes through device
// and viewport and pads the pixel rows; the other drives the rasterizer itself, where the depth
// rows can be spaced freely. Each drawing starts its own random generator from a fixed seed, so
// both see the same shapes.
constexpr std::byte kUntouched{0xa7};

// Without the padding, two results can be compared directly whatever their pitches were.
struct Drawn {
    std::vector<std::byte> rows;        // each row's pixels, the padding left out
    std::vector<std::uint32_t> depth;   // likewise
    bool paddingUntouched = true;
};

// The target's rows, and its padding checked.
Drawn Collect(const RenderTarget& t, const std::vector<std::byte>& memory, const std::uint32_t* depth, int depthPitch)
{
    Drawn d;
    // In bytes: a row of 203 pixels at three bytes each uses 609, and what follows up to the pitch
    // is padding.
    const std::size_t used = std::size_t(t.width) * std::size_t(BytesPerPixel(t.format));
    for (int y = 0; y < t.height; ++y) {
        const std::byte* row = memory.data() + std::size_t(y) * std::size_t(t.pitch);
        d.rows.insert(d.rows.end(), row, row + used);
        // With packed rows the loop has no steps, so the flag stays true. Once false it can't
        // become true again.
        for (std::size_t i = used; i < std::size_t(t.pitch); ++i)
            d.paddingUntouched &= row[i] == kUntouched;
        // A null depth leaves the list empty, and two drawings without a depth buffer then compare
        // equal. The depth pitch counts entries, while the target's pitch counts bytes.
        if (depth)
            d.depth.insert(d.depth.end(), depth + std::size_t(y) * std::size_t(depthPitch),
                           depth + std::size_t(y) * std::size_t(depthPitch) + std::size_t(t.width));
    }
    return d;
}

// Solids at every quality, a texture, wireframe and points, some past the edges, two frames.
Drawn DrawScene(PixelFormat format, int extraBytes, bool zBuffer, RasterOptions raster)
{
    // Neither side is a multiple of the 16-pixel tile: 203 leaves 11 over and 131 leaves 3, so the
    // last tiles are cut short.
    constexpr int w = 203, h = 131;
    IDirect3DRM d3drm;
    Ref<IDirect3DRMFrame> root, camera;
    d3drm.CreateFrame(nullptr, root);
    d3drm.CreateFrame(root.get(), camera);
    // The pixel pointer stays null until the memory, whose size depends on the pitch, exists. It
    // has to be set before the device is created from this target.
    RenderTarget t{nullptr, w, h, w * BytesPerPixel(format) + extraBytes, format};
    std::vector<std::byte> memory(std::size_t(t.pitch) * h, kUntouched);
    t.pixels = memory.data();
    DeviceOptions options{D3DRMCOLORMODEL::RGB, zBuffer, true};
    options.pipeline.raster = raster;
    Ref<IDirect3DRMDevice> device;
    Ref<IDirect3DRMViewport> viewport;
    d3drm.CreateDevice(t, options, device);
    d3drm.CreateViewport(device, camera, 0, 0, w, h, viewport);
    viewport->SetBack(5000);
    Ref<IDirect3DRMLight> light;
    d3drm.CreateLightRGB(D3DRMLIGHT_AMBIENT, 0.4f, 0.3f, 0.3f, light);
    root->AddLight(light);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0, 1);
    const D3DRMRENDERQUALITY qualities[] = {D3DRMRENDER_GOURAUD, D3DRMRENDER_FLAT, D3DRMRENDER_UNLITFLAT,
                                            D3DRMRENDER_WIREFRAME, D3DRMSHADE_FLAT | D3DRMFILL_POINTS};
    std::vector<Ref<IDirect3DRMFrame>> frames;
    for (int i = 0; i < 30; ++i) {
        const D3DCOLOR color = 0xff000000u | (rng() & 0xffffffu);
        // Shapes 0, 11 and 22 have size 30, large enough to reach past the view's edges.
        const float size = i % 11 == 0 ? 30.0f : 0.3f + 3.0f * u(rng);
        MeshData mesh = i % 6 == 5   ? rendertest::Checkered(0, size)
                        : i % 3 == 0 ? rendertest::Cube(size, color)
                                     : rendertest::Sphere(5 + i % 7, 4 + i % 4, size, color);
        Ref<IDirect3DRMMeshBuilder> builder;
        d3drm.CreateMeshBuilder(builder);
        builder->SetData(std::move(mesh));
        // The checkered meshes are numbers 5, 11, 17, 23 and 29, which take qualities 0 to 4 in
        // turn, so the texture meets each quality once.
        builder->SetQuality(qualities[i % 5]);
        Ref<IDirect3DRMFrame> frame;
        d3drm.CreateFrame(root.get(), frame);
        // The order in which these random numbers are drawn is up to the compiler, but it is the
        // same for both drawings.
        frame->SetPosition(root.get(), -12 + 24 * u(rng), -9 + 18 * u(rng), 5 + 30 * u(rng));
        frame->SetOrientation(root.get(), u(rng) - 0.5f, u(rng) - 0.5f, 1, 0, 1, 0);
        frame->AddVisual(builder);
        frames.push_back(frame);
    }
    for (int frame = 0; frame < 2; ++frame) {
        viewport->ClearAndRender(root.get());
        // A position given relative to the frame itself moves it a step from where it stands, so
        // the second picture differs from the first and is drawn over its remains.
        for (const auto& f : frames)
            f->SetPosition(f.get(), 0.3f, -0.2f, 0.1f);
    }
    return Collect(t, memory, zBuffer ? device->DepthBuffer().data() : nullptr, device->DepthPitch());
}

TEST(RenderPitchTest, PaddedRowsDrawTheSamePictureInEveryFormat)
{
    const PixelFormat formats[] = {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                   PixelFormat::Indexed8};
    // One setting draws without tiles; the other forces tiles of 16 pixels on three threads.
    RasterOptions off, tiled;
    off.tiling = Tiling::Off;
    tiled.tiling = Tiling::Always, tiled.threads = 3, tiled.tileSize = 16;
    for (PixelFormat f : formats)
        for (bool z : {true, false})
            for (const RasterOptions& raster : {off, tiled}) {
                // One packed drawing serves as the reference for both paddings.
                const Drawn packed = DrawScene(f, 0, z, raster);
                // A cache line and a bit more, then a whole 4096 bytes more.
                for (int extra : {68, 4096}) {
                    const Drawn padded = DrawScene(f, extra, z, raster);
                    const std::string what = std::string(PixelFormatName(f)) + (z ? ", depth" : "") +
                                             (raster.tiling == Tiling::Off ? "" : ", tiled") + ", rows " +
                                             std::to_string(extra) + " bytes apart more";
                    // Plain comparisons keep a failure from printing whole pictures.
                    EXPECT_TRUE(padded.rows == packed.rows) << what;
                    EXPECT_TRUE(padded.depth == packed.depth) << what;
                    EXPECT_TRUE(padded.paddingUntouched) << what;
                }
            }
}

// The rasterizer straight: depth rows further apart than the width give the same depths.
TEST(RenderPitchTest, PaddedDepthRowsHoldTheSameDepths)
{
    constexpr int w = 77, h = 45;
    auto draw = [&](int depthPitch, Tiling tiling) {
        // The pixel rows are packed at two bytes each, so only the depth rows vary in this test.
        std::vector<std::byte> pixels(std::size_t(w) * h * 2, kUntouched);
        // The padding check after drawing looks for this same value, so the two must change
        // together.
        std::vector<std::uint32_t> depth(std::size_t(depthPitch) * h, 0x01000000u);
        RasterTarget t;
        t.target = {pixels.data(), w, h, w * 2, PixelFormat::R5G6B5};
        t.scissor = {0, 0, w, h};
        t.depth = depth.data();
        t.depthPitch = depthPitch;
        t.depthTag = 1u << 24;
        t.depthScale = 1 << 22;
        t.depthOffset = 64;
        t.dither = true;
        RasterOptions o;
        o.tiling = tiling, o.threads = 2, o.tileSize = 16;
        Rasterizer r(o);
        // Begin takes the target before any shape is given.
        EXPECT_TRUE(r.Begin(t));
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> u(0, 1);
        auto corner = [&] {
            RasterVertex v;
            // Corners range from 10 pixels outside one edge to 10 outside the other, so shapes
            // also cross the scissor.
            v.x = std::int32_t((-10 + (w + 20) * u(rng)) * kSubpixelScale);
            v.y = std::int32_t((-10 + (h + 20) * u(rng)) * kSubpixelScale);
            v.invZ = 0.05f + 0.9f * u(rng);
            v.r = 255 * u(rng), v.g = 255 * u(rng), v.b = 255 * u(rng);
            return v;
        };
        for (int i = 0; i < 300; ++i) {
            RasterMaterial m;
            m.gouraud = i % 2 == 0;
            m.r = 255 * u(rng), m.g = 255 * u(rng), m.b = 255 * u(rng);
            const RasterVertex a = corner();
            // Every tenth round draws a line and a point, leaving 270 of the 300 rounds for
            // triangles.
            if (i % 10 == 9) {
                r.Line(a, corner(), {200, 100, 50});
                r.Point(a, {20, 40, 250});
                continue;
            }
            RasterVertex b = a, c = a;  // small triangles, for the eight-lane batches
            const float s = i % 3 ? 6.0f : 40.0f;
            // One corner moves only right and the other only down, giving a right triangle with
            // legs under 6 pixels, or under 40 in every third round.
            b.x += std::int32_t(s * u(rng) * kSubpixelScale), c.y += std::int32_t(s * u(rng) * kSubpixelScale);
            b.r = 255 * u(rng), c.g = 255 * u(rng);
            r.Triangle(a, b, c, m);
        }
        // The results are read only after Flush, since work may still be waiting until then.
        r.Flush();
        Drawn d = Collect(t.target, pixels, depth.data(), depthPitch);
        // Collect checks the padding of the pixels but not of the depths, so that is done here. At
        // a pitch of 77 there is nothing to check.
        for (int y = 0; y < h; ++y)
            for (int x = w; x < depthPitch; ++x)
                d.paddingUntouched &= depth[std::size_t(y) * std::size_t(depthPitch) + std::size_t(x)] == 0x01000000u;
        return d;
    };
    for (Tiling tiling : {Tiling::Off, Tiling::Always}) {
        const Drawn packed = draw(w, tiling);
        // 77 + 19 gives 96 entries per row.
        const Drawn padded = draw(w + 19, tiling);
        EXPECT_TRUE(padded.rows == packed.rows);
        EXPECT_TRUE(padded.depth == packed.depth);
        EXPECT_TRUE(padded.paddingUntouched);
    }
}

} // namespace
