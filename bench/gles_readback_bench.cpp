// What the hardware device pays to bring its image back into the back buffer: a frame with
// nothing drawn (the viewport's clear, then the device's update, which reads the framebuffer
// back and packs it into the target's format), per target size and format, against the
// software device's clear of the same target. Prints medians over many frames. Runs on
// whatever EGL offers, llvmpipe included.
//
//   gles_readback_bench [frames]
#include "retained/D3DRM.h"
#include "retained/gles/GlesDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    GlesDeviceOptions gles;
    gles.acceptSoftwareRenderer = true;
    const struct {
        int w, h;
    } sizes[] = {{640, 494}, {1920, 1080}};
    for (const auto& size : sizes)
        for (PixelFormat f : {PixelFormat::R5G6B5, PixelFormat::B8G8R8, PixelFormat::X8R8G8B8}) {
            std::vector<std::byte> memory(std::size_t(size.w) * std::size_t(size.h) * std::size_t(BytesPerPixel(f)));
            RenderTarget t;
            t.pixels = memory.data();
            t.width = size.w;
            t.height = size.h;
            t.pitch = size.w * BytesPerPixel(f);
            t.format = f;
            IDirect3DRM d3drm;
            Ref<IDirect3DRMFrame> root, camera;
            d3drm.CreateFrame(nullptr, root);
            d3drm.CreateFrame(root.get(), camera);
            std::string reason;
            Ref<IDirect3DRMDevice> hard = CreateGlesDevice(t, {}, gles, &reason);
            if (!hard) {
                std::printf("no hardware device: %s\n", reason.c_str());
                return 1;
            }
            Ref<IDirect3DRMDevice> soft;
            d3drm.CreateDevice(t, {}, soft);
            double medians[2];
            for (int k = 0; k < 2; ++k) {
                Ref<IDirect3DRMViewport> viewport;
                d3drm.CreateViewport(k ? hard : soft, camera, 0, 0, size.w, size.h, viewport);
                std::vector<double> times;
                for (int i = 0; i < frames; ++i) {
                    const auto start = std::chrono::steady_clock::now();
                    viewport->Clear();
                    viewport->GetDevice()->Update();
                    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                }
                medians[k] = Median(times);
            }
            std::printf("%dx%d %-8s software clear %.3f ms, hardware clear + read-back %.3f ms (%s)\n", size.w, size.h,
                        PixelFormatName(f), medians[0], medians[1], hard->RendererName().c_str());
        }
    return 0;
}
