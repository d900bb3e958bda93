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
// on at most 1% of the covered pixels plus two pixels. On llvmpipe the nearest-sampled scenes
// agree exactly.
#include "GlesFixture.h"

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
            out.target.Write(x, y, PackPixel(format, rgb) | (format == PixelFormat::X8R8G8B8 ? 0xff000000u : 0u));
        }
    return true;
}

// Read leaves out the X byte, so black is 0 in every format.
std::uint32_t Background(PixelFormat) { return 0; }

void ExpectAgreement(const RenderTarget& reference, const RenderTarget& actual, int tolerance, const std::string& what)
{
    const Difference d = Compare(reference, actual, Background(reference.format), tolerance);
    const int allowed = d.covered / 100;
    EXPECT_LE(d.coverage, allowed + 2) << what << ": " << d;
    EXPECT_LE(d.colour, allowed) << what << ": " << d;
    EXPECT_GT(d.covered, 0) << what << ": an empty reference proves nothing";
    if (std::getenv("MORVATH_GLES_REPORT"))
        std::printf("%s: %s\n", what.c_str(), (std::ostringstream() << d).str().c_str());
}

// ---- The golden scenes, as the software device's tests build them ----------------------------

void LitFace(Scene& s)
{
    s.Add(Square(0, 0, 10, 2, 0xffc86432), D3DRMRENDER_FLAT);
    s.Light(D3DRMLIGHT_DIRECTIONAL, 1.0f, 0.5f, 0.25f, {0, -0.6f, 0.8f});
}

void Gouraud(Scene& s)
{
    MeshData d = Square(0, 0, 10, 3, 0xffffffff);
    d.normals = {{0, 0, -1}, {1, 0, 0}};
    d.cornerNormals = {0, 0, 1, 1};
    s.Add(d, D3DRMRENDER_GOURAUD);
    s.Light(D3DRMLIGHT_DIRECTIONAL, 1, 1, 1, {0, 0, 1});
}

void Backface(Scene& s)
{
    s.Add(Square(-1.2f, 0, 10, 1, 0xffff0000), D3DRMRENDER_UNLITFLAT);
    MeshData back = Square(1.2f, 0, 10, 1, 0xff00ff00);
    std::swap(back.cornerPositions[1], back.cornerPositions[3]);
    s.Add(back, D3DRMRENDER_UNLITFLAT);
    MeshData wire = Square(0, 1.9f, 10, 0.8f, 0xff0000ff);
    std::swap(wire.cornerPositions[1], wire.cornerPositions[3]);
    s.Add(wire, D3DRMRENDER_WIREFRAME);
}

void Crossing(Scene& s)
{
    s.Add(rendertest::Polygon({{-3, -2, 8}, {0, 2.5f, 10}, {3, -2, 12}}, 0xffff0000), D3DRMRENDER_UNLITFLAT);
    s.Add(rendertest::Polygon({{-3, -1.5f, 11.9f}, {0, 2, 9.8f}, {3, -1.5f, 7.9f}}, 0xff00ff00), D3DRMRENDER_UNLITFLAT);
}

void FrontCut(Scene& s)
{
    s.Add(rendertest::Polygon({{-2, -0.25f, 0.2f}, {-2, -0.25f, 20}, {2, -0.25f, 20}, {2, -0.25f, 0.2f}}, 0xffffc000),
          D3DRMRENDER_UNLITFLAT);
}

void Wireframe(Scene& s)
{
    s.Add(rendertest::Cube(0.6f, 0xffffff00), D3DRMRENDER_WIREFRAME, {0, 0, 6});
    s.frames.back()->SetOrientation(s.root.get(), 0.4f, 0.3f, 1, 0, 1, 0);
    Ref<IDirect3DRMMeshBuilder> star;
    s.d3drm.CreateMeshBuilder(star);
    star->SetData(rendertest::Cube(1, 0xff5e5e5e));
    star->Scale(0.0001f, 0.0001f, 0.0001f);
    star->SetQuality(D3DRMRENDER_WIREFRAME);
    for (D3DVECTOR at : {D3DVECTOR{-6.1f, 5.1f, 20}, D3DVECTOR{7.1f, -4.1f, 20}, D3DVECTOR{0.1f, 8.1f, 20}}) {
        Ref<IDirect3DRMFrame> f;
        s.d3drm.CreateFrame(s.root.get(), f);
        f->SetPosition(s.root.get(), at.x, at.y, at.z);
        f->AddVisual(star);
        s.frames.push_back(f);
    }
}

