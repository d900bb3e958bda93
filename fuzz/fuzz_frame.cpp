// A fuzzed .x file loaded and drawn: one small frame of it, straight or in tiles on two threads,
// at a quality and in a pixel format the first byte picks. Whatever the mesh holds (huge or
// degenerate faces, far or near vertices, textures), drawing stays inside the target.
#include "retained/D3DRM.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 48, kHeight = 32;
// Bytes around the target that drawing must never touch.
constexpr std::size_t kGuard = 64;
constexpr std::byte kGuardByte{0xa5};

const PixelFormat kFormats[] = {PixelFormat::X8R8G8B8, PixelFormat::B8G8R8, PixelFormat::R5G6B5,
                                PixelFormat::Indexed8};
const D3DRMRENDERQUALITY kQualities[] = {D3DRMRENDER_GOURAUD, D3DRMRENDER_FLAT, D3DRMRENDER_WIREFRAME,
                                         D3DRMRENDER_UNLITFLAT};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t pick = data[0];
    IDirect3DRM d3drm;
    Ref<IDirect3DRMMeshBuilder> mesh;
    d3drm.CreateMeshBuilder(mesh);
    if (!mesh->LoadFromMemory(data + 1, size - 1))
        return 0;
    mesh->SetQuality(kQualities[pick >> 2 & 3]);

    RenderTarget target;
    target.width = kWidth;
    target.height = kHeight;
    target.format = kFormats[pick & 3];
    target.pitch = kWidth * BytesPerPixel(target.format);
    std::vector<std::byte> memory(std::size_t(target.pitch) * kHeight + 2 * kGuard, kGuardByte);
    target.pixels = memory.data() + kGuard;

    DeviceOptions options;
    options.dither = pick & 0x10;
    if (pick & 0x20) {
        options.pipeline.raster.tiling = Tiling::Always;
        options.pipeline.raster.threads = 2;
        options.pipeline.raster.tileSize = 16;
    }
    Ref<IDirect3DRMFrame> scene, camera, shown, lit;
    d3drm.CreateFrame(nullptr, scene);
    d3drm.CreateFrame(scene.get(), camera);
    Ref<IDirect3DRMDevice> device;
    d3drm.CreateDevice(target, options, device);
    if (pick & 0x40)
        device->SetTextureQuality(D3DRMTEXTURE_LINEAR);
    Ref<IDirect3DRMViewport> viewport;
    d3drm.CreateViewport(device, camera, 0, 0, kWidth, kHeight, viewport);
    viewport->SetBack(5000);

    d3drm.CreateFrame(scene.get(), shown);
    // Near or a little further: the mesh is seen whole or cut by the front plane.
    shown->SetPosition(scene.get(), 0, 0, pick & 0x80 ? 40.0f : 2.0f);
    shown->AddVisual(mesh);
    Ref<IDirect3DRMLight> light;
    d3drm.CreateLightRGB(D3DRMLIGHT_DIRECTIONAL, 0.9f, 0.9f, 0.9f, light);
    d3drm.CreateFrame(scene.get(), lit);
    lit->AddLight(light);

    viewport->ClearAndRender(scene.get());
    for (std::size_t i = 0; i < kGuard; ++i)
        if (memory[i] != kGuardByte || memory[memory.size() - 1 - i] != kGuardByte)
            __builtin_trap();
    return 0;
}
