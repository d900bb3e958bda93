// A surface's rows are padded so that no width aliases in the caches, and its Pitch says so: a
// frame drawn into it, read back through Pixels, ToImage and View, is the frame drawn into rows
// that follow each other, in every format.
#include "dx/TDirectDraw.h"
#include "retained/D3DRM.h"

#include <gtest/gtest.h>

#include <QImage>

#include <vector>

namespace {

// Checks the row spacing of surfaces and that it has no effect on the picture. One test sets
// several widths and tests the resulting Pitch, then draws the same scene twice, once into a
// locked surface with padded rows and once into plain memory without padding. The plain copy is
// the reference for what Pixels, ToImage and View return from the surface.
const PixelFormat kFormats[] = {PixelFormat::Indexed8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                PixelFormat::X8R8G8B8};

// A lit sphere and a spinning cube drawn into the target.
void DrawInto(const RenderTarget& target)
{
    // Everything is built anew on each call from fixed numbers, so two calls with targets of equal
    // size and format draw the same scene.
    IDirect3DRM d3drm;
    Ref<IDirect3DRMFrame> root, camera, frame;
    d3drm.CreateFrame(nullptr, root);
    d3drm.CreateFrame(root.get(), camera);
    Ref<IDirect3DRMDevice> device;
    Ref<IDirect3DRMViewport> viewport;
    d3drm.CreateDevice(target, DeviceOptions{D3DRMCOLORMODEL::RGB, true, true}, device);
    d3drm.CreateViewport(device, camera, 0, 0, target.width, target.height, viewport);
    Ref<IDirect3DRMLight> light;
    d3drm.CreateLightRGB(D3DRMLIGHT_DIRECTIONAL, 0.9f, 0.7f, 0.5f, light);
    root->AddLight(light);
    MeshData cube;
    // The three low bits of i choose the signs of x, y and z: corner 5 (binary 101) is (1, -1, 1).
    for (int i = 0; i < 8; ++i)
        cube.positions.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
    const std::uint32_t faces[6][4] = {{0, 2, 3, 1}, {5, 7, 6, 4}, {4, 6, 2, 0}, {1, 3, 7, 5}, {2, 6, 7, 3}, {4, 0, 1, 5}};
    for (const auto& q : faces) {
        MeshFace f;
        // Taken before the face's corners are appended, so it points at the first of them: 0, 4, 8
        // and on to 20.
        f.firstCorner = std::uint32_t(cube.cornerPositions.size());
        f.cornerCount = 4;
        f.color = 0xff40c080;
        cube.cornerPositions.insert(cube.cornerPositions.end(), std::begin(q), std::end(q));
        cube.faces.push_back(f);
    }
    Ref<IDirect3DRMMeshBuilder> builder;
    d3drm.CreateMeshBuilder(builder);
    builder->SetData(std::move(cube));
    builder->SetQuality(D3DRMRENDER_GOURAUD);
    d3drm.CreateFrame(root.get(), frame);
    frame->SetPosition(root.get(), 0.3f, -0.2f, 4);
    frame->SetOrientation(root.get(), 0.4f, 0.3f, 1, 0, 1, 0);
    frame->AddVisual(builder);
    viewport->ClearAndRender(root.get());
}

class SurfacePitch : public testing::TestWithParam<PixelFormat> {};

TEST_P(SurfacePitch, RowsAreOddCacheLinesApartAndDrawTheSamePicture)
{
    const PixelFormat f = GetParam();
    TDirectDraw dd(f);
    const auto s = dd.CreateSurface().lock();
    // Widths on both sides of a round size, plus a single pixel. At one byte per pixel, 1024 fills
    // 16 cache lines and must grow to 17, or 1088 bytes, while 1032 rounds up to 17 by itself.
    for (int width : {1, 125, 1016, 1024, 1032, 2048}) {
        ASSERT_TRUE(s->SetSize(width, 3));
        const int used = width * BytesPerPixel(f);
        EXPECT_GE(s->Pitch(), used);
        // Rounding up to 64 adds at most 63 bytes and making the line count odd adds 64 more, so
        // the padding stays at 127 or below.
        EXPECT_LT(s->Pitch(), used + 128);
        EXPECT_EQ(s->Pitch() % 64, 0) << width;
        EXPECT_EQ(s->Pitch() / 64 % 2, 1) << width << ": an even number of cache lines aliases";
    }
    constexpr int w = 1024, h = 40;
    ASSERT_TRUE(s->SetSize(w, h));
    // Guards the comparison below: were the rows not padded here, both targets would have the same
    // layout and prove nothing.
    ASSERT_GT(s->Pitch(), w * BytesPerPixel(f));
    RenderTarget padded;
    ASSERT_TRUE(s->Lock(padded));
    DrawInto(padded);
    s->Unlock();
    std::vector<std::byte> memory(std::size_t(w) * h * std::size_t(BytesPerPixel(f)));
    // The target only points into the vector, which must outlive it; its pitch is the bare row
    // length.
    const RenderTarget packed{memory.data(), w, h, w * BytesPerPixel(f), f};
    DrawInto(packed);

    const QImage image = s->ToImage(), view = s->View();
    int wrong = 0, drawn = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t want = packed.Read(x, y);
            const Rgb8 c = UnpackPixel(f, want);
            const QRgb rgb = qRgb(c.r, c.g, c.b);
            // Counts pixels that differ from the top-left one, so that two equally blank pictures
            // cannot pass.
            drawn += want != packed.Read(0, 0);
            // Mismatches are counted and reported once rather than for each of 40960 pixels. The
            // view's top byte is masked off because it reads surface memory directly, where that
            // byte need not be an opaque alpha.
            wrong += s->Pixels(x, y) != want || image.pixel(x, y) != rgb || (view.pixel(x, y) & 0xffffff) != (rgb & 0xffffff);
        }
    EXPECT_GT(drawn, 100) << "the cube is on the picture";
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, SurfacePitch, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<PixelFormat>& info) { return PixelFormatName(info.param); });

} // namespace
