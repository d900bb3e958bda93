// Frame time of the software renderer on a fixed scene like the demo's: a smooth 4 000-triangle
// body in the centre (Gouraud), a 2 000-triangle sphere just outside the view, 41 flat rocks
// within 60 units, 400 wireframe point stars and two directional lights. Times Clear() + Render()
// per frame and prints the median over many frames for each target size, and the process's CPU
// time per frame (every thread, the scene's Move included) over the same frames. The target's
// rows are padded as a display surface's are (PaddedPitch); format=8|16|24|32 (repeatable, or
// format=all) picks its pixel formats, dithered as the demo's device draws, 32 bits by default.
// Several formats are drawn in turn, one frame each, so the machine's changes of speed reach
// them alike and their ratios hold. textured=nearest|linear wraps a texture of random texels
// (texture=WxH, 64 x 64 by default) once around the body and the planet, sampled so. Presentation
// is left out.
//
//   render_bench [frames] [WIDTHxHEIGHT ...] [format=8|16|24|32|all ...] [threads=N] [untiled|tiled]
//                [textured=nearest|linear] [texture=WxH]
#include "retained/D3DRM.h"
#include "retained/raster/Rasterizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string_view>
#include <time.h>
#include <vector>

namespace {

// Fixed generator, so every run builds the same scene.
struct Lcg {
    std::uint32_t seed = 12345;
    float Next()  // 0..1
    {
        seed = seed * 134775813u + 1u;
        return float(seed >> 8) / float(1u << 24);
    }
    float Range(float lo, float hi) { return lo + (hi - lo) * Next(); }
};

// A closed UV sphere of radii (rx, ry, rz), faces clockwise seen from outside; `bump` roughens it.
MeshData Ellipsoid(int segments, int rings, float rx, float ry, float rz, D3DCOLOR color, Lcg* bump = nullptr)
{
    MeshData d;
    const float pi = std::numbers::pi_v<float>;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const float th = pi * float(i) / float(rings), ph = 2 * pi * float(j) / float(segments);
            const float k = bump && i > 0 && i < rings ? bump->Range(0.8f, 1.15f) : 1.0f;
            d.positions.push_back({k * rx * std::sin(th) * std::cos(ph), k * ry * std::cos(th),
                                   k * rz * std::sin(th) * std::sin(ph)});
        }
    auto at = [&](int i, int j) { return std::uint32_t(i * segments + (j % segments)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            MeshFace f;
            f.firstCorner = std::uint32_t(d.cornerPositions.size());
            f.color = color;
            if (i == 0 || i == rings - 1) {  // the caps are triangles
                f.cornerCount = 3;
                if (i == 0)
                    d.cornerPositions.insert(d.cornerPositions.end(), {at(0, j), at(1, j + 1), at(1, j)});
                else
                    d.cornerPositions.insert(d.cornerPositions.end(), {at(i, j), at(i, j + 1), at(i + 1, j)});
            } else {
                f.cornerCount = 4;
                d.cornerPositions.insert(d.cornerPositions.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
            }
            d.faces.push_back(f);
        }
    return d;
}

std::size_t Triangles(const MeshData& d)
{
    std::size_t n = 0;
    for (const MeshFace& f : d.faces)
        n += f.cornerCount >= 3 ? f.cornerCount - 2 : 0;
    return n;
}

// Texture coordinates for an Ellipsoid: the texture once around it, top to bottom.
void WrapTexture(MeshData& d, int segments, int rings, int w, int h)
{
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segments; ++j)
            d.texcoords.push_back({float(j) / float(segments), float(i) / float(rings)});
    Lcg rng;
    auto t = std::make_shared<Texture>();
    t->width = w, t->height = h;
    for (int k = 0; k < w * h; ++k)
        t->texels.push_back(0xff000000u | std::uint32_t(rng.Next() * 16777215.0f));
    d.textures.push_back(t);
    for (MeshFace& f : d.faces)
        f.texture = 0;
}

// What the body and the planet are drawn with: no texture, or one sampled so.
struct Texturing {
    TextureFilter filter = TextureFilter::None;
    int w = 64, h = 64;
};

struct BenchScene {
    IDirect3DRM d3drm;
    Ref<IDirect3DRMFrame> scene, camera, body;
    std::vector<Ref<IDirect3DRMFrame>> frames;
    Ref<IDirect3DRMDevice> device;
    Ref<IDirect3DRMViewport> viewport;
    std::vector<std::byte> pixels;
    RenderTarget target;

