// What Viewport::Render does with the scene: qualities, cached meshes, lights, the viewport's
// rectangle, and data that cannot be drawn.
#include "RenderFixture.h"

#include "retained/raster/RenderState.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using rendertest::Scene;
using rendertest::Square;

// Each test builds a small scene, mostly through the shared fixture, draws it, and then reads
// single pixels or the number of nonzero pixels, which the helper below counts. The expected
// columns and rows come from perspective: in the fixture's 64 by 64 view a length at distance 10
// covers 6.4 pixels per unit, measured from the centre at 32. Several tests change a light, a mesh
// or the camera and draw again, so they also show that a frame follows the scene's present state.
// The tests on broken meshes, odd targets and wild triangles mainly have to run to the end.
int Lit(const Scene& s)
{
    int n = 0;
    // The bounds come from the target, so the count also holds for the 61 by 37 scene in the last
    // test.
    for (int y = 0; y < s.target.height; ++y)
        for (int x = 0; x < s.target.width; ++x)
            n += s.Raw(x, y) != 0;
    return n;
}

// Shading, lighting and filling are each limited on their own. A Gouraud mesh on an unlit flat
// device keeps its solid fill but loses both the smooth shading and the light.
TEST(RenderPipelineTest, QualityIsCappedPartByPart)
{
    struct Case {
        D3DRMRENDERQUALITY mesh, device;
        EffectiveQuality expected;
    };
    // The two rows before the last but one show that wireframe comes out whichever side asks for
    // it. The points row sets the light bit and still expects unlit, and the last row expects
    // Gouraud for a raw 2 in the shade bits.
    const Case cases[] = {
        {D3DRMRENDER_GOURAUD, D3DRMRENDER_GOURAUD, {FillMode::Solid, ShadeMode::Gouraud, true}},
        {D3DRMRENDER_GOURAUD, D3DRMRENDER_FLAT, {FillMode::Solid, ShadeMode::Flat, true}},
        {D3DRMRENDER_FLAT, D3DRMRENDER_GOURAUD, {FillMode::Solid, ShadeMode::Flat, true}},
        {D3DRMRENDER_GOURAUD, D3DRMRENDER_UNLITFLAT, {FillMode::Solid, ShadeMode::Flat, false}},
        {D3DRMRENDER_GOURAUD, D3DRMRENDER_WIREFRAME, {FillMode::Wireframe, ShadeMode::Flat, false}},
        {D3DRMRENDER_WIREFRAME, D3DRMRENDER_GOURAUD, {FillMode::Wireframe, ShadeMode::Flat, false}},
        {D3DRMSHADE_FLAT | D3DRMLIGHT_ON | D3DRMFILL_POINTS, D3DRMRENDER_GOURAUD, {FillMode::Points, ShadeMode::Flat, false}},
        {0x02 | D3DRMLIGHT_ON | D3DRMFILL_SOLID, D3DRMRENDER_GOURAUD, {FillMode::Solid, ShadeMode::Gouraud, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CapQuality(c.mesh, c.device), c.expected) << std::hex << c.mesh << ' ' << c.device;

    // Drawn: a wireframe device turns a solid face into its outline.
    Scene s;
    s.Add(Square(0, 0, 10, 2, 0xffffffff), D3DRMRENDER_UNLITFLAT);
    // The cap is set after the mesh was added, so it must take effect when drawing, not when the
    // mesh joins the scene.
    s.device->SetQuality(D3DRMRENDER_WIREFRAME);
    s.Draw();
    // The middle shows the background, since only edges are drawn.
    EXPECT_EQ(s.Color(32, 32), (Rgb8{0, 0, 0}));
    // The half side of 2 at distance 10 is 12.8 pixels, so the left edge lies at 32 - 12.8 = 19.2,
    // in column 19.
    EXPECT_EQ(s.Color(19, 32), (Rgb8{255, 255, 255}));
}

TEST(RenderPipelineTest, PointsDrawEachVertexOnce)
{
    Scene s;
    s.Add(Square(0, 0, 10, 2, 0xffffffff), D3DRMSHADE_FLAT | D3DRMFILL_POINTS);
    s.Draw();
    // The four corners land 12.8 pixels from the centre both ways, on four separate pixels. A
    // filled face or an outline would give far more.
    EXPECT_EQ(Lit(s), 4);
}

// The same builder stays in the scene while its colour, size and contents change. Any drawing data
// kept from an earlier frame has to be renewed, or the old picture would come back.
TEST(RenderPipelineTest, MeshChangesShowOnTheNextFrame)
{
    Scene s;
    auto mesh = s.Add(Square(0, 0, 10, 2, 0xffffffff), D3DRMRENDER_UNLITFLAT);
    s.Draw();
    EXPECT_EQ(s.Color(32, 32), (Rgb8{255, 255, 255}));
    mesh->SetColor(0xff00ff00);
    s.Draw();
    EXPECT_EQ(s.Color(32, 32), (Rgb8{0, 255, 0}));
    mesh->Scale(0.5f, 0.5f, 1);  // half as wide, still 10 ahead: 6.4 pixels either side
    s.Draw();
    // Column 22 was inside the old span of 19.2 to 44.8 but is outside the new one of 25.6 to
    // 38.4; column 26 is still inside.
    EXPECT_EQ(s.Color(22, 32), (Rgb8{0, 0, 0}));
    EXPECT_EQ(s.Color(26, 32), (Rgb8{0, 255, 0}));
    // The frame still holds the builder, which now has nothing to draw.
    mesh->Empty();
    s.Draw();
    EXPECT_EQ(Lit(s), 0);
    // A builder freed and another made in its place is not mistaken for the old one.
    s.frames.clear();
    // The frames, this handle and the root are all let go, because each of them could keep the
    // builder alive.
    mesh.reset();
    s.root = nullptr;
    Scene t;
    // Every round makes a builder, draws it and drops it, so a later builder may well get the
    // address of an earlier one. Neighbouring rounds differ in colour, which makes leftovers keyed
    // by address show up as the wrong colour.
    for (int i = 0; i < 20; ++i) {
        const bool red = i % 2 == 1;
        auto m = t.Add(Square(0, 0, 10, 1, red ? 0xffff0000 : 0xff0000ff), D3DRMRENDER_UNLITFLAT);
        t.Draw();
        EXPECT_EQ(t.Color(32, 32), red ? (Rgb8{255, 0, 0}) : (Rgb8{0, 0, 255})) << i;
        // The frame must leave the tree before the list drops its reference, as the pointer is
        // taken from the list. The builder's own handle goes at the end of the round.
        t.root->DeleteChild(t.frames.back().get());
        t.frames.pop_back();
    }
}

// One builder is the visual of three frames, so its place must come from the frame being drawn and
// not from the mesh.
TEST(RenderPipelineTest, OneMeshOnManyFramesDrawsEverywhere)
{
    Scene s;
    Ref<IDirect3DRMMeshBuilder> mesh;
    s.d3drm.CreateMeshBuilder(mesh);
    mesh->SetData(Square(0, 0, 0, 0.5f, 0xffffffff));
    mesh->SetQuality(D3DRMRENDER_UNLITFLAT);
    Ref<IDirect3DRMFrame> parent;
    s.d3drm.CreateFrame(s.root.get(), parent);
    // The square is built at z = 0, and the parent alone carries it 10 ahead. The children's
    // offsets are measured in the parent's space.
    parent->SetPosition(s.root.get(), 0, 0, 10);
    for (float x : {-3.0f, 0.0f, 3.0f}) {
        Ref<IDirect3DRMFrame> f;
        s.d3drm.CreateFrame(parent.get(), f);
        f->SetPosition(parent.get(), x, 0, 0);
        f->AddVisual(mesh);
        s.frames.push_back(f);
    }
    s.Draw();
    // An offset of 3 is 19.2 pixels and the half side of 0.5 is 3.2, so the left square covers 9.6
    // to 16 and includes column 13.
    EXPECT_EQ(s.Color(32 - 19, 32), (Rgb8{255, 255, 255}));
    EXPECT_EQ(s.Color(32, 32), (Rgb8{255, 255, 255}));
    EXPECT_EQ(s.Color(32 + 19, 32), (Rgb8{255, 255, 255}));
    // Column 22 lies in the gap between 16 and 28.8.
    EXPECT_EQ(s.Color(32 - 10, 32), (Rgb8{0, 0, 0}));
}

TEST(RenderPipelineTest, LightsCountAnywhereUnderTheSceneOnly)
{
    Scene s;
    s.Add(Square(0, 0, 10, 2, 0xffffffff), D3DRMRENDER_FLAT);
    // A light two frames deep, turned with its parent.
    Ref<IDirect3DRMFrame> a, b;
    s.d3drm.CreateFrame(s.root.get(), a);
    s.d3drm.CreateFrame(a.get(), b);
    // Forward along z and up along y, so at first the light shines straight at the face.
    a->SetOrientation(s.root.get(), 0, 0, 1, 0, 1, 0);
    Ref<IDirect3DRMLight> light;
    s.d3drm.CreateLightRGB(D3DRMLIGHT_DIRECTIONAL, 0.5f, 0.5f, 0.5f, light);
    b->AddLight(light);
    // A light in another tree does nothing.
    Ref<IDirect3DRMFrame> elsewhere;
    // A null parent makes this frame the root of a tree of its own.
    s.d3drm.CreateFrame(nullptr, elsewhere);
    Ref<IDirect3DRMLight> other;
    // Full white ambient light would turn the face 255 if it were counted, so a leak can't go
    // unseen.
    s.d3drm.CreateLightRGB(D3DRMLIGHT_AMBIENT, 1, 1, 1, other);
    elsewhere->AddLight(other);
    s.Draw();
    // Half intensity at full incidence gives 0.5 * 255 = 127.5, rounded to 128. At 60 degrees the
    // cosine halves that to 63.75, rounded to 64.
    EXPECT_EQ(s.Color(32, 32), (Rgb8{128, 128, 128}));
    // Turn the parent: the light now comes from the side at 60 degrees, half as bright.
    a->SetOrientation(s.root.get(), 0.8660254f, 0, 0.5f, 0, 1, 0);
    s.Draw();
    EXPECT_EQ(s.Color(32, 32), (Rgb8{64, 64, 64}));
    // Rendering a subtree sees only the lights in it.
    s.viewport->Clear();
    // The square's own frame is the root of this render. The light hangs under a sibling of it, so
    // the face comes out black.
    s.viewport->Render(s.frames.front().get());
    EXPECT_EQ(s.Color(32, 32), (Rgb8{0, 0, 0}));
}

TEST(RenderPipelineTest, ViewportRectangleBoundsEverything)
{
    Scene s(64, 64);
    Ref<IDirect3DRMViewport> small;
    // The rectangle starts at (16, 8) and is 32 wide and 40 high, so it holds columns 16 to 47 and
    // rows 8 to 47.
    s.d3drm.CreateViewport(s.device, s.camera, 16, 8, 32, 40, small);
    // A background other than white makes a pixel that was cleared but not covered by the face
    // stand out inside the rectangle.
    s.root->SetSceneBackground(0xff203040);
    s.Add(Square(0, 0, 2, 3, 0xffffffff), D3DRMRENDER_UNLITFLAT);  // larger than the view
    small->Clear();
    small->Render(s.root.get());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 16 && x < 48 && y >= 8 && y < 48;
            // The target's memory still holds the byte 0x5a where neither Clear nor Render wrote.
            if (!inside)
                ASSERT_EQ(s.Raw(x, y) & 0xff, 0x5au) << "untouched outside at " << x << ", " << y;
            else
                ASSERT_EQ(s.Color(x, y), (Rgb8{255, 255, 255})) << x << ", " << y;
        }
    // The view's centre is the rectangle's: a small face at the axis lands at (32, 28).
    Scene t(64, 64);
    Ref<IDirect3DRMViewport> offset;
    t.d3drm.CreateViewport(t.device, t.camera, 16, 8, 32, 40, offset);
    // The longer side sets the scale here: half of 40 over a field of 0.5 is 80 halved again by no
    // more than the distance, so the expected half width of 1.2 pixels is what the checks below
    // rely on.
    t.Add(Square(0, 0, 10, 0.3f, 0xffffffff), D3DRMRENDER_UNLITFLAT);  // 30.8 .. 33.2, 26.8 .. 29.2
    offset->Clear();
    offset->Render(t.root.get());
    EXPECT_EQ(t.Color(31, 27), (Rgb8{255, 255, 255}));
    EXPECT_EQ(t.Color(32, 28), (Rgb8{255, 255, 255}));
    EXPECT_EQ(t.Color(34, 28), (Rgb8{0, 0, 0}));
}

TEST(RenderPipelineTest, MeshesOffScreenOrBehindDrawNothing)
{
    Scene s;
    // The first sphere is behind the eye, and the second is 30 * 6.4 = 192 pixels to the right,
    // far beyond the edge at 32. The third is so distant that its radius is about a hundredth of a
    // pixel.
    s.Add(rendertest::Sphere(16, 8, 1, 0xffffffff), D3DRMRENDER_GOURAUD, {0, 0, -10});
    s.Add(rendertest::Sphere(16, 8, 1, 0xffffffff), D3DRMRENDER_GOURAUD, {30, 0, 10});
    s.Add(rendertest::Sphere(16, 8, 1, 0xffffffff), D3DRMRENDER_GOURAUD, {0, 0, 6000});
    // Full light matters, since an unlit sphere would be drawn black and the count would miss it.
    s.Light(D3DRMLIGHT_AMBIENT, 1, 1, 1);
    s.Draw();
    EXPECT_EQ(Lit(s), 0);
}

TEST(RenderPipelineTest, TheEyeInsideAMeshSeesItsInside)
{
    // A cube around the eye, faces wound inward: every pixel shows a face cut at the front plane.
    MeshData inside = rendertest::Cube(5, 0xff808080);
    for (MeshFace& f : inside.faces)
        std::swap(inside.cornerPositions[f.firstCorner + 1], inside.cornerPositions[f.firstCorner + 3]);
    Scene s;
    s.Add(inside, D3DRMRENDER_UNLITFLAT);
    s.Draw();
    EXPECT_EQ(Lit(s), 64 * 64);
    // Turned around, the same.
    s.camera->SetOrientation(s.root.get(), 0.3f, 0.9f, -0.4f, 0, 0, 1);
    s.Draw();
    EXPECT_EQ(Lit(s), 64 * 64);
}

// Gives a mesh one normal for all corners, so SetData keeps it as it is.
MeshData WithNormals(MeshData d)
{
    // A mesh that already has one normal index per corner passes unchanged. That keeps the bad
    // index 7 of one mesh below, which would otherwise be overwritten.
    if (d.normals.empty() || d.cornerNormals.size() != d.cornerPositions.size()) {
        d.normals = {{0, 0, -1}};
        d.cornerNormals.assign(d.cornerPositions.size(), 0);
    }
    return d;
}

// Data that cannot be drawn is skipped; what can be drawn still is. Run under the sanitizers
// these also show that nothing is read or written out of bounds.
TEST(RenderPipelineTest, DegenerateMeshesAreSkipped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<MeshData> bad;
    bad.push_back(Square(0, 0, 10, 2, 0xffffffff));
    bad.back().positions[1] = {nan, 0, 10};
    bad.push_back(Square(0, 0, 10, 2, 0xffffffff));
    bad.back().positions[2] = {inf, -inf, 10};
    bad.push_back(Square(0, 0, 10, 2, 0xffffffff));
    // Finite, but its square is 1e60, beyond the largest float of about 3.4e38, so lengths and
    // products become infinite.
    bad.back().positions[0] = {1e30f, 1e30f, 1e30f};
    bad.push_back(Square(0, 0, 10, 2, 0xffffffff));
    // Each coordinate fits in a float, but the difference between the two, 6e38, does not.
    bad.back().positions[0] = {3e38f, -3e38f, 0.5f};
    bad.push_back(rendertest::Polygon({{0, 0, 10}, {1, 1, 10}, {2, 2, 10}}, 0xffffffff));  // no area
    bad.push_back(rendertest::Polygon({{0, 0, 10}, {0, 0, 10}, {0, 0, 10}}, 0xffffffff));
    {
        // The sound square comes first and the broken faces follow it in the same mesh. The list
        // has four corners, so a face of 9 starting at 2 would run to 11.
        MeshData d = Square(0, 0, 10, 2, 0xffffffff);
        d.faces.push_back({0, 2, 0xffff0000, -1});   // two corners
        d.faces.push_back({0, 0, 0xffff0000, -1});   // none
        d.faces.push_back({2, 9, 0xffff0000, -1});   // past the corner list
        // The start is past the largest signed 32-bit number, so a signed index would turn
        // negative.
        d.faces.push_back({4000000000u, 3, 0xffff0000, -1});
        bad.push_back(d);
    }
    {
        MeshData d = Square(0, 0, 10, 2, 0xffffffff);
        d.cornerPositions[2] = 99;  // no such position
        bad.push_back(d);
    }
    {
        MeshData d = Square(0, 0, 10, 2, 0xffffffff);
        d.normals = {{0, 0, -1}};
        d.cornerNormals = {0, 7, 0, 0};  // no such normal: the face normal stands in
        bad.push_back(d);
    }
    {
        // The texture coordinates match the positions in number, so only their values are bad. The
        // texture is 3 by 3, a size that is not a power of two.
        MeshData d = Square(0, 0, 10, 2, 0xffffffff);
        d.texcoords = {{0, 0}, {nan, inf}, {1e30f, -1e30f}, {1, 1}};
        d.faces[0].texture = 0;
        auto t = std::make_shared<Texture>();
        t->width = 3;
        t->height = 3;
        t->texels.assign(9, 0xffffffff);
        d.textures.push_back(t);
        bad.push_back(d);
    }
    {
        MeshData d = Square(0, 0, 10, 2, 0xffffffff);
        d.texcoords = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        d.faces[0].texture = 3;  // no such texture
        bad.push_back(d);
        // The mesh is copied into the list each time, so the later edits to it leave the earlier
        // entries alone.
        d.faces[0].texture = 0;
        auto t = std::make_shared<Texture>();
        t->width = 64;
        t->height = 64;
        // A 64 by 64 texture would need 4096 texels.
        t->texels.assign(10, 0);  // fewer texels than it claims
        d.textures.push_back(t);
        bad.push_back(d);
        d.textures[0] = nullptr;
        bad.push_back(d);
        d.textures[0] = std::make_shared<Texture>();  // empty
        bad.push_back(d);
    }
    {
        MeshData d = Square(0, 0, 10, 2, 0xffffffff);
        d.texcoords = {{0, 0}};  // not one per position
        d.faces[0].texture = 0;
        d.textures.push_back(std::make_shared<Texture>());
        d.vertexColors = {0xff00ff00};  // not one per position either
        bad.push_back(d);
    }

    // Five qualities, depth buffer on and off, and two texture filters give 20 scenes, each with
    // all the bad meshes together. No picture is compared here.
    for (D3DRMRENDERQUALITY q : {D3DRMRENDER_GOURAUD, D3DRMRENDER_FLAT, D3DRMRENDER_WIREFRAME,
                                 D3DRMSHADE_FLAT | D3DRMFILL_POINTS, D3DRMRENDER_UNLITFLAT}) {
        for (bool z : {true, false})
            for (D3DRMTEXTUREQUALITY tq : {D3DRMTEXTURE_NEAREST, D3DRMTEXTURE_LINEAR}) {
                Scene s(64, 64, PixelFormat::X8R8G8B8, DeviceOptions{D3DRMCOLORMODEL::RGB, z, true});
                s.device->SetTextureQuality(tq);
                for (const MeshData& d : bad)
                    s.Add(WithNormals(d), q);
                s.Light(D3DRMLIGHT_DIRECTIONAL, 1, 1, 1, {0, 0, 1});
                s.Draw();
                // The second frame meets meshes that have been through a draw already.
                s.Draw();
            }
    }

    // A mesh with one broken corner still draws its other, sound face.
    Scene s;
    MeshData d = Square(0, 0, 10, 2, 0xffffffff);
    rendertest::Append(d, Square(0, 0, 10, 1, 0xffff0000));
    // This corner belongs to the white square. The red one has its own four positions, appended
    // after it.
    d.positions[0] = {nan, nan, nan};
    s.Add(d, D3DRMRENDER_UNLITFLAT);
    s.Draw();
    EXPECT_EQ(s.Color(32, 32), (Rgb8{255, 0, 0}));
}

TEST(RenderPipelineTest, TargetsAndViewportsThatCannotBeDrawnInto)
{
    IDirect3DRM d3drm;
    Ref<IDirect3DRMFrame> root, camera;
    d3drm.CreateFrame(nullptr, root);
    d3drm.CreateFrame(root.get(), camera);
    Ref<IDirect3DRMMeshBuilder> mesh;
    d3drm.CreateMeshBuilder(mesh);
    mesh->SetData(rendertest::Sphere(12, 6, 1, 0xffffffff));
    mesh->SetQuality(D3DRMRENDER_UNLITFLAT);
    Ref<IDirect3DRMFrame> ahead;
    d3drm.CreateFrame(root.get(), ahead);
    ahead->SetPosition(root.get(), 0, 0, 5);
    ahead->AddVisual(mesh);
    // Large enough for 64 rows of 256 bytes, which is what the full-size cases describe, and
    // zeroed at the start.
    std::vector<std::byte> memory(64 * 64 * 4);

    struct Case {
        RenderTarget target;
        int x, y, w, h;
    };
    // Each target lists pixels, width, height, pitch and format, followed by the viewport's
    // rectangle. Some rows can be drawn in part, such as the huge rectangle that covers the
    // target. In the last but one row x plus width is 2^31, one more than an int can hold.
    const Case cases[] = {
        {{memory.data(), 0, 0, 0, PixelFormat::X8R8G8B8}, 0, 0, 0, 0},
        {{memory.data(), 0, 64, 0, PixelFormat::X8R8G8B8}, 0, 0, 64, 64},
        {{nullptr, 64, 64, 256, PixelFormat::X8R8G8B8}, 0, 0, 64, 64},
        {{memory.data(), 64, 64, 8, PixelFormat::X8R8G8B8}, 0, 0, 64, 64},  // pitch too small
        {{memory.data(), 64, 64, 256, PixelFormat::X8R8G8B8}, 100, 100, 64, 64},
        {{memory.data(), 64, 64, 256, PixelFormat::X8R8G8B8}, -1000, -1000, 64, 64},
        {{memory.data(), 64, 64, 256, PixelFormat::X8R8G8B8}, 0, 0, -5, 64},
        {{memory.data(), 64, 64, 256, PixelFormat::X8R8G8B8}, 0, 0, 1 << 30, 1 << 30},
        {{memory.data(), 64, 64, 256, PixelFormat::X8R8G8B8}, 1 << 30, 0, 1 << 30, 64},
        {{memory.data(), 64, 64, 256, PixelFormat::Indexed8}, 0, 0, 64, 64},
    };
    for (const Case& c : cases)
        for (bool z : {true, false}) {
            Ref<IDirect3DRMDevice> device;
            d3drm.CreateDevice(c.target, DeviceOptions{D3DRMCOLORMODEL::RGB, z, true}, device);
            Ref<IDirect3DRMViewport> viewport;
            d3drm.CreateViewport(device, camera, c.x, c.y, c.w, c.h, viewport);
            viewport->SetBack(5000);
            viewport->Clear();
            viewport->Render(root.get());
            // A null scene has to be accepted as well.
            viewport->Render(nullptr);
        }

    // Impossible planes and fields draw nothing.
    RenderTarget t{memory.data(), 64, 64, 256, PixelFormat::X8R8G8B8};
    Ref<IDirect3DRMDevice> device;
    d3drm.CreateDevice(t, {}, device);
    Ref<IDirect3DRMViewport> viewport;
    d3drm.CreateViewport(device, camera, 0, 0, 64, 64, viewport);
    // The plus sign turns each lambda into a plain function pointer. Without it the four would
    // have different types and could not share one list.
    for (auto set : {+[](IDirect3DRMViewport& v) { v.SetFront(0); }, +[](IDirect3DRMViewport& v) { v.SetBack(0.5f); },
                     +[](IDirect3DRMViewport& v) { v.SetField(0); }, +[](IDirect3DRMViewport& v) { v.SetField(NAN); }}) {
        // Good values are restored first, so each round has just one impossible setting, and a
        // sphere 5 ahead that would otherwise show.
        viewport->SetFront(1);
        viewport->SetBack(5000);
        viewport->SetField(0.5f);
        set(*viewport);
        // Clear also wipes what the cases above drew into the same memory.
        viewport->Clear();
        viewport->Render(root.get());
        for (int i = 0; i < 64 * 64; ++i)
            ASSERT_EQ(std::to_integer<int>(memory[std::size_t(i) * 4]), 0);
    }
    // No camera, or a camera in no tree with the scene: no crash.
    Ref<IDirect3DRMViewport> blind;
    d3drm.CreateViewport(device, nullptr, 0, 0, 64, 64, blind);
    blind->Clear();
    blind->Render(root.get());
}

TEST(RenderPipelineTest, RandomTrianglesNeverCrash)
{
    // Wild triangles through every plane and far past the guard band, in every state.
    std::uint32_t seed = 7;
    auto next = [&] {
        // The unsigned product wraps, which keeps the sequence the same on every run. The upper 24
        // bits are used because the low bits of such a generator repeat quickly, and a float holds
        // 24 bits exactly.
        seed = seed * 134775813u + 1u;
        return float(int(seed >> 8) - (1 << 23)) / float(1 << 23);  // -1 .. 1
    };
    MeshData d;
    for (int i = 0; i < 600; ++i) {
        // A triangle takes three positions in a row, so each has one corner at each scale: up to a
        // million, 30 and 2 units away. The shift of 3 puts the nearest corner at z from 1 to 5.
        const float scale = i % 3 == 0 ? 1e6f : i % 3 == 1 ? 30.0f : 2.0f;
        d.positions.push_back({next() * scale, next() * scale, next() * scale + 3});
    }
    for (std::uint32_t i = 0; i + 2 < 600; i += 3) {
        MeshFace f;
        f.firstCorner = i;
        f.cornerCount = 3;
        f.color = 0xff000000u | (seed & 0xffffff);
        d.faces.push_back(f);
        d.cornerPositions.insert(d.cornerPositions.end(), {i, i + 1, i + 2});
    }
    for (PixelFormat f : {PixelFormat::X8R8G8B8, PixelFormat::B8G8R8, PixelFormat::R5G6B5, PixelFormat::Indexed8})
        for (D3DRMRENDERQUALITY q : {D3DRMRENDER_GOURAUD, D3DRMRENDER_FLAT, D3DRMRENDER_WIREFRAME})
            for (bool z : {true, false}) {
                // The odd width and height leave rows and columns over after any step of 2, 4 or 8
                // pixels.
                Scene s(61, 37, f, DeviceOptions{D3DRMCOLORMODEL::RGB, z, true});
                s.Add(d, q);
                s.Light(D3DRMLIGHT_DIRECTIONAL, 1, 1, 1, {0.3f, -0.2f, 1});
                s.Draw();
                // Guards against passing because everything was thrown away.
                EXPECT_GT(Lit(s), 0);
            }
}

} // namespace
