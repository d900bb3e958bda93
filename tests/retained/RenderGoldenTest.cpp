// Small scenes rendered through Viewport::Render and compared pixel for pixel with references in
// tests/retained/golden/ (MORVATH_UPDATE_GOLDEN=1 rewrites them). Each also checks by hand what
// makes the picture right, so a rewritten reference cannot hide a fault.
#include "GoldenScenes.h"
#include "RenderFixture.h"

#include "retained/raster/Rasterizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using rendertest::ExpectGolden;
using rendertest::Scene;
using rendertest::Square;

constexpr D3DCOLOR kBlack = 0;

int CountNot(const Scene& s, std::uint32_t background)
{
    int n = 0;
    for (int y = 0; y < s.target.height; ++y)
        for (int x = 0; x < s.target.width; ++x)
            n += s.Raw(x, y) != background;
    return n;
}

// A flat face lit by one coloured light at a known angle: N . -L = 0.8, so each channel is
// 0.8 x light x face colour: (200, 100, 50) under (1, 0.5, 0.25) gives (160, 40, 10).
TEST(RenderGoldenTest, LitFaceAtAKnownAngle)
{
    Scene s;
    goldenscene::LitFace(s);
    s.Draw();
    EXPECT_EQ(s.Color(32, 32), (Rgb8{160, 40, 10}));
    // The face spans 2 / 10 * 64 = 12.8 pixels either side of the centre, 19.2 to 44.8: the
    // pixel centres 19.5 to 44.5, columns and rows 19 to 44.
    EXPECT_EQ(s.Color(19, 32), (Rgb8{160, 40, 10}));
    EXPECT_EQ(s.Color(44, 44), (Rgb8{160, 40, 10}));
    EXPECT_EQ(s.Color(18, 32), (Rgb8{0, 0, 0}));
    EXPECT_EQ(s.Color(45, 32), (Rgb8{0, 0, 0}));
    EXPECT_EQ(CountNot(s, kBlack), 26 * 26);
    ExpectGolden(s.target, "lit_face");
}

TEST(RenderGoldenTest, LightsAddAndClampAndAmbientCounts)
{
    struct Case {
        const char* what;
        std::vector<std::pair<D3DRMLIGHTTYPE, D3DVECTOR>> lights;  // grey 0.5 each, along the vector
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"no light: black", {}, 0},
        {"one head-on light", {{D3DRMLIGHT_DIRECTIONAL, {0, 0, 1}}}, 100},
        {"two add", {{D3DRMLIGHT_DIRECTIONAL, {0, 0, 1}}, {D3DRMLIGHT_DIRECTIONAL, {0, 0, 1}}}, 200},
        {"three clamp at full", {{D3DRMLIGHT_DIRECTIONAL, {0, 0, 1}}, {D3DRMLIGHT_DIRECTIONAL, {0, 0, 1}},
                                 {D3DRMLIGHT_DIRECTIONAL, {0, 0, 1}}}, 200},
        {"from behind adds nothing", {{D3DRMLIGHT_DIRECTIONAL, {0, 0, -1}}}, 0},
        {"ambient adds its colour", {{D3DRMLIGHT_AMBIENT, {}}}, 100},
        {"sixty degrees: half", {{D3DRMLIGHT_DIRECTIONAL, {0, 0.8660254f, 0.5f}}}, 50},
    };
    for (const Case& c : cases) {
        Scene s;
        s.Add(Square(0, 0, 10, 2, 0xffc8c8c8), D3DRMRENDER_FLAT);
        for (const auto& [type, dir] : c.lights)
            s.Light(type, 0.5f, 0.5f, 0.5f, dir);
        s.Draw();
        EXPECT_EQ(s.Color(32, 32).r, c.expected) << c.what;
    }
}