void Lit(Scene& s)
{
    s.Add(rendertest::Sphere(24, 12, 2.5f, 0xffd08040), D3DRMRENDER_GOURAUD, {-1, 0.3f, 9});
    s.Add(rendertest::Cube(1.2f, 0xff60a0e0), D3DRMRENDER_FLAT, {2.2f, -1, 8});
    s.frames.back()->SetOrientation(s.root.get(), 0.5f, -0.4f, 1, 0, 1, 0.2f);
    s.Light(D3DRMLIGHT_DIRECTIONAL, 1, 0.95f, 0.9f, {0.6f, -0.5f, 0.7f});
    s.Light(D3DRMLIGHT_AMBIENT, 0.12f, 0.12f, 0.15f);
}

void RgbLight(Scene& s)
{
    s.Add(Square(-1.2f, 0, 10, 1, 0xffffffff), D3DRMRENDER_FLAT);
    s.Add(Square(1.2f, 0, 10, 1, 0xff80c0ff), D3DRMRENDER_FLAT);
    s.Light(D3DRMLIGHT_DIRECTIONAL, 1, 0, 0, {0, 0, 1});
}

void Checker(Scene& s) { s.Add(Checkered(10, 3), D3DRMRENDER_UNLITFLAT); }

void Receding(Scene& s)
{
    MeshData d = rendertest::Polygon({{-1, -1, 2}, {-1, -1, 6}, {1, -1, 6}, {1, -1, 2}}, 0xffffffff);
    d.texcoords = {{0, 0}, {1, 0}, {1, 0}, {0, 0}};
    d.faces[0].texture = 0;
    auto t = std::make_shared<Texture>();
    t->width = 2;
    t->height = 1;
    t->texels = {0xffff0000, 0xff0000ff};
    d.textures.push_back(t);
    s.Add(d, D3DRMRENDER_UNLITFLAT);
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
        {"gouraud", Gouraud},
        {"backface", Backface},
        {"crossing_zbuffer", Crossing, PixelFormat::X8R8G8B8, plain},
        {"crossing_painter", Crossing, PixelFormat::X8R8G8B8, painter},
        {"front_cut", FrontCut},
        {"wireframe", Wireframe},
        {"format_x8r8g8b8", Lit, PixelFormat::X8R8G8B8, plain},
        {"format_b8g8r8", Lit, PixelFormat::B8G8R8, plain},
        {"format_r5g6b5", Lit, PixelFormat::R5G6B5, plain},
        {"dither_off_r5g6b5", Lit, PixelFormat::R5G6B5, plain},
        {"dither_on_r5g6b5", Lit, PixelFormat::R5G6B5, dithered},
        {"colour_rgb", RgbLight, PixelFormat::X8R8G8B8, plain},
        {"texture_nearest", Checker, PixelFormat::X8R8G8B8, {}, D3DRMTEXTURE_NEAREST},
        {"texture_bilinear", Checker, PixelFormat::X8R8G8B8, {}, D3DRMTEXTURE_LINEAR},
        {"texture_receding", Receding},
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
        ExpectAgreement(golden.target, s.target, c.texture == D3DRMTEXTURE_LINEAR ? 3 : 1, c.golden);
    }
}

// A scene with everything at once (Gouraud and flat faces, a textured face, wireframe, stars,
// crossing faces) in every format the hardware device renders, with and without the depth
// buffer, nearest and bilinear, against the software device drawing the same.
void Everything(Scene& s)
{
    Lit(s);
    s.Add(Checkered(12, 2.5f), D3DRMRENDER_FLAT, {-2.5f, -2.5f, 0});
    s.frames.back()->SetOrientation(s.root.get(), 0.3f, 0.2f, 1, 0, 1, 0);
    Crossing(s);
    Wireframe(s);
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
                    ExpectAgreement(soft.target, hard.target, q == D3DRMTEXTURE_LINEAR ? 3 : 1, what);
                }
}

} // namespace
