// A small scene rendered into memory, and golden-image comparison for the renderer's tests.
//
// References live in tests/retained/golden/ as binary PPM (decoded colours) or, for 8-bit
// targets, binary PGM (raw palette indices). MORVATH_UPDATE_GOLDEN=1 rewrites them.
#pragma once

#include "retained/D3DRM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace rendertest {

// MORVATH_TEST_TILED_THREADS=N (the tests' second run, tests/CMakeLists.txt) draws every frame
// in tiles of 16 x 16 pixels with N threads, so each picture a test checks must also come out of
// the tiled path, across many tile borders. A test that names its own tiling (Off for the
// untiled reference, Always for a way it compares with it) keeps it in every run.
inline RasterOptions TestRasterOptions(RasterOptions options = {})
{
    if (options.tiling != RasterOptions{}.tiling)
        return options;
    if (const char* n = std::getenv("MORVATH_TEST_TILED_THREADS"); n && std::atoi(n) > 0) {
        options.tiling = Tiling::Always;
        options.threads = std::atoi(n);
        options.tileSize = 16;
    }
    return options;
}

inline MeshData Polygon(std::vector<D3DVECTOR> corners, D3DCOLOR color)
{
    MeshData d;
    d.positions = std::move(corners);
    MeshFace f;
    f.cornerCount = std::uint32_t(d.positions.size());
    f.color = color;
    d.faces.push_back(f);
    for (std::uint32_t i = 0; i < d.positions.size(); ++i)
        d.cornerPositions.push_back(i);
    return d;
}

// An axis-aligned square at depth z facing the camera (-z), corners clockwise on screen.
inline MeshData Square(float cx, float cy, float z, float half, D3DCOLOR color)
{
    return Polygon({{cx - half, cy - half, z}, {cx - half, cy + half, z}, {cx + half, cy + half, z},
                    {cx + half, cy - half, z}},
                   color);
}

// A UV sphere of `radius` around the origin, faces clockwise seen from outside.
// A 4 x 4 checker texture on a square, unlit so the texels show as they are.
inline MeshData Checkered(float z, float half)
{
    MeshData d = Square(0, 0, z, half, 0xffffffff);
    d.texcoords = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    d.faces[0].texture = 0;
    auto t = std::make_shared<Texture>();
    t->width = t->height = 4;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            t->texels.push_back((x + y) % 2 ? 0xff2040c0 : 0xfff0e0a0);
    d.textures.push_back(t);
    return d;
}