// Vertex normals turning from facing the light (left) to edge-on (right): Gouraud shading
// falls linearly across the face, flat shading stays one colour.
TEST(RenderGoldenTest, GouraudInterpolatesVertexLight)
{
    for (D3DRMRENDERQUALITY q : {D3DRMRENDER_GOURAUD, D3DRMRENDER_FLAT}) {
        Scene s;
        goldenscene::VertexLitFace(s, q);  // left corners face the light, right ones are edge-on
        s.Draw();
        if (q == D3DRMRENDER_GOURAUD) {
            // The face spans x = 12.8 .. 51.2; light runs from 1 to 0 along it.
            for (int x = 13; x <= 50; ++x) {
                const double expected = 255.0 * (1.0 - (x + 0.5 - 12.8) / 38.4);
                EXPECT_NEAR(s.Color(x, 32).r, expected, 1.0) << x;
                EXPECT_EQ(s.Color(x, 20), s.Color(x, 40)) << "light does not change down a column";
            }
            ExpectGolden(s.target, "gouraud");
        } else {
            // Flat uses the face normal, which faces the light.
            EXPECT_EQ(s.Color(14, 32), (Rgb8{255, 255, 255}));
            EXPECT_EQ(s.Color(50, 32), (Rgb8{255, 255, 255}));
        }
    }
}

TEST(RenderGoldenTest, BackFacesAreCulledForSolidsOnly)
{
    Scene s;
    goldenscene::FrontBackAndWire(s);
    s.Draw();
    EXPECT_EQ(s.Color(24, 32), (Rgb8{255, 0, 0}));
    EXPECT_EQ(s.Color(40, 32), (Rgb8{0, 0, 0}));
    int blue = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            blue += s.Color(x, y) == Rgb8{0, 0, 255};
    EXPECT_GT(blue, 20);
    ExpectGolden(s.target, "backface");

    // The front face seen from behind is culled too.
    s.camera->SetPosition(s.root.get(), 0, 0, 20);
    s.camera->SetOrientation(s.root.get(), 0, 0, -1, 0, 1, 0);
    s.Draw();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            EXPECT_NE(s.Color(x, y), (Rgb8{255, 0, 0}));
}

// Two triangles crossing in depth: red nearer on the left, green nearer on the right. With a
// depth buffer each shows where it is nearer; without one they are drawn farthest first, and
// green, whose centre is nearer (9.87 against 10), covers red wherever they overlap.
TEST(RenderGoldenTest, CrossingFacesWithAndWithoutDepthBuffer)
{
    for (bool zbuffer : {true, false}) {
        Scene s(64, 64, PixelFormat::X8R8G8B8, DeviceOptions{D3DRMCOLORMODEL::RGB, zbuffer, false});
        goldenscene::Crossing(s);
        s.Draw();
        const Rgb8 left = s.Color(22, 36), right = s.Color(42, 36);
        EXPECT_EQ(s.Color(12, 45), (Rgb8{255, 0, 0})) << "red alone";
        if (zbuffer) {
            EXPECT_EQ(left, (Rgb8{255, 0, 0}));  // red at z 9.1, green at 11.0
            EXPECT_EQ(right, (Rgb8{0, 255, 0}));  // red at z 11.2, green at 8.9
            ExpectGolden(s.target, "crossing_zbuffer");
        } else {
            EXPECT_EQ(left, (Rgb8{0, 255, 0}));
            EXPECT_EQ(right, (Rgb8{0, 255, 0}));
            ExpectGolden(s.target, "crossing_painter");
        }
    }
}