    Ref<IDirect3DRMFrame> Frame(IDirect3DRMFrame* parent, D3DVECTOR at)
    {
        Ref<IDirect3DRMFrame> f;
        d3drm.CreateFrame(parent, f);
        f->SetPosition(scene.get(), at.x, at.y, at.z);
        frames.push_back(f);
        return f;
    }
    Ref<IDirect3DRMMeshBuilder> Mesh(MeshData data, D3DRMRENDERQUALITY quality)
    {
        Ref<IDirect3DRMMeshBuilder> m;
        d3drm.CreateMeshBuilder(m);
        m->SetData(std::move(data));
        m->SetQuality(quality);
        return m;
    }

    BenchScene(int width, int height, PixelFormat format, bool print, const RasterOptions& raster, Texturing tex)
    {
        d3drm.CreateFrame(nullptr, scene);
        d3drm.CreateFrame(scene.get(), camera);
        Lcg rng;

        // 400 stars on a shell of radius 20, one tiny shared mesh, and the planet beside the view.
        auto shell = Frame(scene.get(), {});
        auto star = Mesh(Ellipsoid(4, 3, 1, 1, 1, 0xff5e5e5e), D3DRMRENDER_WIREFRAME);
        star->Scale(0.0001f, 0.0001f, 0.0001f);
        for (int i = 0; i < 400; ++i) {
            D3DVECTOR v{rng.Range(-1, 1), rng.Range(-1, 1), rng.Range(-1, 1)};
            v = Normalized(v) * 20.0f;
            Frame(shell.get(), v)->AddVisual(star);
        }
        MeshData planetData = Ellipsoid(40, 26, 5, 4.4f, 5, 0xff828282);
        if (tex.filter != TextureFilter::None)
            WrapTexture(planetData, 40, 26, tex.w, tex.h);
        // Just past the right edge at 20 units: the view reaches x = 10 there.
        Frame(shell.get(), {16.5f, 0, 20})->AddVisual(Mesh(planetData, D3DRMRENDER_GOURAUD));

        // The body: 200 x 130 pixels at 640 x 494 means 25 x 16 units at 80 units away.
        MeshData bodyData = Ellipsoid(64, 33, 12.5f, 8.1f, 12.5f, 0xff828282);
        if (tex.filter != TextureFilter::None)
            WrapTexture(bodyData, 64, 33, tex.w, tex.h);
        body = Frame(scene.get(), {0, 0, 80});
        body->AddVisual(Mesh(bodyData, D3DRMRENDER_GOURAUD));
        body->SetRotation(scene.get(), 0, 1, 0, 0.005f);

        // 41 rocks of about 100 triangles, 1.5 units across, within 60 units of the camera.
        const MeshData rockData = Ellipsoid(10, 6, 0.75f, 0.6f, 0.7f, 0xffb2bfcc, &rng);
        auto rock = Mesh(rockData, D3DRMRENDER_FLAT);
        for (int i = 0; i < 41; ++i) {
            auto f = Frame(scene.get(), {rng.Range(-60, 60), rng.Range(-60, 60), rng.Range(-60, 60)});
            f->AddVisual(rock);
            f->SetRotation(scene.get(), rng.Range(-1, 1), rng.Range(-1, 1), rng.Range(-1, 1), 0.02f);
        }

        for (float level : {0.9f, 1.0f}) {
            Ref<IDirect3DRMLight> light;
            d3drm.CreateLightRGB(D3DRMLIGHT_DIRECTIONAL, level, level, level, light);
            Frame(scene.get(), {})->AddLight(light);
        }

        RenderTarget& t = target;
        t.width = width;
        t.height = height;
        t.pitch = int(PaddedPitch(std::int64_t(width) * BytesPerPixel(format)));
        t.format = format;
        pixels.assign(std::size_t(t.pitch) * std::size_t(height), std::byte{0});
        t.pixels = pixels.data();
        DeviceOptions options{D3DRMCOLORMODEL::RGB, true, true};
        options.pipeline.raster = raster;
        d3drm.CreateDevice(t, options, device);
        device->SetQuality(D3DRMRENDER_GOURAUD);
        device->SetTextureQuality(tex.filter == TextureFilter::Linear ? D3DRMTEXTURE_LINEAR : D3DRMTEXTURE_NEAREST);
        d3drm.CreateViewport(device, camera, 0, 0, width, height, viewport);
        viewport->SetBack(5000);
        if (print)
            std::printf("scene: body %zu, planet %zu, rock %zu x 41, star %zu x 400 triangles%s\n", Triangles(bodyData),
                        Triangles(planetData), Triangles(rockData), Triangles(star->Data()),
                        tex.filter == TextureFilter::None ? ""
                        : tex.filter == TextureFilter::Linear ? "; body and planet textured, linear"
                                                              : "; body and planet textured, nearest");
    }
};

// CPU time of the whole process (every thread) in milliseconds.
double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    std::vector<std::pair<int, int>> sizes;
    RasterOptions raster;
    Texturing tex;
    std::vector<PixelFormat> formats;
    auto add = [&](PixelFormat f) {
        if (std::find(formats.begin(), formats.end(), f) == formats.end())
            formats.push_back(f);
    };
    for (int i = 2; i < argc; ++i) {
        int w = 0, h = 0, n = 0;
        if (std::string_view(argv[i]) == "format=all")
            for (PixelFormat f : {PixelFormat::Indexed8, PixelFormat::R5G6B5, PixelFormat::B8G8R8, PixelFormat::X8R8G8B8})
                add(f);
        else if (std::sscanf(argv[i], "format=%d", &n) == 1 && (n == 8 || n == 16 || n == 24 || n == 32))
            add(n == 8 ? PixelFormat::Indexed8 : n == 16 ? PixelFormat::R5G6B5 : n == 24 ? PixelFormat::B8G8R8 : PixelFormat::X8R8G8B8);
        else if (std::sscanf(argv[i], "threads=%d", &n) == 1 && n >= 0)
            raster.threads = n;
        else if (std::string_view(argv[i]) == "textured=nearest")
            tex.filter = TextureFilter::Nearest;
        else if (std::string_view(argv[i]) == "textured=linear")
            tex.filter = TextureFilter::Linear;
        else if (std::sscanf(argv[i], "texture=%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 4096 && h <= 4096)
            tex.w = w, tex.h = h;
        else if (std::string_view(argv[i]) == "untiled")
            raster.tiling = Tiling::Off;
        else if (std::string_view(argv[i]) == "tiled")
            raster.tiling = Tiling::Always;
        else if (std::sscanf(argv[i], "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
            sizes.emplace_back(w, h);
    }
    if (formats.empty())
        formats.push_back(PixelFormat::X8R8G8B8);
    std::printf("threads %d (0: all), tiling %s%s\n", raster.threads,
                raster.tiling == Tiling::Off ? "off" : raster.tiling == Tiling::Always ? "always" : "large targets",
                formats.size() > 1 ? "; formats drawn in turn, frame by frame, so a change in the machine's speed "
                                     "reaches them alike"
                                   : "");
    if (sizes.empty())
        sizes = {{320, 240}, {640, 494}, {1024, 768}, {1920, 1080}};

    bool first = true;
    for (auto [w, h] : sizes) {
        struct Run {
            std::unique_ptr<BenchScene> scene;
            std::vector<double> ms, clear, render;
            double cpu = 0;
        };
        std::vector<Run> runs;
        for (PixelFormat f : formats) {
            runs.push_back({std::make_unique<BenchScene>(w, h, f, first, raster, tex), {}, {}, {}, 0});
            first = false;
        }
        for (int i = 0; i < frames + 50; ++i)
            for (Run& r : runs) {
                BenchScene& s = *r.scene;
                const double cpuStart = ProcessCpuMs();
                s.scene->Move(1.0f);
                const auto t0 = std::chrono::steady_clock::now();
                s.viewport->Clear();
                const auto t1 = std::chrono::steady_clock::now();
                s.viewport->Render(s.scene.get());
                const auto t2 = std::chrono::steady_clock::now();
                if (i >= 50) {  // warm-up frames fill the caches
                    r.ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
                    r.clear.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                    r.render.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
                    r.cpu += ProcessCpuMs() - cpuStart;
                }
            }
        for (Run& r : runs) {
            const BenchScene& s = *r.scene;
            const PixelFormat format = s.target.format;
            if (const char* dump = std::getenv("MORVATH_BENCH_DUMP")) {  // the last frame, to look at
                char name[512];
                std::snprintf(name, sizeof name, "%s_%dx%d_%d.ppm", dump, w, h, BitsPerPixel(format));
                if (std::FILE* f = std::fopen(name, "wb")) {
                    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const Rgb8 c = UnpackPixel(format, s.target.Read(x, y));
                            const unsigned char rgb[3] = {c.r, c.g, c.b};
                            std::fwrite(rgb, 1, 3, f);
                        }
                    std::fclose(f);
                }
            }
            std::uint64_t lit = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Rgb8 c = UnpackPixel(format, s.target.Read(x, y));
                    lit += c.r || c.g || c.b;
                }
            std::vector<double> sorted = r.ms;
            std::sort(sorted.begin(), sorted.end());
            std::printf("%4dx%-4d %-8s  median %.4f ms  p10 %.4f  p90 %.4f  cpu %.4f ms/frame  (Clear %.4f, Render %.4f; %d "
                        "frames, %llu pixels drawn)\n",
                        w, h, PixelFormatName(format), Median(r.ms), sorted[sorted.size() / 10],
                        sorted[sorted.size() * 9 / 10], r.cpu / frames, Median(r.clear), Median(r.render), frames,
                        static_cast<unsigned long long>(lit));
        }
    }
}
