// The hardware device against the software device's golden pictures: the same scenes, drawn by
// GL ES on Mesa's llvmpipe (taken as hardware by the switch), must agree within a tolerance.
//
// Tolerance. Both devices get the same snapped positions, depths, colours and texture
// coordinates, so what can differ is what GL does not pin down: which pixel takes an edge that
// runs exactly through pixel centres (fill-rule ties), the float rounding of interpolation
// (one step of a colour; a depth tie where two faces cross), and the filtered texel of bilinear
// sampling (GL's weights against the rasterizer's 1/256 steps, truncated twice: on the golden
// checker's contrast of 208 levels a weight step is almost a level, so up to three). So: a
// colour may be off by one level per channel (three under bilinear) on every pixel, by more only
// on at most 1% of the covered pixels, and coverage (background in one picture only) may differ
// on at most 1% of the covered pixels plus two pixels. That is for a real GPU. Mesa's llvmpipe,
// which the tests' machines run, agrees in coverage and within the tolerance on every pixel of
// every case here (measured), so there two pixels of each are allowed, no more.
#include "GlesFixture.h"
#include "GoldenScenes.h"

#include "retained/gles/EglContext.h"
#include "retained/gles/GlesDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace {

using glestest::Compare;
using glestest::Difference;
using rendertest::Scene;
using rendertest::Checkered;
using rendertest::Square;
using namespace goldenscene;

// A reference picture from tests/retained/golden, packed into `format`.
struct Picture {
    std::vector<std::byte> memory;
    RenderTarget target;
};

bool LoadGolden(const std::string& name, PixelFormat format, Picture& out)
{
    std::ifstream in(rendertest::GoldenPath(name + ".ppm"), std::ios::binary);
    if (!in)
        return false;
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255)
        return false;
    out.target.width = w;
    out.target.height = h;
    out.target.format = format;
    out.target.pitch = w * BytesPerPixel(format);
    out.memory.assign(std::size_t(out.target.pitch) * std::size_t(h), std::byte{});
    out.target.pixels = out.memory.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            char c[3];
            if (!in.read(c, 3))
                return false;
            const Rgb8 rgb{std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2])};
            out.target.Write(x, y, DrawnPixel(format, rgb));
        }
    return true;
}

// Read leaves out the X byte, so black is 0 in every format.
std::uint32_t Background(PixelFormat) { return 0; }

void ExpectAgreement(const RenderTarget& reference, const Scene& hardware, int tolerance, const std::string& what)
{
    const Difference d = Compare(reference, hardware.target, Background(reference.format), tolerance);
    const bool realGpu = !IsSoftwareRenderer(hardware.device->RendererName());
    EXPECT_LE(d.coverage, realGpu ? d.covered / 100 + 2 : 2) << what << ": " << d;
    EXPECT_LE(d.colour, realGpu ? d.covered / 100 : 2) << what << ": " << d;
    EXPECT_GT(d.covered, 0) << what << ": an empty reference proves nothing";
    if (std::getenv("MORVATH_GLES_REPORT"))
        std::printf("%s: %s\n", what.c_str(), (std::ostringstream() << d).str().c_str());
}

struct GoldenCase {
    const char* golden;
    std::function<void(Scene&)> build;
    PixelFormat format = PixelFormat::X8R8G8B8;
    DeviceOptions options{};
    D3DRMTEXTUREQUALITY texture = D3DRMTEXTURE_NEAREST;
};