// A floor from behind the eye to far ahead: the part nearer than the front plane is cut away,
// the rest is drawn. At z = 1 the floor (y = -0.25) projects to y = 32 + 0.25 * 64 = 48.
TEST(RenderGoldenTest, FaceCutByTheFrontPlane)
{
    Scene s;
    goldenscene::Floor(s);
    s.Draw();
    const Rgb8 floor{255, 192, 0};
    EXPECT_EQ(s.Color(32, 34), floor);
    EXPECT_EQ(s.Color(32, 47), floor);  // row 47's centre (47.5) is in front of the cut
    EXPECT_EQ(s.Color(32, 48), (Rgb8{0, 0, 0}));
    EXPECT_EQ(s.Color(0, 47), floor);   // wide near the eye: the screen edges clip it
    EXPECT_EQ(s.Color(63, 47), floor);
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(s.Color(x, 60), (Rgb8{0, 0, 0}));
    ExpectGolden(s.target, "front_cut");

    // The back plane cuts the far end the same way: z = 4 is at y = 32 + 16 / 4 = 36.
    s.viewport->SetBack(4);
    s.Draw();
    EXPECT_EQ(s.Color(32, 35), (Rgb8{0, 0, 0}));
    EXPECT_EQ(s.Color(32, 36), floor);
}

TEST(RenderGoldenTest, WireframeAndOnePixelStars)
{
    Scene s;
    goldenscene::WireframeAndStars(s);
    s.Draw();
    std::map<std::uint32_t, int> colors;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ++colors[s.Raw(x, y)];
    EXPECT_EQ(colors[0x5e5e5e], 3) << "each star is exactly one pixel";
    EXPECT_EQ(s.Color(12, 15), (Rgb8{94, 94, 94}));
    EXPECT_EQ(s.Color(54, 45), (Rgb8{94, 94, 94}));
    EXPECT_EQ(s.Color(32, 6), (Rgb8{94, 94, 94}));
    EXPECT_GT(colors[0xffff00], 60) << "the cube's edges";
    EXPECT_EQ(s.Color(32, 32), (Rgb8{0, 0, 0})) << "wireframe leaves the inside empty";
    ExpectGolden(s.target, "wireframe");
}

// The same lit scene in every target format. B8G8R8 goes through the one-pixel-at-a-time
// shader, X8R8G8B8 through the four-pixel one: they must agree exactly; without dithering the
// 16- and 8-bit pictures are the 32-bit one converted pixel by pixel.
TEST(RenderGoldenTest, EveryPixelFormat)
{
    const DeviceOptions plain{D3DRMCOLORMODEL::RGB, true, false};
    Scene s32(64, 64, PixelFormat::X8R8G8B8, plain), s24(64, 64, PixelFormat::B8G8R8, plain),
        s16(64, 64, PixelFormat::R5G6B5, plain), s8(64, 64, PixelFormat::Indexed8, plain);
    for (Scene* s : {&s32, &s24, &s16, &s8}) {
        goldenscene::LitSolids(*s);
        s->Draw();
    }
    int lit = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint32_t raw;
            std::memcpy(&raw, s32.target.Row(y) + x * 4, 4);
            ASSERT_EQ(raw >> 24, 0xffu) << "X byte at " << x << ", " << y;
            const Rgb8 c = s32.Color(x, y);
            lit += c != Rgb8{};
            ASSERT_EQ(s24.Color(x, y), c) << x << ", " << y;
            ASSERT_EQ(s16.Raw(x, y), PackPixel(PixelFormat::R5G6B5, c)) << x << ", " << y;
            ASSERT_EQ(s8.Raw(x, y), NearestPaletteIndex(c.r, c.g, c.b)) << x << ", " << y;
        }
    EXPECT_GT(lit, 800);
    ExpectGolden(s32.target, "format_x8r8g8b8");
    ExpectGolden(s24.target, "format_b8g8r8");
    ExpectGolden(s16.target, "format_r5g6b5");
    ExpectGolden(s8.target, "format_indexed8");
}