inline MeshData Sphere(int segments, int rings, float radius, D3DCOLOR color)
{
    MeshData d;
    const float pi = std::numbers::pi_v<float>;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const float th = pi * float(i) / float(rings), ph = 2 * pi * float(j) / float(segments);
            d.positions.push_back({radius * std::sin(th) * std::cos(ph), radius * std::cos(th),
                                   radius * std::sin(th) * std::sin(ph)});
        }
    auto at = [&](int i, int j) { return std::uint32_t(i * segments + (j % segments)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            MeshFace f;
            f.firstCorner = std::uint32_t(d.cornerPositions.size());
            f.cornerCount = 4;
            f.color = color;
            d.cornerPositions.insert(d.cornerPositions.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
            d.faces.push_back(f);
        }
    return d;
}

// A cube of half-size `half` around the origin, faces clockwise seen from outside.
inline MeshData Cube(float half, D3DCOLOR color)
{
    MeshData d;
    for (int i = 0; i < 8; ++i)
        d.positions.push_back({i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half});
    const std::uint32_t faces[6][4] = {{0, 2, 3, 1}, {5, 7, 6, 4}, {4, 6, 2, 0}, {1, 3, 7, 5}, {2, 6, 7, 3}, {4, 0, 1, 5}};
    for (const auto& q : faces) {
        MeshFace f;
        f.firstCorner = std::uint32_t(d.cornerPositions.size());
        f.cornerCount = 4;
        f.color = color;
        d.cornerPositions.insert(d.cornerPositions.end(), std::begin(q), std::end(q));
        d.faces.push_back(f);
    }
    return d;
}

// Adds the faces of `more` to `d`.
inline void Append(MeshData& d, const MeshData& more)
{
    const auto base = std::uint32_t(d.positions.size());
    const auto cornerBase = std::uint32_t(d.cornerPositions.size());
    d.positions.insert(d.positions.end(), more.positions.begin(), more.positions.end());
    for (std::uint32_t c : more.cornerPositions)
        d.cornerPositions.push_back(c + base);
    for (MeshFace f : more.faces) {
        f.firstCorner += cornerBase;
        d.faces.push_back(f);
    }
}

struct Scene {
    IDirect3DRM d3drm;
    Ref<IDirect3DRMFrame> root, camera;
    Ref<IDirect3DRMDevice> device;
    Ref<IDirect3DRMViewport> viewport;
    std::vector<std::byte> memory;
    RenderTarget target;
    std::vector<Ref<IDirect3DRMFrame>> frames;

    explicit Scene(int width = 64, int height = 64, PixelFormat format = PixelFormat::X8R8G8B8,
                   DeviceOptions options = {})
    {
        target.width = width;
        target.height = height;
        target.format = format;
        target.pitch = width * BytesPerPixel(format);
        memory.assign(std::size_t(target.pitch) * std::size_t(height), std::byte{0x5a});
        target.pixels = memory.data();
        options.pipeline.raster = TestRasterOptions(options.pipeline.raster);
        d3drm.CreateFrame(nullptr, root);
        d3drm.CreateFrame(root.get(), camera);
        d3drm.CreateDevice(target, options, device);
        d3drm.CreateViewport(device, camera, 0, 0, width, height, viewport);
        viewport->SetBack(5000);
    }

    // A frame under the root at `position` showing `mesh` at `quality`.
    Ref<IDirect3DRMMeshBuilder> Add(MeshData mesh, D3DRMRENDERQUALITY quality = D3DRMRENDER_FLAT,
                                    D3DVECTOR position = {})
    {
        Ref<IDirect3DRMMeshBuilder> builder;
        d3drm.CreateMeshBuilder(builder);
        builder->SetData(std::move(mesh));
        builder->SetQuality(quality);
        Ref<IDirect3DRMFrame> frame;
        d3drm.CreateFrame(root.get(), frame);
        frame->SetPosition(root.get(), position.x, position.y, position.z);
        frame->AddVisual(builder);
        frames.push_back(frame);
        return builder;
    }

    // A light on its own frame; directional lights shine along `direction`.
    void Light(D3DRMLIGHTTYPE type, float r, float g, float b, D3DVECTOR direction = {0, 0, 1})
    {
        Ref<IDirect3DRMLight> light;
        d3drm.CreateLightRGB(type, r, g, b, light);
        Ref<IDirect3DRMFrame> frame;
        d3drm.CreateFrame(root.get(), frame);
        const D3DVECTOR up = std::abs(direction.y) > 0.9f ? D3DVECTOR{1, 0, 0} : D3DVECTOR{0, 1, 0};
        frame->SetOrientation(root.get(), direction.x, direction.y, direction.z, up.x, up.y, up.z);
        frame->AddLight(light);
        frames.push_back(frame);
    }

    void Draw()
    {
        viewport->Clear();
        viewport->Render(root.get());
    }

    std::uint32_t Raw(int x, int y) const { return target.Read(x, y); }
    Rgb8 Color(int x, int y) const { return UnpackPixel(target.format, target.Read(x, y)); }
};

inline std::string GoldenPath(const std::string& name)
{
    return std::string(MORVATH_SOURCE_DIR) + "/tests/retained/golden/" + name;
}

// The picture as a PGM of raw indices (8-bit targets) or a PPM of decoded colours.
inline std::string Encode(const RenderTarget& t)
{
    const bool indexed = t.format == PixelFormat::Indexed8;
    std::ostringstream out;
    out << (indexed ? "P5\n" : "P6\n") << t.width << ' ' << t.height << "\n255\n";
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            const std::uint32_t v = t.Read(x, y);
            if (indexed) {
                out.put(char(v));
            } else {
                const Rgb8 c = UnpackPixel(t.format, v);
                out.put(char(c.r)).put(char(c.g)).put(char(c.b));
            }
        }
    return out.str();
}

// Compares the picture with its reference, or rewrites the reference under MORVATH_UPDATE_GOLDEN=1.
inline void ExpectGolden(const RenderTarget& t, const std::string& name)
{
    const std::string file = name + (t.format == PixelFormat::Indexed8 ? ".pgm" : ".ppm");
    const std::string actual = Encode(t);
    const char* update = std::getenv("MORVATH_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream(GoldenPath(file), std::ios::binary) << actual;
        return;
    }
    std::ifstream in(GoldenPath(file), std::ios::binary);
    ASSERT_TRUE(in) << "no reference " << GoldenPath(file) << "; run with MORVATH_UPDATE_GOLDEN=1 to make it";
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (expected == actual)
        return;
    const std::string dump = std::string(MORVATH_BINARY_DIR) + "/" + file;
    std::ofstream(dump, std::ios::binary) << actual;
    int differing = 0, firstX = -1, firstY = -1;
    const std::size_t header = actual.size() - std::size_t(t.width * t.height * (t.format == PixelFormat::Indexed8 ? 1 : 3));
    const std::size_t bpp = t.format == PixelFormat::Indexed8 ? 1 : 3;
    for (std::size_t i = header; i < std::min(actual.size(), expected.size()); i += bpp)
        if (actual.compare(i, bpp, expected, i, bpp) != 0) {
            if (differing++ == 0) {
                firstX = int((i - header) / bpp) % t.width;
                firstY = int((i - header) / bpp) / t.width;
            }
        }
    ADD_FAILURE() << name << ": " << differing << " pixels differ from the reference, first at (" << firstX << ", "
                  << firstY << "); the picture is in " << dump;
}

} // namespace rendertest