TEST(GlesGoldenTest, GoldenScenesAgreeWithTheSoftwareReferences)
{
    const DeviceOptions plain{D3DRMCOLORMODEL::RGB, true, false};
    const DeviceOptions painter{D3DRMCOLORMODEL::RGB, false, false};
    const DeviceOptions dithered{D3DRMCOLORMODEL::RGB, true, true};
    const GoldenCase cases[] = {
        {"lit_face", LitFace},
        {"gouraud", [](Scene& s) { VertexLitFace(s); }},
        {"backface", FrontBackAndWire},
        {"crossing_zbuffer", Crossing, PixelFormat::X8R8G8B8, plain},
        {"crossing_painter", Crossing, PixelFormat::X8R8G8B8, painter},
        {"front_cut", Floor},
        {"wireframe", WireframeAndStars},
        {"format_x8r8g8b8", LitSolids, PixelFormat::X8R8G8B8, plain},
        {"format_b8g8r8", LitSolids, PixelFormat::B8G8R8, plain},
        {"format_r5g6b5", LitSolids, PixelFormat::R5G6B5, plain},
        {"dither_off_r5g6b5", LitSolids, PixelFormat::R5G6B5, plain},
        {"dither_on_r5g6b5", LitSolids, PixelFormat::R5G6B5, dithered},
        {"colour_rgb", RedLight, PixelFormat::X8R8G8B8, plain},
        {"texture_nearest", Checker, PixelFormat::X8R8G8B8, {}, D3DRMTEXTURE_NEAREST},
        {"texture_bilinear", Checker, PixelFormat::X8R8G8B8, {}, D3DRMTEXTURE_LINEAR},
        {"texture_receding", RecedingTexture},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.golden);
        Scene s(64, 64, c.format, c.options);
        s.device->SetTextureQuality(c.texture);
        GLES_DEVICE_OR_SKIP(s, c.options);
        ASSERT_TRUE(s.device->IsHardware());
        c.build(s);
        s.Draw();
        s.device->Update();
        Picture golden;
        ASSERT_TRUE(LoadGolden(c.golden, c.format, golden)) << c.golden;
        ExpectAgreement(golden.target, s, c.texture == D3DRMTEXTURE_LINEAR ? 3 : 1, c.golden);
    }
}

// A scene with everything at once (Gouraud and flat faces, a textured face, wireframe, stars,
// crossing faces) in every format the hardware device renders, with and without the depth
// buffer, nearest and bilinear, against the software device drawing the same.
void Everything(Scene& s)
{
    LitSolids(s);
    s.Add(Checkered(12, 2.5f), D3DRMRENDER_FLAT, {-2.5f, -2.5f, 0});
    s.frames.back()->SetOrientation(s.root.get(), 0.3f, 0.2f, 1, 0, 1, 0);
    Crossing(s);
    WireframeAndStars(s);
}

TEST(GlesGoldenTest, EveryFormatDepthAndFilterAgreesWithTheSoftwareDevice)
{
    for (PixelFormat f : {PixelFormat::X8R8G8B8, PixelFormat::B8G8R8, PixelFormat::R5G6B5})
        for (bool z : {true, false})
            for (D3DRMTEXTUREQUALITY q : {D3DRMTEXTURE_NEAREST, D3DRMTEXTURE_LINEAR})
                for (bool dither : {false, true}) {
                    if (dither && f != PixelFormat::R5G6B5)
                        continue;
                    const std::string what = std::string(PixelFormatName(f)) + (z ? " z-buffer" : " painter") +
                                             (q == D3DRMTEXTURE_LINEAR ? " bilinear" : " nearest") +
                                             (dither ? " dithered" : "");
                    SCOPED_TRACE(what);
                    const DeviceOptions options{D3DRMCOLORMODEL::RGB, z, dither};
                    Scene soft(160, 120, f, options), hard(160, 120, f, options);
                    for (Scene* s : {&soft, &hard})
                        s->device->SetTextureQuality(q);
                    GLES_DEVICE_OR_SKIP(hard, options);
                    for (Scene* s : {&soft, &hard}) {
                        Everything(*s);
                        s->Draw();
                        s->device->Update();
                    }
                    ExpectAgreement(soft.target, hard, q == D3DRMTEXTURE_LINEAR ? 3 : 1, what);
                }
}

} // namespace