// Where the CPU has eight-lane vectors the small 32-bit triangles take that path; without it they
// go four at a time. Both must give the same pixels, with and without depth.
TEST(RenderGoldenTest, VectorWidthsDrawTheSamePixels)
{
    auto render = [](bool wide, bool zbuffer) {
        DeviceOptions options{D3DRMCOLORMODEL::RGB, zbuffer, false};
        options.pipeline.raster.wideVectors = wide;
        Scene s(96, 80, PixelFormat::X8R8G8B8, options);
        goldenscene::LitSolids(s);
        s.Add(rendertest::Sphere(48, 24, 1.5f, 0xff9090ff), D3DRMRENDER_GOURAUD, {1.5f, 1.5f, 6});
        s.Add(rendertest::Sphere(10, 6, 4, 0xffc0c0c0), D3DRMRENDER_FLAT, {-3, -2, 14});
        s.Draw();
        return rendertest::Encode(s.target);
    };
    for (bool z : {true, false})
        EXPECT_EQ(render(true, z), render(false, z)) << (z ? "with" : "without") << " depth";
}

TEST(RenderGoldenTest, OrderedDitherOnSixteenAndEightBits)
{
    for (PixelFormat f : {PixelFormat::R5G6B5, PixelFormat::Indexed8}) {
        Scene on(64, 64, f, DeviceOptions{D3DRMCOLORMODEL::RGB, true, true});
        Scene off(64, 64, f, DeviceOptions{D3DRMCOLORMODEL::RGB, true, false});
        for (Scene* s : {&on, &off}) {
            goldenscene::LitSolids(*s);
            s->Draw();
        }
        int differ = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                differ += on.Raw(x, y) != off.Raw(x, y);
        EXPECT_GT(differ, 100);
        const std::string name = f == PixelFormat::R5G6B5 ? "r5g6b5" : "indexed8";
        ExpectGolden(on.target, "dither_on_" + name);
        ExpectGolden(off.target, "dither_off_" + name);
    }

    // The demo's grey scene on 8 bits: greys dither along the grey ramp and stay grey.
    {
        Scene grey(64, 64, PixelFormat::Indexed8, DeviceOptions{D3DRMCOLORMODEL::RGB, true, true});
        grey.Add(rendertest::Sphere(24, 12, 3, 0xff828282), D3DRMRENDER_GOURAUD, {0, 0, 9});
        grey.Light(D3DRMLIGHT_DIRECTIONAL, 0.9f, 0.9f, 0.9f, {0.5f, -0.5f, 0.7f});
        grey.Draw();
        std::map<std::uint32_t, int> levels;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const Rgb8 c = grey.Color(x, y);
                ASSERT_TRUE(c.r == c.g && c.g == c.b) << x << ", " << y;
                ++levels[c.r];
            }
        EXPECT_GT(levels.size(), 12u) << "the ramp's fine steps, not the cube's six";
        ExpectGolden(grey.target, "dither_on_indexed8_grey");
    }

    // A flat red of 100 is 12.16 steps of 31: the 4x4 pattern puts 3 of 16 pixels on level 13.
    Scene s(64, 64, PixelFormat::R5G6B5, DeviceOptions{D3DRMCOLORMODEL::RGB, true, true});
    s.Add(Square(0, 0, 10, 4, 0xff640000), D3DRMRENDER_UNLITFLAT);
    s.Draw();
    int high = 0;
    for (int y = 20; y < 24; ++y)
        for (int x = 20; x < 24; ++x) {
            const std::uint32_t level = s.Raw(x, y) >> 11;
            EXPECT_TRUE(level == 12 || level == 13);
            high += level == 13;
        }
    EXPECT_EQ(high, 3);
}

// A red light on a white face: RGB lights per channel, Mono with the light's luma only.
TEST(RenderGoldenTest, RgbAgainstMonoUnderAColouredLight)
{
    for (D3DRMCOLORMODEL model : {D3DRMCOLORMODEL::RGB, D3DRMCOLORMODEL::Mono}) {
        Scene s(64, 64, PixelFormat::X8R8G8B8, DeviceOptions{model, true, false});
        goldenscene::RedLight(s);
        s.Draw();
        if (model == D3DRMCOLORMODEL::RGB) {
            EXPECT_EQ(s.Color(24, 32), (Rgb8{255, 0, 0}));
            EXPECT_EQ(s.Color(40, 32), (Rgb8{128, 0, 0}));
            ExpectGolden(s.target, "colour_rgb");
        } else {
            // Luma of (1, 0, 0) is 0.299: 255 x 0.299 = 76.2, and the face keeps its own hue.
            EXPECT_EQ(s.Color(24, 32), (Rgb8{76, 76, 76}));
            EXPECT_EQ(s.Color(40, 32), (Rgb8{38, 57, 76}));
            ExpectGolden(s.target, "colour_mono");
        }
    }
}

TEST(RenderGoldenTest, NearestAgainstBilinearTextures)
{
    for (D3DRMTEXTUREQUALITY q : {D3DRMTEXTURE_NEAREST, D3DRMTEXTURE_LINEAR}) {
        Scene s;
        s.device->SetTextureQuality(q);
        goldenscene::Checker(s);
        s.Draw();
        std::map<std::uint32_t, int> colors;
        for (int y = 14; y < 50; ++y)
            for (int x = 14; x < 50; ++x)
                ++colors[s.Raw(x, y)];
        // The square spans 12.8 to 51.2, 9.6 pixels a texel; texel (0, 0) at the top left.
        if (q == D3DRMTEXTURE_NEAREST) {
            EXPECT_EQ(s.Color(16, 16), (Rgb8{0xf0, 0xe0, 0xa0}));
            EXPECT_EQ(s.Color(26, 16), (Rgb8{0x20, 0x40, 0xc0}));
            EXPECT_EQ(colors.size(), 2u) << "only texel colours";
            ExpectGolden(s.target, "texture_nearest");
        } else {
            // Near a texel's centre (17.6, 17.6 for texel (0, 0)) the texel itself, almost.
            const Rgb8 c = s.Color(17, 17);
            EXPECT_NEAR(c.r, 0xf0, 6);
            EXPECT_NEAR(c.b, 0xa0, 6);
            EXPECT_GT(colors.size(), 20u) << "blends between texels";
            ExpectGolden(s.target, "texture_bilinear");
        }
    }
}

TEST(RenderGoldenTest, TexturesArePerspectiveCorrect)
{
    // A floor from z = 2 to z = 6 with u running 0 to 1 along it; a texture of two texels
    // changes colour at u = 0.5, which is z = 4: y = 32 + 64 / 4 = 48, not the screen halfway
    // point (53.3) that interpolating u straight across the screen would give.
    Scene s;
    goldenscene::RecedingTexture(s);
    s.Draw();
    EXPECT_EQ(s.Color(32, 49), (Rgb8{255, 0, 0}));
    EXPECT_EQ(s.Color(32, 47), (Rgb8{0, 0, 255}));
    ExpectGolden(s.target, "texture_receding");
}

TEST(RenderGoldenTest, ClearFillsTheBackgroundAndResetsDepth)
{
    Scene s;
    s.root->SetSceneBackground(0xff102030);
    auto mesh = s.Add(Square(0, 0, 10, 2, 0xffffffff), D3DRMRENDER_UNLITFLAT);
    s.Draw();
    const std::string first = rendertest::Encode(s.target);
    EXPECT_EQ(s.Color(2, 2), (Rgb8{0x10, 0x20, 0x30}));
    // Many frames later (the depth tags wrap) the picture is the same, so each Clear resets depth.
    for (int i = 0; i < 300; ++i)
        s.Draw();
    EXPECT_EQ(rendertest::Encode(s.target), first);
    // Without a Clear the old depth stays: a face behind the first one does not show through.
    s.Add(Square(0, 0, 12, 3, 0xffff0000), D3DRMRENDER_UNLITFLAT);
    s.viewport->Render(s.root.get());
    EXPECT_EQ(s.Color(32, 32), (Rgb8{255, 255, 255}));
    EXPECT_EQ(s.Color(18, 32), (Rgb8{255, 0, 0}));
    (void)mesh;
}

} // namespace
